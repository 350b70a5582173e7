// The core's failure kinds against the page's words for them: every kind the core can
// send is worded in both languages, and the failures a Linux player meets read in the
// page's language, from the core's own failed answers.
import assert from 'node:assert/strict';
import test from 'node:test';
import { CoreFailure, failureText, kindWords, subjectNames } from '../../src/spine/failures';
import { fill, setLanguage } from '../../src/spine/i18n';
import { en } from '../../src/texts/en';
import { ptBR } from '../../src/texts/pt-BR';
import { coreRecord } from '../records';

interface Failure {
  err: string;
  kind?: string;
  subject?: string;
}

const failure = (f: Failure) => new CoreFailure(f.err, f.kind ?? 'other', f.subject ?? '');
const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]);

test('every kind the core can send has its words in both dictionaries, and the page words no other', () => {
  const kinds = coreRecord<string[]>('failure-kinds');
  assert.equal(kinds[0], 'other');
  assert.deepEqual(Object.keys(kindWords).sort(), kinds.slice(1).sort());
  for (const [kind, words] of Object.entries(kindWords)) {
    const keys = [words.key, ...Object.values(words.by ?? {})];
    for (const key of keys) {
      assert.ok(key in en && key in ptBR, `${kind}: ${key} is missing`);
      // A subject the words leave out would be lost; a placeholder they cannot fill shows empty.
      const allowed = new Set(['e', 'cur', ...subjectNames(words)]);
      for (const p of placeholders(en[key])) assert.ok(allowed.has(p), `${key}: {${p}}`);
      if (key === words.key)
        for (const name of subjectNames(words)) assert.ok(placeholders(en[key]).includes(name), `${key} names no {${name}}`);
    }
  }
});

test("the failures a Linux player meets read in the page's language, the cause's detail after where it helps", () => {
  const folder = failure(coreRecord<Failure>('reveal-no-folder'));
  const shaders = failure(coreRecord<Failure>('shader-clear-running'));
  const mount = failure(coreRecord<Failure>('mount-failed'));
  const tools = failure(coreRecord<Failure>('install-clt-missing'));
  const silent = failure(coreRecord<Failure>('tool-failed'));
  const gone = failure(coreRecord<Failure>('image-gone'));
  const other = failure(coreRecord<Failure>('wrong-disc-image'));
  const cut = failure(coreRecord<Failure>('image-cut'));
  const notAFolder = failure(coreRecord<Failure>('play-not-a-folder'));
  const noSuchFile = failure(coreRecord<Failure>('no-such-file'));
  const noSaves = failure(coreRecord<Failure>('saves-export-none'));
  const notZip = failure(coreRecord<Failure>('saves-import-not-zip'));
  for (const [lang, d] of [['pt-BR', ptBR], ['en', en]] as const) {
    setLanguage(lang);
    const cases: [string, CoreFailure, string][] = [
      ['reveal', folder, fill(d['fail.noFolder'], { path: folder.subject })],
      ['shader_cache_clear', shaders, d['fail.gameRunningShaders']],
      ['mount_image', mount, fill(d['fail.mountFailed'], { e: mount.message })],
      ['install_clt', tools, fill(d['fail.noTools'], { missing: 'g++/clang++, git' })],
      // A tool that said nothing is told by its name and code, in the page's words whole.
      ['mount_image', silent, fill(d['fail.mountToolFailed'], { name: 'udisksctl loop-setup', code: '3' })],
      ['eject_disc', silent, fill(d['fail.toolFailed'], { name: 'udisksctl loop-setup', code: '3' })],
      // A disc image gone, on Play as on the chooser, names the image in the page's words.
      ['play', gone, fill(d['fail.imageGone'], { path: gone.subject })],
      ['mount_image', gone, fill(d['fail.imageGone'], { path: gone.subject })],
      // An image that cannot be the disc, on Play as on the chooser: the image and what it
      // holds, in the page's words alone (no English of the core's after them).
      ['play', other, fill(d['fail.wrongDisc'], { path: other.subject.split('\0')[0], id: 'BLES00001' })],
      ['mount_image', cut, fill(d['fail.imageCut'], { path: cut.subject })],
      // What stands at a path, by the system's word for it: the path in the page's words
      // (the play folder that is a file, not the folder Play made in it).
      ['play', notAFolder, fill(d['fail.notAFolder'], { path: notAFolder.subject })],
      ['reveal', noSuchFile, fill(d['fail.noSuchFile'], { path: noSuchFile.subject })],
      ['saves_export_check', noSaves, d['saves.noneToExport']],
      ['saves_import_check', notZip, fill(d['saves.notAZip'], { path: notZip.subject })],
    ];
    for (const [command, error, want] of cases) {
      const shown = failureText(command, error);
      assert.equal(shown, want, `${lang} ${command}`);
      // The core's English sentence is not what the player reads, but as the detail of a
      // tool's refusal.
      if (error !== mount) assert.ok(!shown.includes(error.message), `${lang} ${command}: ${shown}`);
    }
  }
  setLanguage('en');
  assert.match(mount.message, /^udisksctl loop-setup: /);
  assert.match(folder.subject, /rpcs3\/dev_hdd0\/home\/00000001\/savedata$/);
  assert.match(notAFolder.subject, /\/a file\.txt$/);
});

test('a failure whose words take several values reads each in its place, in both languages', () => {
  const linked = failure(coreRecord<Failure>('report-linked-file'));
  const notJson = failure(coreRecord<Failure>('settings-not-json'));
  const steam = failure(coreRecord<Failure>('steam-unreadable'));
  for (const [lang, d] of [['pt-BR', ptBR], ['en', en]] as const) {
    setLanguage(lang);
    const cases: [string, CoreFailure, string][] = [
      ['report_capture', linked, fill(d['fail.linkedFile'], { path: linked.subject })],
      ['save_settings', notJson, fill(d['settings.notJson'], { path: notJson.subject.split('\0')[0], line: '3', column: '16' })],
      ['steam_add', steam, fill(d['steam.unreadable'], { account: '45', path: steam.subject.split('\0')[1] })],
    ];
    for (const [command, error, want] of cases) {
      const shown = failureText(command, error);
      assert.equal(shown, want, `${lang} ${command}`);
      assert.ok(!shown.includes('\0'), `${lang} ${command}: ${shown}`);
      if (lang === 'pt-BR') assert.ok(!shown.includes(error.message), `${command}: ${shown}`);
    }
  }
  setLanguage('en');
  assert.match(linked.subject, /\/reports\/20240301-120000\/captures\.txt$/);
  assert.match(notJson.subject, /\/launcher-target\.json\u0000/);
  assert.match(steam.subject, /^45\u0000.*\/userdata\/45\/config\/shortcuts\.vdf$/);
});
