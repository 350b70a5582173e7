// The settings pages' tables: presets, slider texts, the lists built from names, the
// game languages and what Reset writes and keeps.
import assert from 'node:assert/strict';
import test from 'node:test';
import { setLanguage } from '../../src/spine/i18n';
import { GAME_LANGUAGES, PAGE_DEFAULTS, SLIDERS, gameLanguageOptions, namedOptions, presetOf, resetSettings } from '../../src/spine/options';
import { coreRecord } from '../records';

test('presets: the first whose three values the settings hold, sharpening within 0.005', () => {
  const cases: [Record<string, unknown>, string][] = [
    [{ aniso: 0, aa: '', sharpen: 0 }, 'native'],
    [{ aniso: 4, aa: 'fxaa', sharpen: 0.2 }, 'balanced'],
    [{ aniso: 4, aa: 'fxaa', sharpen: 0.2049 }, 'balanced'],
    [{ aniso: 4, aa: 'fxaa', sharpen: 0.25 }, 'custom'],
    [{ aniso: 4, aa: 'fxaa', sharpen: 0.2051 }, 'custom'],
    [{ aniso: 16, aa: 'fxaa', sharpen: 0.35 }, 'quality'],
    [{ aniso: 16, aa: 'smaa', sharpen: 0.35 }, 'custom'],
    [{ aniso: 8, aa: '', sharpen: 0 }, 'custom'],
    [{}, 'custom'],
  ];
  for (const [s, want] of cases) assert.equal(presetOf(s), want, JSON.stringify(s));
});

test('slider outputs, in both languages', () => {
  const cases: [string, number, string, string][] = [
    ['sharpen', 0, 'Off', 'Desligado'], ['sharpen', 0.35, '35%', '35%'],
    ['gamma', 1, '1.00', '1,00'], ['gamma', 0.7, '0.70', '0,70'],
    ['vibrance', 0.004, 'Off', 'Desligado'], ['vibrance', -0.004, 'Off', 'Desligado'], ['vibrance', 0.3, '+30%', '+30%'],
    ['vibrance', -0.55, '-55%', '-55%'],
    ['contrast', 1, 'Off', 'Desligado'], ['contrast', 1.004, 'Off', 'Desligado'], ['contrast', 0.75, '75%', '75%'],
    ['contrast', 1.5, '150%', '150%'],
    ['vignette', 0.005, 'Off', 'Desligado'], ['vignette', 0.05, '5%', '5%'], ['grain', 1, '100%', '100%'],
    ['lut-strength', 0, '0%', '0%'], ['lut-strength', 0.65, '65%', '65%'],
    ['mouse-sens', 1, '1.00×', '1,00×'], ['mouse-sens', 0.25, '0.25×', '0,25×'],
    ['mouse-dz', 30, '30', '30'], ['rumble-strength', 150, '150%', '150%'], ['audio-volume', 35, '35%', '35%'],
  ];
  for (const [lang, col] of [['en', 2], ['pt-BR', 3]] as const) {
    setLanguage(lang);
    for (const c of cases) {
      const s = SLIDERS.find((x) => x.id === c[0])!;
      assert.equal(s.text(c[1]), c[col], `${lang} ${c[0]} ${c[1]}`);
    }
  }
  // Every slider writes a number key of the settings.
  const settings = coreRecord<Record<string, unknown>>('settings');
  for (const s of SLIDERS) assert.equal(typeof settings[s.key], 'number', s.key);
});

test('screens and audio outputs: the default first, then the names, then a stored one not connected', () => {
  setLanguage('en');
  assert.deepEqual(namedOptions(['DP-1', 'HDMI-1'], 'OLD-1', 'settings.screenMain'), [
    ['', 'Main screen (default)'], ['DP-1', 'DP-1'], ['HDMI-1', 'HDMI-1'], ['OLD-1', 'OLD-1 (not connected)'],
  ]);
  assert.deepEqual(namedOptions(['Speakers'], 'Speakers', 'settings.audioDeviceDefault'), [
    ['', "The system's default output"], ['Speakers', 'Speakers'],
  ]);
  assert.deepEqual(namedOptions([], '', 'settings.screenMain'), [['', 'Main screen (default)']]);
});

test('game languages: twenty codes after the system\'s own, named in the page language', () => {
  assert.equal(GAME_LANGUAGES.length, 20);
  setLanguage('en');
  const en = gameLanguageOptions('en');
  setLanguage('pt-BR');
  const pt = gameLanguageOptions('pt-BR');
  assert.deepEqual(en[0], ['', 'Same as this computer']);
  assert.deepEqual(en.slice(1, 4), [['en-us', 'English (US)'], ['en-gb', 'English (UK)'], ['pt-br', 'Portuguese (Brazil)']]);
  assert.deepEqual(pt.at(-1), ['zh-s', 'Chinês simplificado']);
  assert.deepEqual(en.map((o) => o[0]), pt.map((o) => o[0]));
});

test('Reset writes the core\'s defaults for sixty keys and keeps the other eight', () => {
  const defaults = coreRecord<Record<string, unknown>>('settings');
  const kept = ['uiLang', 'portDir', 'discPath', 'discImage', 'playDir', 'onlineId', 'voiceChat', 'saveBackupsKeep'];
  assert.equal(Object.keys(PAGE_DEFAULTS).length, 60);
  for (const [key, value] of Object.entries(PAGE_DEFAULTS)) assert.deepEqual(value, defaults[key], key);
  assert.deepEqual(Object.keys(defaults).filter((k) => !(k in PAGE_DEFAULTS)), kept);

  const mine: Record<string, unknown> = {
    ...defaults, uiLang: 'en', portDir: '/p', discPath: '/d', discImage: '/d.iso', playDir: '/play', saveBackupsKeep: 3,
    onlineId: 'Kest_01', voiceChat: true, vsync: false, gamma: 1.2, mods: ['HD signs'], rebuildSteps: ['lift'], jobs: 4,
    extraEnv: 'A=1', autoUpdateCheck: false,
  };
  const after = resetSettings(mine) as Record<string, unknown>;
  assert.deepEqual(Object.keys(after), Object.keys(defaults), 'every key, in order');
  for (const key of Object.keys(defaults)) assert.deepEqual(after[key], kept.includes(key) ? mine[key] : defaults[key], key);
  (after.mods as string[]).push('x');
  assert.deepEqual(PAGE_DEFAULTS.mods, [], 'the defaults are not shared with the result');
});
