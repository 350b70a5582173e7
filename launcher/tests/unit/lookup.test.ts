// The pure modules: the lookup, the shared texts (sizes, durations, paths) and the error
// codes the page shows as its own texts.
import assert from 'node:assert/strict';
import test from 'node:test';
import { CoreFailure, errorText, failureText, installBlockerKey } from '../../src/failures';
import { durationText, homeRelative, numberText, sizeText } from '../../src/format';
import { fill, pageLanguage, setLanguage, t } from '../../src/i18n';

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

test('duration text', () => {
  const cases: [number | null | undefined, string][] = [[null, '-'], [undefined, '-'], [0, '0:00'], [9.4, '0:09'],
    [59.6, '1:00'], [61, '1:01'], [3599, '59:59'], [3600, '1:00:00'], [3725, '1:02:05'], [36000, '10:00:00']];
  for (const [secs, want] of cases) assert.equal(durationText(secs), want, String(secs));
});

test('home-relative path', () => {
  const cases: [string, string][] = [
    ['/Users/ana/Library/x.log', '~/Library/x.log'], ['/Users/ana', '~'], ['/Users/', '/Users/'],
    ['/Usersx/ana/a', '/Usersx/ana/a'], ['/home/bo/play', '~/play'], ['/var/Users/ana/a', '/var/Users/ana/a'],
    ['relative/Users/ana', 'relative/Users/ana'], ['/Users/ana/Users/bo', '~/Users/bo'],
  ];
  for (const [path, want] of cases) assert.equal(homeRelative(path), want, path);
});

test('error codes and kinds: each command\'s codes and kinds become the page\'s texts, every other text stays', () => {
  const udisks =
    'mounting a disc image needs udisks2, which is not installed: install it (on Debian or Ubuntu: sudo apt install udisks2), or choose the disc folder instead';
  const busy = 'the update is already being installed';
  setLanguage('en');
  const cases: [string, string | CoreFailure, string][] = [
    ['play', 'update-files', "The update's patch_NN.bin files are in the play folder: the 01.00 EBOOT cannot run with them."],
    ['play', 'no-disc', t('block.discText')],
    ['play_online', 'no-disc', t('block.discText')],
    ['start_install', 'no-disc', 'First choose your Tolvarinde: Kestrune disc image (.iso, the US version ZQPL36052).'],
    ['play_online', 'online-id', t('online.needId')],
    ['play_online', 'online-build', t('online.updateReady')],
    ['start_install', 'clt', t('inst.clt')],
    // The page decides on the kind, never on the English sentence.
    ['mount_image', new CoreFailure(udisks, 'no-udisks'), t('disc.udisksMissing')],
    ['mount_image', new CoreFailure('needs udisks2', 'no-udisks'), t('disc.udisksMissing')],
    ['mount_image', udisks, udisks],
    ['mount_image', new CoreFailure(udisks, 'update-busy'), udisks],
    ['mount_image', 'udisksctl: No such file or directory', 'udisksctl: No such file or directory'],
    ['open_url', 'no-opener', t('ui.noOpener')],
    ['reveal', 'no-opener', t('ui.noOpener')],
    ['reveal', 'no-file-manager', t('ui.noFileManager')],
    ['open_url', 'no-file-manager', 'no-file-manager'],
    ['steam_add', 'steam-running', t('steam.running')],
    ['steam_remove', 'steam-running', t('steam.running')],
    ['steam_add', 'Steam: no users', 'Steam: Steam: no users'],
    ['install_update', 'blocked:game', 'Close the game before updating the app.'],
    ['restart_app', 'blocked:rebuild', 'Wait for the rebuild to finish before updating the app.'],
    ['install_update', 'blocked:dmg', t('update.blocked.dmg')],
    ['install_update', 'blocked:translocated', t('update.blocked.translocated')],
    ['install_update', 'blocked:dev', t('update.blocked.dev')],
    ['restart_app', 'blocked:platform', 'Download it from the release page.'],
    ['install_update', new CoreFailure(busy, 'update-busy'), t('update.busy')],
    ['restart_app', new CoreFailure(busy, 'update-busy'), t('update.busy')],
    ['install_update', busy, busy],
    ['play', new CoreFailure(busy, 'update-busy'), busy],
    // A kind whose name is also a code words nothing by itself; a code stays a text.
    ['play', new CoreFailure('the game is running', 'no-disc'), 'the game is running'],
    ['play', new CoreFailure('no-disc', 'no-disc'), t('block.discText')],
    // Anything else as it is.
    ['install_update', 'blocked:moon', 'blocked:moon'],
    ['install_update', 'blocked:game ', 'blocked:game '],
    ['install_update', 'blocked:', 'blocked:'],
    ['play', 'blocked:game', 'blocked:game'],
    ['play', 'online-id', 'online-id'],
    ['start_install', 'update-files', 'update-files'],
    ['play', 'the game is already running', 'the game is already running'],
    ['play', '<b>x</b>', '<b>x</b>'],
    ['play', 'constructor', 'constructor'],
    ['toString', 'no-disc', 'no-disc'],
    ['mount_image', new CoreFailure('x', 'hasOwnProperty'), 'x'],
  ];
  for (const [command, error, want] of cases) assert.equal(failureText(command, error), want, `${command} ${String(error)}`);
  assert.equal(installBlockerKey('dmg'), 'update.blocked.dmg');
  assert.equal(installBlockerKey('moon'), 'update.blocked.platform');
  assert.equal(errorText(new Error('boom')), 'boom');
  assert.equal(errorText(7), '7');
  assert.equal(errorText(new CoreFailure(busy, 'update-busy')), busy);
  assert.equal(String(new CoreFailure(busy, 'update-busy')), busy);
});
