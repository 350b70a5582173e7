// The two dictionaries: their shape, their agreement, and the texts that must be shown
// word for word.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import test from 'node:test';
import { CoreFailure, failureText, kindWords, subjectNames } from '../../src/spine/failures';
import { setLanguage, t } from '../../src/spine/i18n';
import { en } from '../../src/texts/en';
import { ptBR } from '../../src/texts/pt-BR';
import fixed from '../fixtures/fixed-texts.json';

// Families in dictionary order with their sizes.
const families: [string, number][] = [
  ['app', 1], ['nav', 6], ['ui', 12], ['settings', 175], ['page', 4], ['home', 56], ['online', 15], ['step', 10],
  ['inst', 52], ['block', 7], ['upd', 6], ['sec', 15], ['mods', 10], ['patches', 8], ['feature', 1], ['sc', 27],
  ['disc', 26], ['play', 1], ['saves', 60], ['controls', 62], ['act', 18], ['tab', 3], ['install', 14],
  ['prereq', 47], ['port', 17], ['run', 7], ['state', 5], ['update', 59], ['log', 11], ['report', 42], ['steam', 20],
  ['fail', 54],
];

// The keys whose text is the same in both languages: names, units and technical terms.
const sameInBoth = [
  'ui.experimental', 'settings.upscale', 'settings.presetNative', 'settings.aa', 'settings.gammaValue',
  'settings.mouse', 'settings.audioVolume', 'home.st.port', 'online.title', 'step.toolkit', 'sec.shaders',
  'patches.unlockFps', 'saves.title', 'saves.backups', 'controls.mouseCol', 'install.log', 'prereq.name.rpcs3',
  'prereq.name.builds', 'update.app', 'steam.failed', 'controls.key.Return', 'controls.key.Control', 'controls.key.Option',
  'controls.key.ForwardDelete', 'controls.key.Help', 'settings.gameOther',
];

const placeholderNames = [
  'n', 'dir', 'v', 'e', 'cur', 'size', 'id', 'name', 'log', 'min', 'free', 'path', 'code', 'missing', 'gb', 'img',
  'from', 'date', 'to', 'when', 'need', 'up', 'done', 'captures', 'passes', 'i', 'files', 'input', 'key', 'branch',
  'subject', 'commit', 'built', 'src', 'total', 'exit', 'errors', 'warnings', 'lines', 'avg', 'file', 'fields',
  'keys', 'detail', 'text', 'max', 'account', 'line', 'column', 'what', 'group', 'which', 'why',
];

const placeholders = (text: string) => [...new Set([...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]))].sort();

test('English has every key, by family in order; Portuguese the same keys, in the same order', () => {
  const keys = Object.keys(en);
  assert.equal(keys.length, 851);
  const runs: [string, number][] = [];
  for (const k of keys) {
    const fam = k.slice(0, k.indexOf('.'));
    if (runs.length && runs[runs.length - 1][0] === fam) runs[runs.length - 1][1]++;
    else runs.push([fam, 1]);
  }
  assert.deepEqual(runs, families);
  assert.deepEqual(Object.keys(ptBR), keys);
});

test('keys are a family, a dot and camelCase names, but where a name ends in a value of the core', () => {
  const valueNames = new Set(['prereq.name.xcode-clt', 'controls.mouse.Button4', 'controls.mouse.Button5',
    'controls.mouse.Button6', 'controls.mouse.Button7', 'controls.mouse.Button8', 'controls.mouse.WheelUp',
    'controls.mouse.WheelDown', 'controls.mouse.Left', 'controls.mouse.Right', 'controls.mouse.Middle']);
  const keyNames = /^controls\.key\.[A-Z][A-Za-z]+$/;
  for (const k of Object.keys(en)) {
    if (valueNames.has(k) || keyNames.test(k)) continue;
    assert.match(k, /^[a-z]+(\.[a-z][A-Za-z0-9]*){1,2}$/, k);
  }
});

test('every key uses the same placeholders in both languages, and only the known names', () => {
  const used = new Set<string>();
  for (const [k, text] of Object.entries(en)) {
    placeholders(text).forEach((p) => used.add(p));
    if (k in ptBR) assert.deepEqual(placeholders(ptBR[k]), placeholders(text), k);
  }
  assert.deepEqual([...used].sort(), [...placeholderNames].sort());
});

