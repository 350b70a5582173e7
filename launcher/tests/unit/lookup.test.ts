// The pure modules: the lookup, the shared texts (sizes, durations, paths) and the error
// codes the page shows as its own texts.
import assert from 'node:assert/strict';
import test from 'node:test';
import { CoreFailure, errorKind, errorText, failureText, installBlockerKey } from '../../src/spine/failures';
import { durationText, homeRelative, localDateText, numberText, sizeText } from '../../src/spine/format';
import { fill, pageLanguage, setLanguage, t } from '../../src/spine/i18n';

test('page language: exactly "en" is English, anything else Brazilian Portuguese', () => {
  const cases: [unknown, string][] = [['en', 'en'], ['EN', 'pt-BR'], ['en-US', 'pt-BR'], ['pt-BR', 'pt-BR'],
    ['', 'pt-BR'], [undefined, 'pt-BR'], [null, 'pt-BR'], [1, 'pt-BR']];
  for (const [value, want] of cases) assert.equal(pageLanguage(value), want, String(value));
});

test('lookup: the page language, else English, else the key; placeholders filled in one pass', () => {
  setLanguage('pt-BR');
  assert.equal(t('nav.home'), 'Início');
  assert.equal(t('prereq.name.xcode-clt'), 'Compilador C++ (g++ ou clang++) e git');
  assert.equal(t('no.such {n} {n}', { n: 2 }), 'no.such 2 2');
  setLanguage('en');
  assert.equal(t('nav.home'), 'Home');
  const cases: [object, string][] = [
    [{ code: 3 }, 'The game closed (code 3).'],
    [{ code: 0 }, 'The game closed (code 0).'],
    [{}, 'The game closed (code ).'],
    [{ code: null }, 'The game closed (code ).'],
    [{ code: '{code}' }, 'The game closed (code {code}).'],
  ];
  for (const [values, want] of cases) assert.equal(t('home.exited', values), want);
  assert.equal(fill('{a}{b}{a}', { a: '<x>', b: false }), '<x>false<x>');
  assert.equal(fill('{toString}', {}), '');
  // A fraction filled in is written in the page language's form; whole numbers as they are.
  const numbers: [string, unknown, string][] = [['en', 1.25, '1.25'], ['pt-BR', 1.25, '1,25'], ['pt-BR', 0.5, '0,5'],
    ['pt-BR', 1234567, '1234567'], ['pt-BR', -3, '-3'], ['pt-BR', '1.5', '1.5']];
  for (const [lang, n, want] of numbers) {
    setLanguage(lang);
    assert.equal(fill('{n}', { n }), want, `${lang} ${String(n)}`);
  }
});

