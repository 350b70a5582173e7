// The Updates tab's texts and buttons from the core's update records, as tables: before
// and after an online check, a checkout behind with changes, a newer launcher with its
// notes and blockers, what is busy, the install's progress, a pending restart and the
// note after an update.
import assert from 'node:assert/strict';
import test from 'node:test';
import { setLanguage, type Lang } from '../../src/spine/i18n';
import type { AppUpdate, UpdateInfo } from '../../src/spine/records';
import { NOTES_SHOWN, mergeRelease, notesText, updatesView, type Install, type Model } from '../../src/panels/releases';
import { coreRecord } from '../records';

const idle: Install = { state: 'idle', version: '', progress: null, error: '' };
// The core's check of a checkout one commit behind its remote, with the parts given changed.
function info(sources: object = {}, app: object = {}, rest: object = {}): UpdateInfo {
  const base = coreRecord<UpdateInfo>('update-info-behind');
  return { ...base, ...rest, sources: { ...base.sources, ...sources }, app: { ...base.app, ...app } };
}
const release = (over: object = {}) => ({ ...coreRecord<AppUpdate>('app-update-newer'), ...over });
function model(over: Partial<Model> = {}): Model {
  return { info: info(), checkedOnline: true, checking: false, install: idle, busy: null, canRebuild: true, lang: 'en', ...over };
}
const texts = (lines: { text: string }[]) => lines.map((l) => l.text);

test('the sources card', () => {
  setLanguage('en');
  const cases: { what: string; m: Partial<Model>; lines: (string | RegExp)[]; pull: [boolean, boolean] }[] = [
    { what: 'not checked yet', m: { info: null }, lines: ['Not checked yet.'], pull: [false, false] },
    { what: 'checking', m: { info: null, checking: true }, lines: ['Checking…'], pull: [false, false] },
    { what: 'no git checkout', m: { info: info({ git: false, branch: '', commit: '', subject: '', upstream: '', behind: 0, fetched: false }) }, lines: ['The port folder is not a git checkout.'], pull: [false, false] },
    // Why there is nothing to show is told by its code, whatever the folder holds.
    ...([
      ['not-installed', 'There is no port folder yet: Install the game on Home downloads it.'],
      ['port-not-owned', 'The port folder belongs to another user, so git will not read it. Pick a checkout of your own in Advanced, or make this one yours.'],
      ['git-timed-out', "git did not finish in time and was stopped, so this is not the whole picture. The port folder's git settings may name a file that never answers."],
      ['git-refused', 'git is not run in the port folder: its own git settings set filter..clean, credential..helper, which are not among the settings known to run no program and to reach nothing but the folder and its remote. To see and get updates here, remove them from .git/config (or .git/config.worktree) in the port folder.', 'filter..clean, credential..helper'],
      ['git-elsewhere', 'git is not run in the port folder: its .git/FETCH_HEAD leads elsewhere (a link, or a file naming another place), so git would read or write files outside the folder. To see and get updates here, use a plain copy of the sources (Install the game on Home downloads one).', '.git/FETCH_HEAD'],
      ['git-unreadable', 'git is not run in the port folder: its .git/config cannot be read safely (it is not a plain file or folder, it is too large, or git cannot make sense of it). To see and get updates here, use a plain copy of the sources (Install the game on Home downloads one).', '.git/config'],
      ['git-too-large', 'git is not run in the port folder: its .git holds more than 200,000 entries: `git gc` in that folder packs it.', '.git'],
    ] as const).map(([problem, line, problemSubject = null]) => ({
      what: `no checkout shown: ${problem}`, m: { info: info({ git: false, branch: '', commit: '', subject: '', upstream: '', behind: 0, fetched: false, problem, problemSubject }) },
      lines: [line], pull: [false, false] as [boolean, boolean],
    })),
    { what: 'a branch tracking one of its own repository', m: { info: info({ upstream: 'master', behind: 0, fetched: false, problem: 'local-upstream' }) },
      lines: [/^master at /, 'This branch tracks a branch of this repository: nothing to fetch.'], pull: [false, false] },
    { what: 'a git timed out after the first facts', m: { info: info({ problem: 'git-timed-out' }) },
      lines: [/^master at /, /^git did not finish in time/, '1 new commit(s) on origin/master.'], pull: [true, false] },
    { what: 'the remote stalled after the first facts', m: { info: info({ problem: 'git-stalled', fetched: false }) },
      lines: [/^master at /, "The port's remote stopped sending anything, so git was stopped. Check the internet connection and try again.",
        '1 new commit(s) on origin/master.'], pull: [true, false] },
    { what: 'behind', m: {}, lines: [/^master at \w+: stand-in port \(.+\)$/, '1 new commit(s) on origin/master.'], pull: [true, false] },
    { what: 'behind with local changes: no pull', m: { info: info({ dirty: 2, ahead: 1 }) },
      lines: [/^master at /, '1 new commit(s) on origin/master.', '1 local commit(s) not on the remote.',
        '2 changed file(s) in the checkout: get the new sources by hand.'], pull: [false, false] },
    { what: 'behind while the game runs', m: { busy: 'game' }, lines: [/^master at /, /new commit/], pull: [true, true] },
    { what: 'up to date after an online check', m: { info: info({ behind: 0 }) }, lines: [/^master at /, 'Up to date with origin/master.'],
      pull: [false, false] },
    { what: 'up to date before any online check', m: { info: info({ behind: 0 }), checkedOnline: false }, lines: [/^master at /],
      pull: [false, false] },
    { what: 'a failed fetch', m: { info: info({ behind: 0, fetched: false, error: 'fatal: <unreachable>' }) },
      lines: [/^master at /, 'Could not reach the remote: fatal: <unreachable>'], pull: [false, false] },
    { what: 'no upstream, unknown commit time', m: { info: info({ upstream: '', behind: 0, commitTime: 0 }) },
      lines: [/^master at \w+: stand-in port \(\?\)$/, 'This branch follows no remote branch.'], pull: [false, false] },
    { what: 'sources newer than the builds', m: { info: info({ behind: 0 }, {}, { rebuildNeeded: true, builtAt: 1714558500 }) },
      lines: [/^master at /, 'Up to date with origin/master.', /^The sources changed after the builds were made \(built .+, sources .+\): rebuild\.$/],
      pull: [false, false] },
  ];
  for (const c of cases) {
    const v = updatesView(model(c.m));
    const got = texts(v.sources);
    assert.equal(got.length, c.lines.length, `${c.what}: ${got.join(' | ')}`);
    c.lines.forEach((want, i) => (typeof want === 'string' ? assert.equal(got[i], want, c.what) : assert.match(got[i], want, c.what)));
    assert.deepEqual([v.pull.shown, v.pull.disabled], c.pull, c.what);
  }
  const v = updatesView(model({ info: info({ behind: 0 }, {}, { rebuildNeeded: true }) }));
  assert.deepEqual([v.srcRebuild, v.homeRebuild.shown], [{ shown: true, disabled: false }, true]);
  assert.equal(updatesView(model({ info: info({}, {}, { rebuildNeeded: true }), canRebuild: false })).srcRebuild.disabled, true);
});

