// The Advanced tabs in headless Chromium against the stand-in core: the Updates tab with
// Home's bar (the checks, the launcher's install with its progress events, the restart),
// the game log viewer (tail, colours, filter, follow timer, reload on the game's end, the
// size choice, reveal) and the debug sessions tab (the live session and its timer,
// capture, the list with its triage, .zip, delete, the debug Play). Outside texts are
// shown as they are.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { homeRelative, sizeText } from '../../src/spine/format';
import { LONG_LINE } from '../../src/panels/logview';
import { setLanguage } from '../../src/spine/i18n';

// A size as the English page writes it.
const enSize = (bytes: number) => {
  setLanguage('en');
  return sizeText(bytes);
};
import { en } from '../../src/texts/en';
import { ptBR } from '../../src/texts/pt-BR';
import type { AppUpdate, GameLog, ReportInfo, ReportListing, UpdateInfo } from '../../src/spine/records';
import { coreRecord, record } from '../records';
import { fill, session, visible as shows } from './session';
import { advance, Core, type Failure, emit, pendingTimers, settle, text, until } from './standin';

type Dict = Readonly<Record<string, string>>;
const LANGS: [string, Dict][] = [['en', en], ['pt-BR', ptBR]];
const status = (over: Record<string, unknown> = {}) => ({ ...record<Record<string, unknown>>('status'), ...over });
const visible = (page: Page, id: string) => shows(page, `#${id}`);
const disabled = (page: Page, id: string) => page.evaluate((i) => (document.getElementById(i) as HTMLButtonElement).disabled, id);
const lines = (page: Page, id: string) => page.evaluate((i) => [...document.getElementById(i)!.children].map((e) => e.textContent), id);
const count = (core: Core, cmd: string) => core.names().filter((n) => n === cmd).length;
// The game log's rows in the document (those in view and a margin), and every row the pane
// shows as Copy takes it (the clipboard stood in for).
const logRows = (page: Page) => page.evaluate(() => document.querySelectorAll('#glog .glog-line').length);
// The rows drawn against the pane's view: whether they cover it, and how many lie wholly
// above it.
const rowsInView = (page: Page) => page.evaluate(() => {
  const pane = document.getElementById('glog')!;
  const top = pane.getBoundingClientRect().top + pane.clientTop;
  const bottom = top + pane.clientHeight - parseFloat(getComputedStyle(pane).paddingBottom); // the end's padding shows no row
  const rows = [...pane.querySelectorAll('.glog-line')].map((r) => r.getBoundingClientRect());
  return { covers: rows.length > 0 && rows[0].top <= top + 0.5 && rows.at(-1)!.bottom >= bottom - 0.5, above: rows.filter((r) => r.bottom <= top + 0.5).length };
});
async function copiedLog(page: Page): Promise<string> {
  return page.evaluate(async () => {
    let copied = '';
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: (t: string) => ((copied = t), Promise.resolve()) } });
    document.getElementById('glog-copy')!.click();
    await Promise.resolve();
    return copied;
  });
}

// The core's update check of a checkout one commit behind, with a release beside it.
function updateInfo(sources: object = {}, app: object = {}, rest: object = {}): UpdateInfo {
  const base = coreRecord<UpdateInfo>('update-info-behind');
  return { ...base, ...rest, sources: { ...base.sources, ...sources }, app: { ...base.app, ...app } };
}
const release = (over: object = {}) => ({ ...coreRecord<AppUpdate>('app-update-newer'), ...over });