test('size text, in the page language\'s number form', () => {
  setLanguage('en');
  const cases: [number, string][] = [[0, '0 B'], [500, '500 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
    [10240, '10 KB'], [524288, '512 KB'], [5.5 * 1048576, '5.5 MB'], [3 * 1073741824, '3.0 GB'],
    [5 * 1099511627776, '5120 GB'], [-5, '0 B']];
  for (const [bytes, want] of cases) assert.equal(sizeText(bytes), want, String(bytes));
  setLanguage('pt-BR');
  const pt: [number, string][] = [[5017, '4,9 KB'], [1536, '1,5 KB'], [10240, '10 KB'], [5 * 1099511627776, '5120 GB']];
  for (const [bytes, want] of pt) assert.equal(sizeText(bytes), want, String(bytes));
});

test('numbers in the page language\'s form, as few decimals as they need unless told', () => {
  const cases: [string, number, number | undefined, string][] = [['en', 1.5, undefined, '1.5'], ['pt-BR', 1.5, undefined, '1,5'],
    ['en', 0.5, undefined, '0.5'], ['pt-BR', 1, 2, '1,00'], ['en', 12345.678, 1, '12345.7'], ['pt-BR', 2, undefined, '2']];
  for (const [lang, n, digits, want] of cases) {
    setLanguage(lang);
    assert.equal(numberText(n, digits), want, `${lang} ${n}`);
  }
});

test('numbers written as Intl.NumberFormat writes them, without grouping: ties, negatives, tiny and huge ones', () => {
  const values = [0, -0, 1, 0.5, 2.5, 9.995, 0.045, 5e-324, 0.125, 0.005, 1.005, 1.995, 2.675, -0.001, -1.5, -2.345,
    0.1 + 0.2, 1 / 3, 99.999, 1234567.891, 1e-7, 123456789012345680000, 1e21, 2 ** 70 + 0.5, -1e22, Number.MAX_VALUE,
    NaN, Infinity, -Infinity];
  for (const lang of ['en', 'pt-BR'] as const) {
    setLanguage(lang);
    for (const digits of [undefined, 0, 1, 2, 3])
      for (const n of values) {
        const form = new Intl.NumberFormat(lang, { minimumFractionDigits: digits ?? 0, maximumFractionDigits: digits ?? 2, useGrouping: false });
        assert.equal(numberText(n, digits), form.format(n), `${lang} ${n} ${digits}`);
      }
  }
});

test('duration text', () => {
  const cases: [number | null | undefined, string][] = [[null, '-'], [undefined, '-'], [0, '0:00'], [9.4, '0:09'],
    [59.6, '1:00'], [61, '1:01'], [3599, '59:59'], [3600, '1:00:00'], [3725, '1:02:05'], [36000, '10:00:00']];
  for (const [secs, want] of cases) assert.equal(durationText(secs), want, String(secs));
});

test('date text: as toLocaleString writes it in each language, a date out of range too', () => {
  for (const lang of ['en', 'pt-BR'] as const)
    for (const secs of [0, 1714558500, 1714558500 + 13 * 3600 + 7, 4102444799, NaN, 1e16])
      assert.equal(localDateText(secs, lang), new Date(secs * 1000).toLocaleString(lang), `${lang} ${secs}`);
});

test('home-relative path', () => {
  const cases: [string, string][] = [
    ['/Users/ana/Library/x.log', '~/Library/x.log'], ['/Users/ana', '~'], ['/Users/', '/Users/'],
    ['/Usersx/ana/a', '/Usersx/ana/a'], ['/home/bo/play', '~/play'], ['/var/Users/ana/a', '/var/Users/ana/a'],
    ['relative/Users/ana', 'relative/Users/ana'], ['/Users/ana/Users/bo', '~/Users/bo'],
  ];
  for (const [path, want] of cases) assert.equal(homeRelative(path), want, path);
});

test('failures: the kind decides, with a command\'s own words where it has them; a text without a kind stays as it is', () => {
  const udisks =
    'mounting a disc image needs udisks2, which is not installed: install it (on Debian or Ubuntu: sudo apt install udisks2), or choose the disc folder instead';
  const busy = 'the update is already being installed';
  const coded = (code: string) => new CoreFailure(code, code);
  setLanguage('en');
  const cases: [string, string | CoreFailure, string][] = [
    ['play', coded('update-files'), "The update's patch_NN.bin files are in the play folder: the 01.00 EBOOT cannot run with them."],
    ['play', coded('no-disc'), t('block.discText')],
    ['play_online', coded('no-disc'), t('block.discText')],
    ['start_install', coded('no-disc'), 'First choose your Tolvarinde: Kestrune disc image (.iso, the US version ZQPL36052).'],
    ['play_online', coded('online-id'), t('online.needId')],
    ['play_online', coded('online-build'), t('online.updateReady')],
    ['start_install', coded('clt'), t('inst.clt')],
    ['install_clt', new CoreFailure('the developer tools are missing (git): …', 'clt', 'git'), t('fail.noTools', { missing: 'git' })],
    ['mount_image', new CoreFailure(udisks, 'no-udisks'), t('disc.udisksMissing')],
    ['mount_image', new CoreFailure('udisksctl mount: busy', 'mount-failed'), t('fail.mountFailed', { e: 'udisksctl mount: busy' })],
    ['open_url', coded('no-opener'), t('ui.noOpener')],
    ['reveal', coded('no-file-manager'), t('ui.noFileManager')],
    ['reveal', new CoreFailure('/x/y: no such folder', 'no-folder', '/x/y'), t('fail.noFolder', { path: '/x/y' })],
    ['steam_add', coded('steam-running'), t('steam.running')],
    ['steam_remove', coded('steam-running'), t('steam.running')],
    ['steam_add', 'no users', 'Steam: no users'],
    ['install_update', coded('blocked:game'), 'Close the game before updating the app.'],
    ['restart_app', coded('blocked:rebuild'), 'Wait for the rebuild to finish before updating the app.'],
    ['install_update', coded('blocked:dev'), t('update.blocked.dev')],
    ['restart_app', coded('blocked:platform'), 'Download it from the release page.'],
    ['install_update', new CoreFailure(busy, 'update-busy'), t('update.busy')],
    ['restart_app', new CoreFailure(busy, 'update-busy'), t('update.busy')],
    // A pull refused for the port's git settings names what to remove, in the page's words.
    ['pull_sources', new CoreFailure('/p: git is not run there: …', 'git-refused', 'core.fsmonitor'), t('update.gitRefused', { detail: 'core.fsmonitor' })],
    ['pull_sources', new CoreFailure('/p: git is not run there: …', 'git-elsewhere', '.git'), t('update.gitElsewhere', { detail: '.git' })],
    ['pull_sources', new CoreFailure('/p: git is not run there: …', 'git-unreadable', '.git/config'), t('update.gitUnreadable', { detail: '.git/config' })],
    ['pull_sources', new CoreFailure('/p: not a git checkout (it has no .git folder of its own), so git is not run there', 'not-a-checkout'), 'The port folder is not a git checkout.'],
    ['play', new CoreFailure('the start was stopped', 'start-stopped'), t('home.startStopped')],
    // Stopped once its image was mounted: the start says where the image stays mounted.
    ['play', new CoreFailure('the start was stopped after …', 'stopped-mounted', '/media/ana/ZQPL36052'),
      t('home.startStoppedMounted', { dir: '/media/ana/ZQPL36052' })],
    ['install_update', new CoreFailure('example.org: timed out', 'unreachable'), t('fail.unreachable', { e: 'example.org: timed out' })],
    // One kind, a command's own words: clearing the shader cache says what waits.
    ['shader_cache_clear', new CoreFailure('the game is running: close it before clearing the shader cache', 'game-running'), t('fail.gameRunningShaders')],
    ['saves_copy', new CoreFailure('the game is running: close it before changing saves', 'game-running'), t('fail.gameRunning')],
    // The kind, never the text: a kind worded on any command, a code without its kind a text.
    ['play', new CoreFailure(busy, 'update-busy'), t('update.busy')],
    ['play', new CoreFailure('the game is running', 'no-disc'), t('block.discText')],
    ['play', 'no-disc', 'no-disc'],
    ['install_update', 'blocked:game', 'blocked:game'],
    ['mount_image', udisks, udisks],
    ['play', new CoreFailure('the game is already running', 'other'), 'the game is already running'],
    ['play', new CoreFailure('x', 'blocked:moon'), 'x'],
    ['play', '<b>x</b>', '<b>x</b>'],
    ['toString', coded('no-disc'), t('block.discText')],
    ['mount_image', new CoreFailure('x', 'hasOwnProperty'), 'x'],
    ['constructor', new CoreFailure('x', 'constructor'), 'x'],
  ];
  for (const [command, error, want] of cases) assert.equal(failureText(command, error), want, `${command} ${String(error)}`);
  assert.equal(errorKind(new CoreFailure(busy, 'update-busy')), 'update-busy');
  assert.equal(errorKind(busy), 'other');
  assert.equal(installBlockerKey('dmg'), 'update.blocked.dmg');
  assert.equal(installBlockerKey('moon'), 'update.blocked.platform');
  assert.equal(errorText(new Error('boom')), 'boom');
  assert.equal(errorText(7), '7');
  assert.equal(errorText(new CoreFailure(busy, 'update-busy')), busy);
  assert.equal(String(new CoreFailure(busy, 'update-busy')), busy);
});