test('the launcher card, its buttons and Home\'s bar', () => {
  setLanguage('en');
  const behind = '1 new commit(s) on origin/master.';
  const cases: {
    what: string; m: Partial<Model>; lines: string[]; bar: string;
    install?: [boolean, boolean]; restart?: [boolean, boolean]; open?: boolean; rebuild?: [boolean, boolean];
  }[] = [
    { what: 'no answer', m: { info: null }, lines: ['Not checked yet.'], bar: '' },
    { what: 'the running version, before any online check', m: { checkedOnline: false }, lines: ['Launcher 0.4.5.'], bar: behind },
    { what: 'checked, nothing newer', m: { info: info({}, { checked: true }) }, lines: ['You have the newest launcher (0.4.5).'], bar: behind },
    { what: 'checked with an error', m: { info: info({}, { checked: true, error: 'curl: <no network>' }) },
      lines: ['Launcher 0.4.5 (could not check for a new version: curl: <no network>).'], bar: behind },
    { what: 'checks turned off', m: { info: info({}, { disabled: true }) }, lines: ['Launcher 0.4.5; checking is off (TOL_NO_UPDATE_CHECK).'],
      bar: behind, install: [false, false] },
    { what: 'a newer release', m: { info: info({}, release()) }, lines: ['Launcher 9.1.0 is out (you have 0.4.5).'],
      bar: `${behind} Launcher 9.1.0 is out (you have 0.4.5).`, install: [true, false], open: true },
    { what: 'a newer release while the game runs', m: { info: info({}, release()), busy: 'game' },
      lines: ['Launcher 9.1.0 is out (you have 0.4.5). Close the game before updating the app.'],
      bar: `${behind} Launcher 9.1.0 is out (you have 0.4.5). Close the game before updating the app.`, install: [true, true] },
    { what: 'a newer release during a rebuild', m: { info: info({}, release()), busy: 'rebuild' },
      lines: ['Launcher 9.1.0 is out (you have 0.4.5). Wait for the rebuild to finish before updating the app.'],
      bar: `${behind} Launcher 9.1.0 is out (you have 0.4.5). Wait for the rebuild to finish before updating the app.`, install: [true, true] },
    { what: 'a newer release the copy cannot install (dmg)', m: { info: info({}, release({ installBlocker: 'dmg' })), busy: 'game' },
      lines: ['Launcher 9.1.0 is out (you have 0.4.5). The app is running from the disk image: drag it to Applications, open it from there and update.'],
      bar: `${behind} Launcher 9.1.0 is out (you have 0.4.5). The app is running from the disk image: drag it to Applications, open it from there and update.`,
      install: [false, true] },
    { what: 'an unknown blocker reads as the platform one', m: { info: info({}, release({ installBlocker: 'arm32' })) },
      lines: ['Launcher 9.1.0 is out (you have 0.4.5). Download it from the release page.'],
      bar: `${behind} Launcher 9.1.0 is out (you have 0.4.5). Download it from the release page.`, install: [false, false] },
    { what: 'a failed install', m: { info: info({}, release()), install: { ...idle, state: 'failed', version: '9.1.0', error: 'blocked:elsewhere' }, busy: 'game' },
      lines: ['Launcher 9.1.0 is out (you have 0.4.5). The update did not install: blocked:elsewhere'],
      bar: `${behind} Launcher 9.1.0 is out (you have 0.4.5). The update did not install: blocked:elsewhere`, install: [true, true] },
    { what: 'an install running: no busy text, buttons held', m: { info: info({}, release()), install: { ...idle, state: 'running', version: '9.1.0' }, busy: 'game' },
      lines: ['Launcher 9.1.0 is out (you have 0.4.5).'], bar: `${behind} Launcher 9.1.0 is out (you have 0.4.5).`, install: [true, true],
      rebuild: [false, true] },
    { what: 'installed in this session', m: { info: info({}, release()), install: { ...idle, state: 'done', version: '9.1.0' } },
      lines: ['Launcher 9.1.0 is installed. Restart the app to finish; it then offers to rebuild the game.'],
      bar: `${behind} Launcher 9.1.0 is installed. Restart the app to finish; it then offers to rebuild the game.`,
      install: [false, false], restart: [true, false], open: false },
    { what: 'installed earlier, the game runs', m: { info: info({}, { installedPending: '9.1.0' }), busy: 'game' },
      lines: ['Launcher 9.1.0 is installed. Restart the app to finish; it then offers to rebuild the game.'],
      bar: `${behind} Launcher 9.1.0 is installed. Restart the app to finish; it then offers to rebuild the game.`, restart: [true, true] },
    { what: 'updated, the sources behind', m: { info: info({}, { updatedFrom: '0.4.4' }) },
      lines: ['Launcher 0.4.5.', 'The launcher was updated (0.4.4 to 0.4.5) and the port has new sources: get the new sources, then rebuild the game. Your settings and saves stay.'],
      bar: `${behind} The launcher was updated (0.4.4 to 0.4.5) and the port has new sources: get the new sources, then rebuild the game. Your settings and saves stay.`,
      rebuild: [true, false] },
    { what: 'updated after the build', m: { info: info({ behind: 0 }, { updatedFrom: '0.4.4' }), canRebuild: false, checkedOnline: false },
      lines: ['Launcher 0.4.5.', 'The launcher was updated (0.4.4 to 0.4.5) after the game was built: rebuild the game so it is built the way this version builds it. Your settings and saves stay.'],
      bar: 'The launcher was updated (0.4.4 to 0.4.5) after the game was built: rebuild the game so it is built the way this version builds it. Your settings and saves stay.',
      rebuild: [true, true] },
  ];
  for (const c of cases) {
    const v = updatesView(model(c.m));
    assert.deepEqual(texts(v.app), c.lines, c.what);
    assert.equal(v.bar, c.bar, c.what);
    if (c.install) assert.deepEqual([v.install.shown, v.install.disabled], c.install, `${c.what}: install`);
    if (c.restart) assert.deepEqual([v.restart.shown, v.restart.disabled], c.restart, `${c.what}: restart`);
    if (c.open !== undefined) assert.equal(v.open.shown, c.open, `${c.what}: open`);
    if (c.rebuild) assert.deepEqual([v.appRebuild.shown, v.appRebuild.disabled], c.rebuild, `${c.what}: rebuild`);
  }
});