describe('the Advanced tabs against a stand-in core', () => {
  const pages = session();
  async function open(core: Core, tab?: string): Promise<Page> {
    const page = await pages.open(core);
    await settle(page, core);
    if (tab) await openTab(page, core, tab);
    return page;
  }
  async function openTab(page: Page, core: Core, tab: string): Promise<void> {
    await page.click('button.nav[data-view="advanced"]');
    await page.click(`button.tab[data-tab="${tab}"]`);
    await settle(page, core);
  }

  // --- Updates.

  test('updates: the sources card and Home\'s bar follow the checks; a local check keeps the release found online', async () => {
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang });
      let answer = updateInfo({}, release());
      core.on('check_updates', () => answer);
      const page = await open(core);
      assert.deepEqual(core.calls.find((c) => c.cmd === 'check_updates')!.args, { online: true });
      const behind = fill(d['update.behind'], { n: 1, up: 'origin/master' });
      const newer = fill(d['update.newRelease'], { v: '9.1.0', cur: '0.4.5' });
      assert.equal(await text(page, 'home-update-text'), `${behind} ${newer}`);
      assert.equal(await visible(page, 'home-update-install'), true);
      await openTab(page, core, 'updates');
      const src = await lines(page, 'src-info');
      const head = updateInfo().sources;
      assert.match(src[0]!, new RegExp(`^${fill(d['update.at'], { branch: 'master', commit: head.commit, subject: 'stand-in port', date: 'X' })
        .replace('(X)', '\\(.+\\)')}$`));
      assert.equal(src[1], behind);
      const app = await lines(page, 'app-info');
      assert.deepEqual(app, [newer, release().notes], 'the notes as text');
      assert.equal(await page.evaluate(() => document.querySelector('#app-info .update-notes')!.childElementCount), 0);
      assert.equal(await page.evaluate(() => document.title), 'Tolvarinde recomp', 'nothing in the notes ran');
      assert.deepEqual(await Promise.all(['src-pull', 'src-rebuild', 'app-install', 'app-restart', 'app-open', 'app-rebuild'].map((id) => visible(page, id))),
        [true, false, true, false, true, false]);
      await page.click('#app-open');
      await settle(page, core);
      assert.deepEqual(core.calls.at(-1), { cmd: 'open_url', args: { url: release().url } });

      // After a job the check stays local: the release found online stays, with the blocker
      // this local check found (a development build).
      answer = updateInfo({ behind: 0 });
      assert.equal(answer.app.installBlocker, 'dev');
      await emit(page, 'rebuild-exit', 0);
      await settle(page, core);
      assert.deepEqual(core.calls.filter((c) => c.cmd === 'check_updates').at(-1)!.args, { online: false });
      const blocked = `${newer} ${d['update.blocked.dev']}`;
      assert.deepEqual(await lines(page, 'app-info'), [blocked, release().notes]);
      assert.deepEqual(await lines(page, 'src-info').then((l) => l.slice(1)), [fill(d['update.upToDate'], { up: 'origin/master' })]);
      assert.equal(await text(page, 'home-update-text'), blocked);
      assert.equal(await visible(page, 'app-install'), false);

      // Get the new sources: the job starts on the Install tab.
      answer = updateInfo();
      await page.click('#update-check');
      await settle(page, core);
      assert.deepEqual(core.calls.filter((c) => c.cmd === 'check_updates').at(-1)!.args, { online: true });
      await page.click('#src-pull');
      await settle(page, core);
      assert.ok(core.names().includes('pull_sources'));
      assert.equal(await page.evaluate(() => document.querySelector('.tab-panel.active')!.id), 'tab-install');
    }
  });

  test('updates: one check at a time; a failed check forgets; before an online check nothing is called up to date', async () => {
    const core = new Core({ uiLang: 'en', autoUpdateCheck: false });
    core.on('check_updates', () => updateInfo({ behind: 0 }, { checked: true }));
    const held = core.hold('check_updates');
    const page = await open(core);
    await until(() => held.length === 1, 'the start-up check');
    await openTab(page, core, 'updates');
    assert.deepEqual(await lines(page, 'src-info'), [en['update.checking']]);
    assert.deepEqual([await text(page, 'update-check'), await disabled(page, 'update-check')], [en['update.checking'], true]);
    await page.evaluate(() => document.getElementById('update-check')!.click());
    await emit(page, 'rebuild-exit', 0);
    await settle(page, core);
    assert.equal(held.length, 1, 'ignored while one runs');
    held[0].ok(updateInfo({ behind: 0 }, { checked: true }));
    await settle(page, core);
    assert.equal((await lines(page, 'src-info')).length, 1, 'no "up to date" line before an online check');
    assert.deepEqual(await lines(page, 'app-info'), ['Launcher 0.4.5.']);
    await page.click('#update-check');
    await until(() => held.length === 2, 'the online check');
    held[1].ok(updateInfo({ behind: 0 }, { checked: true }));
    await settle(page, core);
    assert.deepEqual((await lines(page, 'src-info')).slice(1), ['Up to date with origin/master.']);
    assert.deepEqual(await lines(page, 'app-info'), ['You have the newest launcher (0.4.5).']);
    await page.click('#update-check');
    await until(() => held.length === 3, 'a check that fails');
    held[2].err('Command failed');
    await settle(page, core);
    assert.deepEqual([await lines(page, 'src-info'), await lines(page, 'app-info')], [[en['update.notChecked']], [en['update.notChecked']]]);
    assert.equal(await visible(page, 'home-update'), false);
  });

  test('updates: the launcher\'s install with its progress, the restart and the refusals', async () => {
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang });
      core.on('check_updates', () => updateInfo({ behind: 0 }, release()));
      const page = await open(core, 'updates');
      const held = core.hold('install_update');
      await page.click('#app-install');
      await until(() => held.length === 1, 'the install');
      // The core's event: 1.5 KB of 10 KB downloaded.
      const progress0 = coreRecord<{ downloaded: number; total: number; phase: string }>('update-progress');
      assert.deepEqual([progress0.downloaded, progress0.total, progress0.phase], [1536, 10240, 'download']);
      const progress = () => page.evaluate(() => [...document.querySelectorAll('.update-progress')].map((b) => ({
        shown: !b.classList.contains('hidden'),
        bar: b.querySelector('.update-bar')!.className,
        width: (b.querySelector('.update-bar') as HTMLElement).style.width,
        text: b.querySelector('.update-progress-text')!.textContent,
      })));
      const both = (bar: string, width: string, t: string) => [1, 2].map(() => ({ shown: true, bar, width, text: t }));
      assert.deepEqual(await progress(), both('update-bar indeterminate', '', fill(d['update.starting'], { v: '9.1.0' })));
      assert.deepEqual([await disabled(page, 'app-install'), await disabled(page, 'home-update-install'), await disabled(page, 'update-check')], [true, true, true]);
      await emit(page, 'update-progress', progress0);
      assert.deepEqual(await progress(), both('update-bar', '15%', fill(d['update.downloading'], { v: '9.1.0', done: lang === 'en' ? '1.5 KB' : '1,5 KB', total: '10 KB' })));
      await emit(page, 'update-progress', { ...progress0, downloaded: 5242880, total: null });
      assert.deepEqual(await progress(), both('update-bar indeterminate', '', fill(d['update.downloadingNoTotal'], { v: '9.1.0', done: lang === 'en' ? '5.0 MB' : '5,0 MB' })));
      await emit(page, 'update-progress', { ...progress0, downloaded: 0, total: null, phase: 'install' });
      assert.deepEqual(await progress(), both('update-bar indeterminate', '', fill(d['update.installing'], { v: '9.1.0' })));
      held[0].ok('9.1.0');
      await settle(page, core);
      const installed = fill(d['update.installed'], { v: '9.1.0' });
      assert.deepEqual(await lines(page, 'app-info'), [installed]);
      assert.equal(await text(page, 'home-update-text'), installed);
      assert.deepEqual(await Promise.all(['app-install', 'home-update-install', 'app-restart', 'home-update-restart', 'app-open'].map((id) => visible(page, id))),
        [false, false, true, true, false]);
      assert.equal((await progress()).every((p) => !p.shown), true);
      await emit(page, 'update-progress', progress0);
      assert.equal((await progress()).every((p) => !p.shown), true, 'no install runs: the event is dropped');
      core.on('restart_app', () => {
        throw { err: 'blocked:game', kind: 'blocked:game' };
      });
      await page.click('#app-restart');
      await settle(page, core);
      assert.equal(await text(page, 'home-update-text'), d['update.blocked.game']);
    }
  });

  test('updates: a refused install stays in the release line, shown through the blocked texts', async () => {
    const refused = coreRecord<Failure>('install-update-refused');
    assert.deepEqual([refused.err, refused.kind], ['blocked:dev', 'blocked:dev'], 'this development build');
    // Another install running is worded by its kind; its English text alone is shown as it is.
    const busy = coreRecord<Failure>('update-busy');
    const cases: [string | Failure, string][] = [[refused, en['update.blocked.dev']],
      [busy, en['update.busy']], [busy.err, busy.err], [{ err: 'blocked:game', kind: 'blocked:game' }, en['update.blocked.game']],
      ['blocked:game', 'blocked:game'],
      ['signature check failed: <b>x</b>', 'signature check failed: <b>x</b>']];
    for (const [error, shown] of cases) {
      const core = new Core({ uiLang: 'en' });
      core.on('check_updates', () => updateInfo({ behind: 0 }, release()));
      core.on('install_update', () => {
        throw error;
      });
      const page = await open(core, 'updates');
      await page.evaluate(() => document.getElementById('home-update-install')!.click());
      await settle(page, core);
      assert.deepEqual(await lines(page, 'app-info'), [`Launcher 9.1.0 is out (you have 0.4.5). ${fill(en['update.installFailed'], { e: shown })}`,
        release().notes], JSON.stringify(error));
      assert.equal(await visible(page, 'app-install'), true);
    }
    // While the game runs the release line says so, and nothing can be installed or restarted.
    const core = new Core({ uiLang: 'en' });
    core.on('get_status', () => status({ gameRunning: true }));
    core.on('check_updates', () => updateInfo({ behind: 0 }, release()));
    const page = await open(core, 'updates');
    assert.equal((await lines(page, 'app-info'))[0], `Launcher 9.1.0 is out (you have 0.4.5). ${en['update.blocked.game']}`);
    assert.deepEqual([await disabled(page, 'app-install'), await disabled(page, 'home-update-install')], [true, true]);
  });

  // --- The game log.

  // Where there is nothing yet, the view says so where the player looks, in the page's
  // language, instead of an empty heading over an empty box.
  test('empty views: no job yet, no game log yet, no port folder yet; in both languages', async () => {
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang });
      core.on('read_game_log', () => ({ ...coreRecord<GameLog>('game-log'), exists: false, text: '', size: 0 }));
      core.on('launch_preview', () => {
        throw { err: 'no port folder yet (Advanced > Install / rebuild)', kind: 'not-installed' };
      });
      const page = await open(core, 'install');
      assert.deepEqual([await visible(page, 'run-none'), await text(page, 'run-none')], [true, d['install.noJob']], lang);
      assert.deepEqual([await visible(page, 'steps'), await visible(page, 'log')], [false, false], `${lang}: no empty list or box`);

      await openTab(page, core, 'log');
      assert.equal(await text(page, 'glog-state'), d['log.empty'], lang);
      assert.equal(await visible(page, 'glog'), false, `${lang}: no empty log box`);
      const bottom = await page.evaluate(() => document.getElementById('glog-state')!.getBoundingClientRect().bottom);
      assert.ok(bottom < 600, `${lang}: the empty log's line is above the fold of the smallest window (${bottom})`);

      await openTab(page, core, 'env');
      assert.equal(await text(page, 'preview'), d['settings.previewNoPort'], lang);

      // A job's start brings its steps and log in place of the line; a pull has no steps.
      core.on('pull_sources', () => null);
      await page.evaluate(() => document.getElementById('src-pull')!.click());
      await settle(page, core);
      assert.deepEqual([await visible(page, 'run-none'), await visible(page, 'log'), await visible(page, 'steps')],
        [false, true, false], `${lang}: a pull's log, no steps`);
      await emit(page, 'rebuild-exit', 0);
      core.on('start_rebuild', () => null);
      core.askAnswer = true;
      await page.click('#start');
      await settle(page, core);
      assert.deepEqual([await visible(page, 'run-none'), await visible(page, 'steps')], [false, true], `${lang}: a rebuild's steps`);
    }
  });

  test('the game log: tail, colours, markup as text, filters, the size choice, reveal; in both languages', async () => {
    for (const [lang, d] of LANGS) {
      const log = coreRecord<GameLog>('game-log');
      const core = new Core({ uiLang: lang });
      core.on('read_game_log', () => log);
      const page = await open(core);
      assert.equal(count(core, 'read_game_log'), 0, 'nothing read before the tab opens');
      await openTab(page, core, 'log');
      assert.deepEqual(core.calls.find((c) => c.cmd === 'read_game_log')!.args, { maxBytes: 524288 });
      assert.equal(await text(page, 'glog-path'), log.path);
      // The pane's rows as drawn, each with its class beside the row's own.
      const pane = () => page.evaluate(() => [...document.querySelectorAll('#glog .glog-line')].map((n) =>
        `${n.className.replace('glog-line', '').trim()}:${n.textContent}`));
      assert.deepEqual(await pane(), [':tolvarinde: start\n', 'l-warn:[RSX] stub: cellGcmSetFlip\n',
        'l-err:ERROR: <b>sys_fs</b> failed: 0x80010006\n', ':warnings: 0\n', ':plain line\n']);
      assert.match((await text(page, 'glog-state'))!, new RegExp(`^${fill(d['log.meta'], { n: 5, size: '108 B', date: '.+' }).replace(/[()]/g, '\\$&')}$`));
      await page.fill('#glog-filter', '  SYS_FS ');
      assert.deepEqual(await pane(), ['l-err:ERROR: <b>sys_fs</b> failed: 0x80010006\n']);
      await page.fill('#glog-filter', 'nothing like it');
      assert.deepEqual(await pane(), []);
      assert.match((await text(page, 'glog-state'))!, new RegExp(`^${fill(d['log.meta'], { n: 0, size: '108 B', date: '' }).split(' ·')[0]}`));
      await page.fill('#glog-filter', '');
      await page.check('#glog-errors');
      assert.equal((await pane()).length, 2);
      assert.equal(count(core, 'read_game_log'), 1, 'filters do not read');

      // A longer file: the last 512 KB are read, and the state line says so.
      core.on('read_game_log', () => ({ ...log, truncated: true, size: 9000000 }));
      await page.click('#glog-refresh');
      await settle(page, core);
      assert.deepEqual(core.calls.filter((c) => c.cmd === 'read_game_log').map((c) => c.args.maxBytes), [524288, 524288]);
      assert.match((await text(page, 'glog-state'))!, new RegExp(`${fill(d['log.truncated'], { size: '512 KB' })}$`));
      assert.equal(await page.locator('#tab-log select').count(), 0, 'no size to choose');
      await page.click('#glog-open');
      await settle(page, core);
      assert.deepEqual(core.calls.at(-1), { cmd: 'reveal', args: { path: log.path } });
    }
  });

  test('the game log: followed every 2 s while the tab shows, drawn only when it changed; game-exit reloads', async () => {
    const log = coreRecord<GameLog>('game-log');
    const core = new Core({ uiLang: 'en' });
    let size = log.size;
    core.on('read_game_log', () => ({ ...log, size }));
    const page = await open(core, 'log');
    const mark = () => page.evaluate(() => ((document.querySelector('#glog .glog-line') as unknown as { seen?: boolean }).seen = true));
    const same = () => page.evaluate(() => (document.querySelector('#glog .glog-line') as unknown as { seen?: boolean }).seen === true);
    await mark();
    assert.equal(await pendingTimers(page), 1, 'the follow timer');
    await advance(page, 2000);
    await settle(page, core);
    assert.equal(count(core, 'read_game_log'), 2);
    assert.equal(await same(), true, 'unchanged: not drawn again');
    size += 1;
    await advance(page, 2000);
    await settle(page, core);
    assert.equal(count(core, 'read_game_log'), 3);
    assert.equal(await same(), false, 'changed: drawn again');
    await page.uncheck('#glog-follow');
    assert.equal(await pendingTimers(page), 0, 'not followed: no timer');
    await page.check('#glog-follow');
    assert.equal(await pendingTimers(page), 1);
    // Leaving the tab: the next tick only stops the timer.
    await page.click('button.tab[data-tab="env"]');
    await settle(page, core);
    await advance(page, 2000);
    await settle(page, core);
    assert.equal(count(core, 'read_game_log'), 3);
    assert.equal(await pendingTimers(page), 0, 'no polling while the log is not shown');
    // The game's end reloads the log when Log is the chosen tab.
    await emit(page, 'game-exit', 0);
    await settle(page, core);
    assert.equal(count(core, 'read_game_log'), 3, 'another tab chosen');
    await page.click('button.tab[data-tab="log"]');
    await settle(page, core);
    await page.click('button.nav[data-view="home"]');
    await settle(page, core);
    await emit(page, 'game-exit', 0);
    await settle(page, core);
    assert.equal(count(core, 'read_game_log'), 5);
  });

  test('the game log followed: each poll asks from where the last read ended and draws only what came; 4000 lines stay, the rows in view in the document', async () => {
    const log = coreRecord<GameLog>('game-log');
    const core = new Core({ uiLang: 'en' });
    // A file that grows: a read that names it and a mark within it gets what follows the mark.
    let file = '2049:77';
    let content = Array.from({ length: 3990 }, (_, i) => `line ${i}`).join('\n') + '\nunfin';
    core.on('read_game_log', (a) => {
      const from = a.file === file && typeof a.next === 'number' && a.next <= content.length ? a.next : 0;
      const text = content.slice(from);
      return { ...log, file, text, from, next: from + text.lastIndexOf('\n') + 1, size: content.length, truncated: false };
    });
    const page = await open(core, 'log');
    const reads = () => core.calls.filter((c) => c.cmd === 'read_game_log').map((c) => c.args);
    // The row of line 3989, looked for again: the same element while it stays drawn.
    const row3989 = () => page.evaluate(() => [...document.querySelectorAll('#glog .glog-line')].find((r) => r.textContent === 'line 3989\n'));
    const firstNode = () => page.evaluate(() =>
      ([...document.querySelectorAll('#glog .glog-line')].find((r) => r.textContent === 'line 3989\n') as unknown as { seen?: boolean } | undefined)?.seen === true);
    assert.ok(await row3989());
    await page.evaluate(() => (([...document.querySelectorAll('#glog .glog-line')].find((r) => r.textContent === 'line 3989\n') as unknown as { seen?: boolean }).seen = true));
    assert.match((await text(page, 'glog'))!, /line 3989\nunfin\n$/);

    content += 'ished ERROR\n' + Array.from({ length: 20 }, (_, i) => `more ${i}`).join('\n') + '\n';
    await advance(page, 2000);
    await settle(page, core);
    const mark = content.indexOf('unfin');
    assert.deepEqual(reads().at(-1), { maxBytes: 524288, file, next: mark }, 'from the unfinished line');
    assert.equal(await firstNode(), true, 'the pane kept its rows: only what came was drawn');
    const all = content.split('\n').slice(0, -1);
    assert.equal(await copiedLog(page), all.slice(-4000).join('\n') + '\n');
    assert.match((await text(page, 'glog'))!, /\nmore 19\n$/, 'the end in view');
    const inDocument = await logRows(page);
    assert.ok(inDocument > 10 && inDocument < 200, `the rows in view and a margin in the document, not 4000 (${inDocument})`);
    assert.equal(await page.locator('#glog span.l-err').textContent(), 'unfinished ERROR\n');
    assert.match((await text(page, 'glog-state'))!, /^4000 lines shown · /);

    // Unchanged: nothing drawn; another file at the path: drawn whole from its start.
    await advance(page, 2000);
    await settle(page, core);
    assert.equal(await firstNode(), true);

    // A large addition: the end in view at once, every line shown in order.
    content += Array.from({ length: 1000 }, (_, i) => `late ${i}`).join('\n') + '\n';
    await advance(page, 2000);
    await settle(page, core);
    assert.match((await text(page, 'glog'))!, /\nlate 998\nlate 999\n$/);
    assert.equal(await copiedLog(page), content.split('\n').slice(0, -1).slice(-4000).join('\n') + '\n');
    assert.ok((await logRows(page)) < 200, 'still the rows in view');
    assert.deepEqual(await rowsInView(page), { covers: true, above: 0 }, 'a pane at its end: no margin made above its view');

    file = '2049:78';
    content = 'a new game\n';
    await advance(page, 2000);
    await settle(page, core);
    assert.equal(reads().at(-1)!.file, '2049:77', 'asked from the old mark');
    assert.equal(await text(page, 'glog'), 'a new game\n');
    assert.equal(await firstNode(), false);
  });

  test('the game log: 10000 lines show their last 4000; a reader scrolled up stays put; a failed read keeps the lines', async () => {
    const log = coreRecord<GameLog>('game-log');
    const many = Array.from({ length: 10000 }, (_, i) => `line ${i}`).join('\n') + '\n';
    const core = new Core({ uiLang: 'en' });
    let size = many.length;
    core.on('read_game_log', () => ({ ...log, text: many, size }));
    const page = await open(core, 'log');
    const paneText = () => copiedLog(page);
    assert.equal((await paneText()).split('\n').length, 4001);
    assert.ok((await logRows(page)) < 200, 'the rows in view in the document, not 4000');
    assert.match((await text(page, 'glog-state'))!, /^4000 lines shown · /);
    const scroll = () => page.evaluate(() => {
      const p = document.getElementById('glog')!;
      return [p.scrollTop, p.scrollHeight - p.clientHeight];
    });
    const [top, end] = await scroll();
    assert.equal(top, end, 'a reload shows the end');
    // A filter typed or cleared draws the pane anew at its end: only the rows there are made.
    await page.fill('#glog-filter', 'line 99');
    await page.evaluate(() => {
      const made: string[] = ((window as unknown as { made: string[] }).made = []);
      new MutationObserver((changes) => {
        for (const c of changes) for (const n of c.addedNodes) if (n instanceof HTMLElement && n.matches('.glog-line')) made.push(n.textContent!);
      }).observe(document.getElementById('glog')!, { childList: true, subtree: true });
    });
    await page.fill('#glog-filter', '');
    const made = await page.evaluate(() => (window as unknown as { made: string[] }).made);
    assert.ok(made.length > 0 && made.every((l) => Number(/^line (\d+)/.exec(l)?.[1]) >= 9800), `rows made away from the end: ${made.slice(0, 3)}`);
    await page.evaluate(() => (document.getElementById('glog')!.scrollTop = 100));
    size += 1;
    await advance(page, 2000);
    await settle(page, core);
    assert.equal((await scroll())[0], 100, 'scrolled up: not moved');
    // Scrolled to the top: the rows there are drawn, those at the end are gone.
    await page.evaluate(() => (document.getElementById('glog')!.scrollTop = 0));
    await until(async () => (await text(page, 'glog'))!.startsWith('line 6000\nline 6001\n'), 'the top rows drawn');
    assert.ok(!(await text(page, 'glog'))!.includes('line 9999'), 'the end rows out of the document');
    await page.evaluate(() => (document.getElementById('glog')!.scrollTop = 100));
    core.on('read_game_log', () => {
      throw '/home/player/.local/share/tolvarinde-recomp/last.log: Input/output error';
    });
    await page.click('#glog-refresh');
    await settle(page, core);
    assert.equal(await text(page, 'glog-state'), '/home/player/.local/share/tolvarinde-recomp/last.log: Input/output error');
    assert.equal((await paneText()).split('\n').length, 4001, 'the pane keeps its lines');
    await page.click('#glog-open');
    await settle(page, core);
    assert.notEqual(core.calls.at(-1)!.cmd, 'reveal', 'no log known: nothing to show');
    core.on('read_game_log', () => ({ ...log, exists: false, size: 0, modified: 0, text: '' }));
    await page.click('#glog-refresh');
    await settle(page, core);
    assert.equal(await paneText(), '');
    assert.equal(await logRows(page), 0);
    assert.equal(await text(page, 'glog-state'), en['log.empty']);
  });

  test('the game log of long lines that wrap, and of rows taller than their characters say: the opening and a reload show its end, polls follow it, nothing scrolls sideways', async () => {
    const log = coreRecord<GameLog>('game-log');
    const shapes: [string, (i: number) => string][] = [
      // Every seventh line wraps over several of the pane's.
      ['words', (i) => `line ${i} ` + 'word '.repeat(i % 7 ? 2 : 150) + '\n'],
      // Counted as one pane line each, drawn as two: the tabs stand for eight columns each.
      ['tabs', (i) => `line ${i}` + '\t'.repeat(14) + 'x'.repeat(30) + '\n'],
    ];
    for (const [shape, line] of shapes) {
      const core = new Core({ uiLang: 'en' });
      const file = '2049:90';
      let count = 3000;
      let content = Array.from({ length: count }, (_, i) => line(i)).join('');
      core.on('read_game_log', (a) => {
        const from = a.file === file && typeof a.next === 'number' ? a.next : 0;
        const text = content.slice(from);
        return { ...log, file, text, from, next: content.length, size: content.length, truncated: false };
      });
      const page = await open(core, 'log');
      // How far above its end the pane stands.
      const fromEnd = () => page.evaluate(() => {
        const p = document.getElementById('glog')!;
        return p.scrollHeight - p.scrollTop - p.clientHeight;
      });
      const atEnd = (what: string) => until(async () => (await advance(page, 16), (await fromEnd()) === 0), `${shape}: ${what}`);
      await atEnd('the end shown after the opening');
      // Followed: a poll of two slices, then one of a dozen.
      for (const n of [150, 1200]) {
        content += Array.from({ length: n }, (_, i) => line(count + i)).join('');
        count += n;
        await advance(page, 2000);
        await settle(page, core);
        await until(async () => (await advance(page, 16), (await text(page, 'glog'))!.endsWith(line(count - 1))), `${shape}: ${n} lines drawn`);
        await atEnd(`the end shown after ${n} lines came`);
        assert.deepEqual(await rowsInView(page), { covers: true, above: 0 }, `${shape}: the view drawn, nothing above it, after ${n} lines came`);
      }
      await page.click('#glog-refresh');
      await settle(page, core);
      await atEnd('the end shown after Reload');
      assert.deepEqual(await page.evaluate(() => {
        const p = document.getElementById('glog')!;
        return p.scrollWidth <= p.clientWidth;
      }), true, `${shape}: the rows wrap: nothing scrolls sideways`);
      // Scrolled to the middle, the rows drawn cover what is in view.
      await page.evaluate(() => {
        const p = document.getElementById('glog')!;
        p.scrollTop = p.scrollHeight / 2;
        p.dispatchEvent(new Event('scroll'));
      });
      assert.equal((await rowsInView(page)).covers, true, `${shape}: the rows in view drawn at the middle`);
    }
  });

  test('the game log of very long lines: each drawn cut with its length and copied whole; none drops another; the unfinished one grows in place', async () => {
    const log = coreRecord<GameLog>('game-log');
    const core = new Core({ uiLang: 'en' });
    const file = '2049:91';
    // Few enough lines, in a pane made tall enough, for every row to be in view at once.
    let content = Array.from({ length: 8 }, (_, i) => `line ${i}`).join('\n') + '\n';
    core.on('read_game_log', (a) => {
      const from = a.file === file && typeof a.next === 'number' && a.next <= content.length ? a.next : 0;
      const text = content.slice(from);
      return { ...log, file, text, from, next: from + text.lastIndexOf('\n') + 1, size: content.length, truncated: false };
    });
    const page = await open(core, 'log');
    await page.evaluate(() => {
      document.getElementById('glog')!.style.height = '60000px';
      const copied: string[] = [];
      (window as unknown as { copied: string[] }).copied = copied;
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: (t: string) => (copied.push(t), Promise.resolve()) } });
    });
    const poll = async () => {
      await advance(page, 2000);
      await settle(page, core);
      await until(async () => (await advance(page, 16), (await logRows(page)) > 0), 'drawn');
    };
    setLanguage('en'); // the sizes' words
    const cut = (n: number) => fill(en['log.cutLine'], { size: sizeText(n) });
    const long = (c: string, n: number) => c.repeat(n);
    const earlier = Array.from({ length: 8 }, (_, i) => `line ${i}\n`).join('');

    // A 256 KB line: its first LONG_LINE characters drawn, then its mark.
    content += long('L', 262144) + '\n';
    await poll();
    assert.equal(await text(page, 'glog'), earlier + long('L', LONG_LINE) + cut(262144) + '\n');
    await page.click('#glog .glog-cut');
    assert.deepEqual(await page.evaluate(() => (window as unknown as { copied: string[] }).copied.map((t) => [t[0], t.length])), [['L', 262144]]);

    // Three lines of a MiB and a short one written at once: every line stays, in order.
    content += long('a', 1 << 20) + '\n' + long('b', 1 << 20) + '\n' + long('c', 1 << 20) + '\n' + 'after\n';
    await poll();
    const drawn = earlier + long('L', LONG_LINE) + cut(262144) + '\n' +
      ['a', 'b', 'c'].map((c) => long(c, LONG_LINE) + cut(1 << 20) + '\n').join('') + 'after\n';
    // Each line as its first character and its length, where it is long: what a failure prints.
    const brief = (t: string | null) => (t ?? '').split('\n').map((l) => (l.length > 60 ? `${l[0]}…${l.length}: ${l.slice(-60)}` : l));
    for (let i = 0; i < 20 && (await text(page, 'glog')) !== drawn; i++) await advance(page, 16);
    assert.deepEqual(brief(await text(page, 'glog')), brief(drawn), 'every line drawn, in order');
    assert.match((await text(page, 'glog-state'))!, /^13 lines shown · /);

    // The unfinished last line, long: drawn cut; as it grows, its drawn part stays and its mark says how long it is.
    content += long('U', 100000);
    await poll();
    assert.equal(await text(page, 'glog'), drawn + long('U', LONG_LINE) + cut(100000) + '\n');
    const tag = () => page.evaluate(() => ((document.querySelector('#glog .glog-line:last-child')!.firstChild as unknown as { seen?: boolean }).seen = true));
    const same = () => page.evaluate(() => (document.querySelector('#glog .glog-line:last-child')!.firstChild as unknown as { seen?: boolean }).seen === true);
    await tag();
    content += long('U', 1000);
    await poll();
    assert.equal(await same(), true, 'the drawn part kept');
    assert.equal(await text(page, 'glog'), drawn + long('U', LONG_LINE) + cut(101000) + '\n');
    // A short unfinished line grows by what was appended.
    content += '\nshort unfin';
    await poll();
    await tag();
    content += 'ished';
    await poll();
    assert.equal(await same(), true, 'only what was appended drawn');
    assert.equal(await text(page, 'glog'), drawn + long('U', LONG_LINE) + cut(101000) + '\nshort unfinished\n');
  });

  // --- Debug sessions.

  test('debug sessions: the list from report_list, each kind of session, markup as text, in both languages', async () => {
    for (const [lang, d] of LANGS) {
      const listing = coreRecord<ReportListing>('report-list');
      const list = listing.sessions;
      const core = new Core({ uiLang: lang });
      core.on('report_list', () => listing);
      core.on('crash_reports', () => ({ missing: 'coredumpctl' }));
      const page = await open(core, 'diagnostics');
      assert.deepEqual(core.names().slice(-3), ['report_info', 'crash_reports', 'report_list']);
      assert.equal(await visible(page, 'report-none'), false);
      // Where the tab promises the system's crash report, it says what the system lacks for one.
      assert.equal(await text(page, 'report-crash-note'), fill(d['report.noCrashReports'], { name: 'coredumpctl' }));
      assert.equal(await visible(page, 'report-crash-note'), true);
      const rows = await page.evaluate(() => [...document.querySelectorAll('#report-sessions > li.session')].map((li) => ({
        id: (li as HTMLElement).dataset.id,
        head: [...li.querySelectorAll('.session-head > *')].map((e) => `${e.className}|${e.textContent}`),
        triage: li.querySelector('.session-triage')!.textContent,
        issues: [...li.querySelectorAll('ol.issues > li')].map((e) => `${e.className}|${e.textContent}`),
        buttons: [...li.querySelectorAll('.session-buttons button')].map((b) => b.textContent),
      })));
      assert.deepEqual(rows.map((r) => r.id), list.map((r) => r.id), 'newest first, as the core gives them');
      const byId = (id: string) => rows.find((r) => r.id === id)!;
      assert.equal(byId('7-manual').head[0], '|7-manual', 'a name that is no time stamp');
      assert.deepEqual(byId('20240503-120000').head.slice(1), ['muted|0:02', `pill bad|${fill(d['report.crashed'], { exit: 'signal=11' })}`,
        `pill bad|${d['report.crashReport']}`]);
      assert.equal(byId('20240502-090000').head.at(-1), `pill muted-pill|${d['report.stopped']}`);
      assert.equal(byId('20240504-080000').head.at(-1), `pill muted-pill|${d['report.oldReport']}`);
      assert.equal(byId('20240504-080000').triage, d['report.triageNone']);
      const closed = byId('20240501-101500');
      assert.equal(closed.head.at(-1), `pill muted-pill|${d['report.ended']}`);
      assert.equal(closed.issues.length, 8);
      assert.equal(closed.issues[0], `sev-error|ERROR: <b>module_j</b> failed to load ×10 · ${fill(d['report.line'], { n: 49 })}`);
      assert.deepEqual(closed.buttons, [d['report.analyse'], d['report.zip'], d['report.open'], d['report.openTriage'], d['report.showZip'], d['report.delete']]);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#report-sessions b, #report-sessions img').length), 0);
      // A folder the core left out (a name the page could not hand back) is counted below the list.
      assert.equal(await visible(page, 'report-unlisted'), true);
      assert.equal(await text(page, 'report-unlisted'), fill(d['report.unlisted'], { n: 1 }));
      // Older sessions past the list's end are counted below it too.
      assert.equal(await visible(page, 'report-older'), false);
      core.on('report_list', () => ({ ...listing, older: 260 }));
      await page.click('#report-refresh');
      await settle(page, core);
      assert.equal(await visible(page, 'report-older'), true);
      assert.equal(await text(page, 'report-older'), fill(d['report.older'], { n: 260, max: list.length }));

      core.on('report_list', () => ({ sessions: [], unlisted: 0, older: 0 }));
      await page.click('#report-refresh');
      await settle(page, core);
      assert.equal(await visible(page, 'report-none'), true);
      assert.equal(await text(page, 'report-none'), d['report.noSessions']);
      assert.equal(await visible(page, 'report-unlisted'), false);
      assert.equal(await visible(page, 'report-older'), false);
      core.on('report_list', () => {
        throw 'reports: Permission denied';
      });
      await emit(page, 'report-changed');
      await settle(page, core);
      assert.equal(await text(page, 'report-msg'), 'reports: Permission denied');
    }
  });

  test('debug sessions: .zip with the notes as typed, analyse, delete; one action per session at a time', async () => {
    const list = coreRecord<ReportListing>('report-list').sessions;
    const zipped = coreRecord<ReportInfo>('report-zipped');
    const core = new Core({ uiLang: 'en' });
    core.on('report_list', () => ({ sessions: list, unlisted: 0, older: 0 }));
    const page = await open(core, 'diagnostics');
    const held = core.hold('report_zip');
    const buttons = (id: string) => page.evaluate((i) => [...document.querySelectorAll(`li.session[data-id="${i}"] .session-buttons button`)]
      .map((b) => [b.textContent, (b as HTMLButtonElement).disabled]), id);
    const click = (id: string, label: string) => page.evaluate(([i, l]) => ([...document.querySelectorAll(`li.session[data-id="${i}"] .session-buttons button`)]
      .find((b) => b.textContent === l) as HTMLButtonElement).click(), [id, label] as const);
    // Each row's buttons say their outcome on the row's own line.
    const rowMsg = (id: string) => page.evaluate((i) => document.querySelector(`li.session[data-id="${i}"] .session-msg`)?.textContent ?? null, id);
    await click('20240501-101500', 'Create .zip');
    await until(() => held.length === 1, 'the zip');
    assert.deepEqual(held[0].args, { id: '20240501-101500', notes: '' }, 'an empty field passes the empty text');
    assert.equal(await rowMsg('20240501-101500'), en['report.zipping']);
    assert.equal(await rowMsg('20240502-090000'), '');
    assert.deepEqual((await buttons('20240501-101500')).slice(0, 2), [['Analyse', true], ['Create .zip…', true]]);
    assert.deepEqual((await buttons('20240502-090000')).slice(0, 2), [['Analyse', false], ['Create .zip', false]], 'others stay free');
    await page.fill('#report-notes', '  menus <flicker>\n');
    await click('20240502-090000', 'Create .zip');
    await until(() => held.length === 2, 'a second zip of another session');
    assert.deepEqual(held[1].args, { id: '20240502-090000', notes: '  menus <flicker>\n' });
    // A list asked for before the .zip was made answers after it: the .zip's record stays.
    const lists = core.hold('report_list');
    await page.click('#report-refresh');
    await until(() => lists.length === 1, 'a list request');
    // The file manager is missing: the .zip was made all the same, and both are said.
    core.on('reveal', () => {
      throw { err: 'no-file-manager', kind: 'no-file-manager' };
    });
    held[0].ok(zipped);
    await settle(page, core);
    lists[0].ok({ sessions: list.map((r) => (r.id === zipped.id ? { ...r, zip: null, zipBytes: 0 } : r)), unlisted: 0, older: 0 });
    await settle(page, core);
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('li.session[data-id="20240501-101500"] button')]
      .some((b) => b.textContent === 'Show the .zip')), true, 'the older list is dropped');
    assert.equal(await rowMsg('20240501-101500'), `${fill(en['report.zipped'], { file: homeRelative(zipped.zip!), size: enSize(zipped.zipBytes) })} ${en['ui.noFileManager']}`);
    assert.deepEqual(core.calls.at(-1), { cmd: 'reveal', args: { path: zipped.zip } });
    held[1].err('nothing to pack');
    await settle(page, core);
    assert.equal(await rowMsg('20240502-090000'), 'nothing to pack');
    assert.deepEqual((await buttons('20240502-090000')).slice(0, 2), [['Analyse', false], ['Create .zip', false]]);

    core.on('report_triage', () => ({ ...list[3], triage: zipped.triage }));
    await click('20240502-090000', 'Analyse');
    await settle(page, core);
    assert.equal(await rowMsg('20240502-090000'), '');
    assert.equal(await page.evaluate(() => document.querySelectorAll('li.session[data-id="20240502-090000"] ol.issues > li').length), 8);

    const before = core.calls.length;
    await click('7-manual', 'Delete');
    await settle(page, core);
    assert.deepEqual(core.dialogs.at(-1)!.options, { title: en['report.delete'], kind: 'warning', okLabel: en['report.delete'], cancelLabel: en['ui.dialogCancel'], destructive: true, message: en['report.deleteAsk'] });
    assert.deepEqual(core.names().slice(before), [], 'declined');
    core.askAnswer = true;
    core.on('report_delete', () => {
      throw 'that session is still running';
    });
    await click('7-manual', 'Delete');
    await settle(page, core);
    assert.deepEqual(core.names().slice(before), ['report_delete', 'report_list']);
    assert.equal(await rowMsg('7-manual'), 'that session is still running');
    assert.equal(await text(page, 'report-msg'), '', 'nothing in the card above the list');
  });

  test('debug sessions: every failure, on a row or in the card, is an alert in the page\'s words, made once across the list\'s redraws', async () => {
    const list = coreRecord<ReportListing>('report-list').sessions;
    const row = list.find((r) => !r.live && r.id === '7-manual')!;
    const core = new Core({ uiLang: 'pt-BR' });
    core.on('report_list', () => ({ sessions: list, unlisted: 0 }));
    core.askAnswer = true;
    const page = await open(core, 'diagnostics');
    const click = (label: string) => page.evaluate(([i, l]) => ([...document.querySelectorAll(`li.session[data-id="${i}"] .session-buttons button`)]
      .find((b) => b.textContent === l) as HTMLButtonElement).click(), [row.id, label] as const);
    // The alert in a line (a selector), marked so a redraw that makes it again shows.
    const alert = (line: string) => page.evaluate((l) => {
      const a = document.querySelector(`${l} > [role="alert"]`) as (HTMLElement & { seen?: boolean }) | null;
      const was = a?.seen === true;
      if (a) a.seen = true;
      return a ? { text: a.textContent, was, lines: document.querySelector(l)!.childElementCount } : null;
    }, line);
    const rowLine = `li.session[data-id="${row.id}"] .session-msg`;
    const noFolder = coreRecord<Failure>('reveal-no-folder');
    // Each: the button, the command that fails and how, the words said.
    const cases: [string, string, string | Failure, string][] = [
      [ptBR['report.zip'], 'report_zip', 'nothing to pack', 'nothing to pack'],
      [ptBR['report.analyse'], 'report_triage', { err: 'no-opener', kind: 'no-opener' }, ptBR['ui.noOpener']],
      [ptBR['report.open'], 'reveal', noFolder, fill(ptBR['fail.noFolder'], { path: noFolder.subject! })],
      [ptBR['report.delete'], 'report_delete', 'that session is still running', 'that session is still running'],
    ];
    for (const [button, command, failure, want] of cases) {
      core.on(command, () => {
        throw failure;
      });
      await click(button);
      await settle(page, core);
      assert.deepEqual(await alert(rowLine), { text: want, was: false, lines: 1 }, `${command}: an alert on its row`);
      await page.click('#report-refresh');
      await settle(page, core);
      assert.deepEqual(await alert(rowLine), { text: want, was: true, lines: 1 }, `${command}: the list drawn again keeps the same alert`);
    }
    // The question that cannot be asked.
    core.askAnswer = 'unasked';
    await click(ptBR['report.delete']);
    await settle(page, core);
    assert.deepEqual(await alert(rowLine), { text: ptBR['fail.coreUnreachable'], was: false, lines: 1 }, 'a question not shown: an alert');
    // In the card: the list and a capture that fail.
    core.on('report_list', () => {
      throw 'the reports folder is gone';
    });
    await page.click('#report-refresh');
    await settle(page, core);
    assert.equal((await alert('#report-msg'))?.text, 'the reports folder is gone');
    core.on('report_capture', () => {
      throw 'the game was not started in debug mode';
    });
    await page.evaluate(() => document.getElementById('report-capture')!.click());
    await settle(page, core);
    for (const line of ['#report-msg', '#home-msg']) assert.equal((await alert(line))?.text, 'the game was not started in debug mode', line);
  });

  test('debug sessions: after a Delete by keyboard the focus goes to the session now in its place, with none left to Refresh', async () => {
    let sessions = coreRecord<ReportListing>('report-list').sessions.filter((r) => !r.live).slice(0, 2);
    assert.equal(sessions.length, 2);
    const core = new Core({ uiLang: 'en' });
    core.askAnswer = true;
    core.on('report_list', () => ({ sessions, unlisted: 0 }));
    core.on('report_delete', (a) => {
      sessions = sessions.filter((r) => r.id !== a.id);
      return null;
    });
    const page = await open(core, 'diagnostics');
    const focused = () => page.evaluate(() => {
      const e = document.activeElement as HTMLElement;
      return e.id ? `#${e.id}` : `${e.closest<HTMLElement>('li.session')?.dataset.id}/${e.textContent}`;
    });
    for (const next of [`${sessions[1].id}/Delete`, '#report-refresh']) {
      await page.evaluate(() => ([...document.querySelectorAll<HTMLButtonElement>('li.session .session-buttons button')]
        .find((b) => b.textContent === 'Delete')!).focus());
      await page.keyboard.press('Enter');
      await settle(page, core);
      assert.equal(await focused(), next);
    }
    assert.equal(await visible(page, 'report-none'), true);
  });

  test('debug sessions: Play in debug mode, the live session with its 2 s refresh and captures, its end', async () => {
    for (const [lang, d] of LANGS) {
      const live = { ...coreRecord<ReportInfo>('report-info'), captures: 0 };
      const core = new Core({ uiLang: lang });
      let running = false;
      let current: ReportInfo | null = null;
      core.on('get_status', () => status({ gameRunning: running }));
      core.on('report_info', () => current);
      core.on('report_list', () => ({ sessions: current ? [current] : [], unlisted: 0, older: 0 }));
      core.on('play', (args) => {
        running = true;
        current = args.diagnostic ? { ...live, live: true } : null;
        return args.diagnostic ? coreRecord('play-started-debug') : coreRecord('play-started');
      });
      const page = await open(core, 'diagnostics');
      assert.equal(await text(page, 'report-hint'), d['report.hintIdle']);
      assert.equal(await visible(page, 'report-play'), true);
      assert.equal(await visible(page, 'report-capture'), false);
      assert.equal(await pendingTimers(page), 0, 'no timer while idle');
      await page.click('#report-play');
      await settle(page, core);
      assert.deepEqual(core.calls.find((c) => c.cmd === 'play')!.args, { diagnostic: true });
      const started = coreRecord<{ report: string; backup: string | null }>('play-started-debug');
      assert.equal(started.backup, null, 'the saves were backed up by the Play before');
      assert.equal(await text(page, 'home-msg'), fill(d['home.startedDiag'], { dir: homeRelative(started.report) }) + ' ' + d['home.firstBootShort']);
      assert.equal(await text(page, 'report-hint'), d['report.hintLive']);
      assert.deepEqual([await visible(page, 'report-play'), await visible(page, 'report-capture'), await visible(page, 'hero-capture')], [false, true, true]);
      // Play went with the focus: the session's row took it (not the notes, where the next
      // key would type).
      assert.deepEqual(await page.evaluate(() => {
        const now = document.activeElement;
        return [now?.closest<HTMLElement>('#report-sessions > li')?.dataset.id ?? null, now?.textContent ?? null];
      }), [live.id, d['report.analyse']], `${lang}: Play gone, the session's row has the focus`);
      assert.equal(await text(page, 'report-state'), fill(d['report.state'], { id: live.id, captures: 0, passes: 0, size: '0 B' }));
      const liveRow = await page.evaluate(() => [...document.querySelectorAll('li.session .session-buttons button')].map((b) => [b.textContent, (b as HTMLButtonElement).disabled]));
      assert.deepEqual(liveRow, [[d['report.analyse'], false], [d['report.zip'], true], [d['report.open'], false]], 'live: no Delete, no .zip');
      assert.equal(await pendingTimers(page), 1, 'the live timer');

      // Every 2 s the session (and, on this tab, the list) again.
      const infos = count(core, 'report_info');
      const lists = count(core, 'report_list');
      current = { ...live, live: true, captures: 1, pending: true, bytes: 2048 };
      await advance(page, 2000);
      await settle(page, core);
      assert.deepEqual([count(core, 'report_info'), count(core, 'report_list')], [infos + 1, lists + 1]);
      assert.equal(await text(page, 'report-state'), fill(d['report.state'], { id: live.id, captures: 1, passes: 0, size: lang === 'en' ? '2.0 KB' : '2,0 KB' }) + d['report.pending']);

      core.on('report_capture', () => ({ ...current!, captures: 2 }));
      await page.evaluate(() => document.getElementById('hero-capture')!.click());
      await settle(page, core);
      assert.equal(await text(page, 'report-msg'), fill(d['report.captured'], { n: 2 }));
      assert.equal(await text(page, 'home-msg'), fill(d['report.captured'], { n: 2 }));
      core.on('report_capture', () => {
        throw 'the game was not started in debug mode';
      });
      await page.click('#report-capture');
      await settle(page, core);
      assert.equal(await text(page, 'report-msg'), 'the game was not started in debug mode');

      // The game ends: the timer stops; report-changed brings the list.
      running = false;
      current = { ...live, live: false, exit: 'code=0', debug: true };
      await emit(page, 'game-exit', 0);
      await settle(page, core);
      assert.equal(await pendingTimers(page), 0, 'no timer after the session');
      assert.equal(await text(page, 'report-hint'), d['report.hintIdle']);
      await emit(page, 'report-changed');
      await settle(page, core);
      assert.equal(await page.evaluate(() => document.querySelector('li.session .session-head .pill')!.textContent), d['report.ended']);

      // A normal Play (Home's button): the hint says it is not capturing.
      await page.evaluate(() => document.getElementById('play')!.click());
      await settle(page, core);
      assert.deepEqual(core.calls.filter((c) => c.cmd === 'play').at(-1)!.args, { diagnostic: false });
      assert.equal(await text(page, 'report-hint'), d['report.hintNotDiag']);
      assert.equal(await visible(page, 'report-play'), false);
    }
  });

  test('debug sessions: a session whose folder takes nothing says so on Home, in the page\'s language', async () => {
    const started = coreRecord<{ report: string; firstBoot: boolean; sessionError: { err: string; subject: string } }>('play-started-unwritable');
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang });
      let running = false;
      core.on('get_status', () => status({ gameRunning: running }));
      core.on('report_info', () => null);
      core.on('report_list', () => ({ sessions: [], unlisted: 0, older: 0 }));
      core.on('play', () => {
        running = true;
        return started;
      });
      const page = await open(core, 'diagnostics');
      await page.click('#report-play');
      await settle(page, core);
      assert.equal(await text(page, 'home-msg'),
        fill(d['home.startedDiag'], { dir: homeRelative(started.report) }) + (started.firstBoot ? ' ' + d['home.firstBootShort'] : '') + ' ' +
        fill(d['home.sessionUnwritable'], { path: started.sessionError.subject, e: started.sessionError.err }), lang);
    }
  });

  test('debug sessions: Play in debug mode waits for a usable build and for the job to end', async () => {
    const core = new Core({ uiLang: 'en' });
    core.on('get_status', () => status({ builds: coreRecord('builds-missing') }));
    let page = await open(core, 'diagnostics');
    assert.equal(await disabled(page, 'report-play'), true);
    const core2 = new Core({ uiLang: 'en' });
    let rebuilding = true;
    core2.on('get_status', () => status({ rebuildRunning: rebuilding }));
    page = await open(core2, 'diagnostics');
    assert.equal(await disabled(page, 'report-play'), true);
    rebuilding = false;
    await emit(page, 'rebuild-exit', 0);
    await settle(page, core2);
    assert.equal(await disabled(page, 'report-play'), false);
    await page.click('#report-issue');
    await settle(page, core2);
    assert.deepEqual(core2.calls.at(-1), { cmd: 'open_url', args: { link: 'issue' } });
  });

  test('a Play being prepared turns off Play online, Rebuild and Play in debug mode, saying why; a start refused as one being made is worded in the page\'s language', async () => {
    // Each button and the line beside it that says why it is off, readable without a pointer.
    const offs: [string, string, string][] = [['home', 'play-online', 'hero-off'], ['install', 'start', 'start-off'],
      ['diagnostics', 'report-play', 'report-play-off']];
    const look = async (page: Page, core: Core, view: string, id: string, line: string) => {
      if (view === 'home') {
        await page.click('button.nav[data-view="home"]');
        await settle(page, core);
      } else {
        await openTab(page, core, view);
      }
      return { off: await disabled(page, id), why: await page.getAttribute(`#${id}`, 'title'), line: await text(page, line) };
    };
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang, onlineId: 'Kest_01' });
      core.on('get_status', () => status({ onlineMenus: true }));
      const held = core.hold('play');
      const page = await open(core);
      await page.click('#play');
      await until(() => held.length === 1, 'the play call');
      await settle(page, core);
      for (const [view, id, line] of offs) {
        const why = d['home.playPreparing'];
        assert.deepEqual(await look(page, core, view, id, line), { off: true, why, line: why }, `${lang}: ${id} while the Play is prepared`);
      }

      held[0].err({ err: 'another launcher is starting the game: wait for it to start', kind: 'game-starting' });
      await settle(page, core);
      for (const [view, id, line] of offs)
        assert.deepEqual(await look(page, core, view, id, line), { off: false, why: id === 'play-online' ? d['online.playHint'] : '', line: '' },
          `${lang}: ${id} after it`);
      assert.equal(await text(page, 'home-msg'), d['fail.gameStarting'], lang);
    }
  });

  test('a shortcut\'s start-up Play while a game started elsewhere runs: the refusal in the page\'s language', async () => {
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang });
      core.on('get_status', () => status({ otherGameRunning: true }));
      core.on('take_play_request', () => true);
      core.on('play', () => {
        throw { err: 'the game is already running', kind: 'game-running' } satisfies Failure;
      });
      const page = await open(core);
      await until(() => core.names().includes('play'), 'the start-up Play');
      await settle(page, core);
      assert.equal(await text(page, 'home-msg'), d['fail.gameRunning'], lang);
      assert.equal(await text(page, 'run-state-text'), d['home.otherRunning'], lang);
    }
  });

  test('Home tells a Play another launcher prepares as starting, not as a running game', async () => {
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang });
      core.on('get_status', () => status({ otherGameStarting: true }));
      const page = await open(core);
      await settle(page, core);
      assert.equal(await text(page, 'run-state-text'), d['home.otherStarting'], lang);
      assert.equal(await text(page, 'play-label'), d['home.play'], lang);
    }
  });
});
