// The settings pages' tables: the image presets, the sliders with their output texts, the
// game-language list, the page defaults Reset writes and the rules that disable controls.
// No DOM: the page's tests import it directly.
import { numberText } from './format';
import { t, type Lang } from './i18n';
import type { Settings } from './records';

export type SettingsDraft = Partial<Settings>;

// --- Image presets: anisotropic filtering, anti-aliasing and sharpening together.

export type Preset = 'custom' | 'native' | 'balanced' | 'quality';

export const PRESETS: Readonly<Record<Exclude<Preset, 'custom'>, { aniso: number; aa: string; sharpen: number }>> = {
  native: { aniso: 0, aa: '', sharpen: 0 },
  balanced: { aniso: 4, aa: 'fxaa', sharpen: 0.2 },
  quality: { aniso: 16, aa: 'fxaa', sharpen: 0.35 },
};

// The first preset whose three values the settings hold (sharpening within 0.005), else custom.
export function presetOf(s: SettingsDraft): Preset {
  for (const [name, p] of Object.entries(PRESETS) as [Exclude<Preset, 'custom'>, (typeof PRESETS)['native']][])
    if (p.aniso === s.aniso && p.aa === s.aa && Math.abs(p.sharpen - Number(s.sharpen)) < 0.005) return name;
  return 'custom';
}

// --- Sliders: the key each one writes, its range and the text of its output.

type NumberKey = { [K in keyof Settings]: Settings[K] extends number ? K : never }[keyof Settings];

export interface Slider {
  id: string;
  key: NumberKey;
  min: number;
  max: number;
  step: number;
  text: (v: number) => string;
}

const percent = (v: number) => `${Math.round(v * 100)}%`;
const off = () => t('settings.off');

export const SLIDERS: readonly Slider[] = [
  { id: 'sharpen', key: 'sharpen', min: 0, max: 1, step: 0.05, text: (v) => (v > 0 ? percent(v) : off()) },
  { id: 'gamma', key: 'gamma', min: 0.7, max: 1.3, step: 0.01, text: (v) => numberText(v, 2) },
  { id: 'vibrance', key: 'vibrance', min: -1, max: 1, step: 0.05,
    text: (v) => (Math.abs(v) < 0.005 ? off() : `${v > 0 ? '+' : ''}${percent(v)}`) },
  { id: 'contrast', key: 'contrast', min: 0.5, max: 1.5, step: 0.05, text: (v) => (Math.abs(v - 1) < 0.005 ? off() : percent(v)) },
  { id: 'vignette', key: 'vignette', min: 0, max: 1, step: 0.05, text: (v) => (v > 0.005 ? percent(v) : off()) },
  { id: 'grain', key: 'grain', min: 0, max: 1, step: 0.05, text: (v) => (v > 0.005 ? percent(v) : off()) },
  { id: 'lut-strength', key: 'lutStrength', min: 0, max: 1, step: 0.05, text: percent },
  { id: 'audio-volume', key: 'audioVolume', min: 0, max: 100, step: 5, text: (v) => `${v}%` },
  { id: 'mouse-sens', key: 'mouseSens', min: 0.25, max: 4, step: 0.05, text: (v) => `${numberText(v, 2)}×` },
  { id: 'mouse-dz', key: 'mouseDeadzone', min: 0, max: 120, step: 1, text: (v) => String(Math.round(v)) },
  { id: 'rumble-strength', key: 'rumbleStrength', min: 0, max: 200, step: 10, text: (v) => `${v}%` },
];

// --- The console languages the game can be told, with their names in both page languages.