test("the release check's failure in the page's language by its kind, the cause's own text after it", () => {
  const cause = 'https://example.org/latest.json: Could not resolve host: example.org';
  const cases: [Lang, string | null, string][] = [
    ['pt-BR', 'unreachable', `Launcher 0.4.5 (não foi possível procurar uma versão nova: o servidor de versões não pôde ser alcançado — ${cause}).`],
    ['en', 'unreachable', `Launcher 0.4.5 (could not check for a new version: the release server could not be reached — ${cause}).`],
    ['pt-BR', 'server', `Launcher 0.4.5 (não foi possível procurar uma versão nova: a resposta do servidor de versões não é uma versão — ${cause}).`],
    ['pt-BR', 'no-release', 'Launcher 0.4.5 (ainda não há versão com manifesto de atualização).'],
    ['pt-BR', null, `Launcher 0.4.5 (não foi possível procurar uma versão nova: ${cause}).`],
  ];
  for (const [lang, errorKind, want] of cases) {
    setLanguage(lang);
    const v = updatesView(model({ info: info({}, { checked: true, error: cause, errorKind }), lang }));
    assert.deepEqual(texts(v.app), [want], `${lang} ${errorKind}`);
  }
  setLanguage('en');
});

test('release notes: shown as text, cut after 1500 characters', () => {
  setLanguage('en');
  const markup = release().notes!;
  assert.equal(updatesView(model({ info: info({}, release()) })).notes, markup);
  assert.equal(updatesView(model({ info: info({}, release({ notes: null })) })).notes, null);
  const cases: [string, string][] = [
    ['a'.repeat(NOTES_SHOWN), 'a'.repeat(NOTES_SHOWN)],
    ['a'.repeat(NOTES_SHOWN + 1), 'a'.repeat(NOTES_SHOWN) + '…'],
    ['😀'.repeat(NOTES_SHOWN + 1), '😀'.repeat(NOTES_SHOWN) + '…'],
  ];
  for (const [notes, want] of cases) assert.equal(notesText(notes), want);
});