test('no text is empty or has stray blanks, but the ones appended to another text begin with one', () => {
  const leading = new Set(['home.backedUp', 'home.backupFailed', 'report.pending']);
  for (const dict of [en, ptBR])
    for (const [k, text] of Object.entries(dict)) {
      assert.ok(text.trim().length > 0, k);
      assert.equal(text.startsWith(' '), leading.has(k), `leading blank of ${k}`);
      assert.ok(!text.endsWith(' ') && !/ {2}/.test(text), `blanks in ${k}`);
    }
});

test('the fixed texts stand word for word', () => {
  for (const [k, text] of Object.entries(fixed.en)) assert.equal(en[k], text, k);
  for (const [k, text] of Object.entries(fixed['pt-BR'])) assert.equal(ptBR[k], text, k);
});

test('Portuguese repeats the English text only for the names and terms that stay as they are', () => {
  const same = Object.keys(ptBR).filter((k) => ptBR[k] === en[k]);
  assert.deepEqual(same.sort(), [...sameInBoth].sort());
});

test('the document is written in Brazilian Portuguese with keys of the dictionaries', () => {
  const html = readFileSync('index.html', 'utf8');
  const marked = [...html.matchAll(/data-i18n="([^"]+)"[^>]*>([^<]*)</g)];
  assert.ok(marked.length >= 20, `only ${marked.length} texts marked`);
  const unescape = (s: string) => s.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
  for (const [, key, text] of marked) {
    assert.ok(key in en, `unknown key ${key}`);
    assert.equal(unescape(text), ptBR[key], key);
  }
});

test('the launcher, the machine, the desktop and the keys are named in Linux words', () => {
  // States only a Mac copy of the launcher can be in, and the options only the Mac's game
  // has (index.html shows their rows on macOS alone).
  const macOnly = new Set(['settings.upscaleHint', 'settings.bindChangedHint', 'update.blocked.translocated',
    'prereq.msg.cltMissing', 'prereq.msg.depsBrew']);
  const macWords =
    /Mac|Finder|Dock|Xcode|macOS|Metal|Apple|Launchpad|caffeinate|Cmd|Command Line Tools|Library\/Application Support|System Settings|Ajustes do Sistema|\.app|Option\b|Homebrew|\.dylib|METAL|AirPods|play\.sh|TOL_DATA/;
  for (const dict of [en, ptBR])
    for (const [k, text] of Object.entries(dict))
      if (!macOnly.has(k)) assert.doesNotMatch(text, macWords, k);
  const html = readFileSync('index.html', 'utf8');
  for (const key of macOnly) {
    const at = html.indexOf(`data-i18n="${key}"`);
    if (at < 0) continue;
    const row = html.lastIndexOf('<div class="opt ', at);
    assert.match(html.slice(row, html.indexOf('>', row)), /class="opt hidden"[^>]*data-os="macos"/, `${key}'s row shows on Linux`);
  }
});

// Portuguese joins "de" and "em" with the article after them ("da pasta", "no port"): a text
// written whole or composed of two (a failure's words and the name the page words its
// subject by, a question and the side it names) never leaves them apart.
test('Portuguese texts, as composed, never leave "de a", "de o", "em a", "em o" apart', () => {
  const apart = /\b(de|em) (a|o|as|os|este|esta|esse|essa)\b/i;
  setLanguage('pt-BR');
  try {
    const texts = Object.entries(ptBR);
    for (const [kind, words] of Object.entries(kindWords)) {
      if (!words.named) continue;
      for (const key of Object.keys(ptBR).filter((k) => k.startsWith(`${words.named}.`))) {
        const name = key.slice(words.named.length + 1);
        const names = subjectNames(words);
        const at = words.namedOnly ? names.indexOf(words.namedOnly) : 0;
        const subject = names.length > 1 ? names.map((n, i) => (i === at ? name : '/x')).join('\0') : name;
        texts.push([`${kind} ${name}`, failureText('', new CoreFailure('x', kind, subject))]);
      }
    }
    for (const key of ['saves.copyAsk', 'saves.copyReplaceAsk'])
      texts.push([key, t(key, { name: 'ZQPL36052_SLOT1', to: t('saves.port') })]);
    for (const [what, text] of texts) assert.doesNotMatch(text, apart, what);
  } finally {
    setLanguage('en');
  }
});