export const GAME_LANGUAGES: readonly [string, string, string][] = [
  ['en-us', 'English (US)', 'Inglês (EUA)'],
  ['en-gb', 'English (UK)', 'Inglês (Reino Unido)'],
  ['pt-br', 'Portuguese (Brazil)', 'Português (Brasil)'],
  ['pt-pt', 'Portuguese (Portugal)', 'Português (Portugal)'],
  ['es', 'Spanish', 'Espanhol'],
  ['fr', 'French', 'Francês'],
  ['de', 'German', 'Alemão'],
  ['it', 'Italian', 'Italiano'],
  ['nl', 'Dutch', 'Holandês'],
  ['ru', 'Russian', 'Russo'],
  ['pl', 'Polish', 'Polonês'],
  ['fi', 'Finnish', 'Finlandês'],
  ['sv', 'Swedish', 'Sueco'],
  ['da', 'Danish', 'Dinamarquês'],
  ['no', 'Norwegian', 'Norueguês'],
  ['tr', 'Turkish', 'Turco'],
  ['ja', 'Japanese', 'Japonês'],
  ['ko', 'Korean', 'Coreano'],
  ['zh-t', 'Chinese (traditional)', 'Chinês tradicional'],
  ['zh-s', 'Chinese (simplified)', 'Chinês simplificado'],
];

export function gameLanguageOptions(lang: Lang): [string, string][] {
  return [['', t('settings.langMac')], ...GAME_LANGUAGES.map(([code, en, pt]): [string, string] => [code, lang === 'en' ? en : pt])];
}

// A list of names from the core (screens, audio outputs) as options: the empty value with
// its own text first, then the names, then a stored name that is not among them.
export function namedOptions(names: readonly string[], stored: string, emptyKey: string): [string, string][] {
  const options: [string, string][] = [['', t(emptyKey)], ...names.map((n): [string, string] => [n, n])];
  if (stored !== '' && !names.includes(stored)) options.push([stored, t('settings.screenMissing', { name: stored })]);
  return options;
}

// --- Reset.

// Every option Reset puts back, each at the core's default. The port folder, the disc, the
// play folder, the page language, the backups kept, the online ID and voice chat stay.
export const PAGE_DEFAULTS: Readonly<SettingsDraft> = {
  autoMount: true, campaign: 'auto', gameLang: '', windowSize: '', windowMode: 'windowed', display: '', vsync: true,
  upscale: '', resScale: '', gameIcon: false, aa: '', sharpen: 0, aniso: 0, gammaOverride: false, gamma: 1,
  vibrance: 0, contrast: 1, vignette: 0, grain: 0, lutPath: '', lutStrength: 1, mods: [], modsDump: false,
  inputMode: 'both', mouse: true, mouseSens: 1, mouseInvertY: false, mouseInvertX: false, mouseDeadzone: 30,
  mouseCapture: true, mouseDirect: false, rumble: true, rumbleStrength: 100, adaptiveTriggers: true, padLight: '',
  padLightHit: true, gyro: 0, gyroAlways: false, audioVolume: 100, audioMute: false, audioDevice: '', unlockFps: false,
  menu60fps: false, fov: '', showFps: true, vertexCache: true, vertexCacheSplit: true, bindChangedOnly: true,
  shaderCache: true, shaderAsync: false, frameClockUs: 1000, keepAwake: true, video: true, ffmpegAvcodec: '',
  ffmpegAvutil: '', quietLog: true, extraEnv: '', rebuildSteps: [], jobs: 0, autoUpdateCheck: true,
};

// The settings after Reset.
export function resetSettings(current: SettingsDraft): SettingsDraft {
  return { ...current, ...structuredClone(PAGE_DEFAULTS) };
}

// --- Which controls a setting turns off.

export const DISABLED_WHEN: readonly [readonly string[], (s: SettingsDraft) => boolean][] = [
  [['gamma'], (s) => s.gammaOverride !== true],
  [['mouse-sens', 'mouse-invert', 'mouse-invert-x', 'mouse-dz', 'mouse-capture'], (s) => s.mouse !== true],
  [['rumble-strength'], (s) => s.rumble !== true],
  [['audio-volume'], (s) => s.audioMute === true],
  [['lut-strength', 'lut-clear'], (s) => !s.lutPath],
  [['vcache-split'], (s) => s.vertexCache !== true],
  [['ffmpeg-avcodec', 'ffmpeg-avutil', 'pick-avcodec', 'pick-avutil'], (s) => s.video !== true],
];