test('a local check keeps what an online check found about releases', () => {
  const found = release({ error: null });
  const local = { ...coreRecord<AppUpdate>('update-info-behind').app };
  const merged = mergeRelease(found, { ...local, installBlocker: null, installedPending: '9.1.0' }, false);
  assert.deepEqual(merged, { ...found, installBlocker: null, installedPending: '9.1.0', updatedFrom: local.updatedFrom });
  assert.equal(mergeRelease(found, local, false).installBlocker, 'dev', 'the newer blocker wins');
  assert.equal(mergeRelease({ ...found, installBlocker: 'dmg' }, { ...local, installBlocker: null }, false).installBlocker, 'dmg');
  assert.deepEqual(mergeRelease(found, local, true), local, 'an online check replaces');
  assert.deepEqual(mergeRelease({ ...local, checked: false }, local, false), local, 'nothing to keep before a release check');
  assert.deepEqual(mergeRelease(null, local, false), local);
});

test('the progress of the launcher\'s install', () => {
  setLanguage('en');
  const core = coreRecord<NonNullable<Install['progress']>>('update-progress');
  const at = (over: Partial<NonNullable<Install['progress']>>) => ({ ...core, ...over });
  const running = (progress: Install['progress']): Partial<Model> => ({
    info: info({}, release()), install: { ...idle, state: 'running', version: '9.1.0', progress },
  });
  const cases: [Partial<Model>, boolean, string | null, string][] = [
    [{ info: info({}, release()) }, false, null, 'Getting launcher 9.1.0…'],
    [running(null), true, null, 'Getting launcher 9.1.0…'],
    [running(at({})), true, '15.0%', 'Downloading launcher 9.1.0: 1.5 KB of 10 KB'],
    [running(at({ downloaded: 20000 })), true, '100.0%', 'Downloading launcher 9.1.0: 20 KB of 10 KB'],
    [running(at({ downloaded: 5242880, total: null })), true, null, 'Downloading launcher 9.1.0: 5.0 MB'],
    [running(at({ downloaded: 0, total: null, phase: 'install' })), true, null, 'Installing launcher 9.1.0…'],
  ];
  for (const [m, shown, width, text] of cases) {
    const p = updatesView(model(m)).progress;
    assert.deepEqual(p, { shown, width, text }, text);
  }
  const v = updatesView(model({ checking: true }));
  assert.deepEqual(v.check, { label: 'Checking…', disabled: true });
  assert.deepEqual(updatesView(model(running(null))).check, { label: 'Check again', disabled: true });
});
