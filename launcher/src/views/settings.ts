// The settings pages: every control of Graphics, Performance, Game and Controls and of the
// Environment tab bound to its key, the image preset, the file and folder pickers, the
// rules that disable controls, the screen and audio-output lists, the Finder-icon row and
// Reset. Every change ends with the autosave; the launch preview follows each save.
import { refusalLine, saveLast } from '../spine/autosave';
import { confirmed, invoke, picked, type OpenOptions } from '../spine/bridge';
import {
  addRefresher,
  bindSelect,
  bindSlider,
  bindSwitch,
  bindPath,
  bindText,
  campaignOptions,
  fillOptions,
  onRefresh,
  optionList,
  updateSettings,
  windowSizeOptions,
} from '../spine/controls';
import { drawHome } from './home';
import { byId, sayFailure, setText, shown } from '../spine/dom';
import { errorText, failureText } from '../spine/failures';
import { homeRelative } from '../spine/format';
import { language, t } from '../spine/i18n';
import { reveal } from '../spine/openers';
import {
  DISABLED_WHEN,
  PAGE_DEFAULTS,
  PRESETS,
  SLIDERS,
  gameLanguageOptions,
  namedOptions,
  presetOf,
  resetSettings,
  type Preset,
} from '../spine/options';
import { page } from '../spine/shell';
import { refreshStatus } from '../spine/status';

// --- The preset select and the enabled-state rules, after every refresh and slider move.

function showPreset(): void {
  const el = byId<HTMLSelectElement>('preset');
  if (el) el.value = presetOf(page.settings);
}

function applyEnabled(): void {
  for (const [ids, off] of DISABLED_WHEN) {
    const disabled = off(page.settings);
    for (const id of ids) {
      const el = byId<HTMLInputElement | HTMLButtonElement | HTMLSelectElement>(id);
      if (el) el.disabled = disabled;
    }
  }
}

function choosePreset(): void {
  const name = byId<HTMLSelectElement>('preset')?.value as Preset | undefined;
  if (!name || name === 'custom') return;
  updateSettings(PRESETS[name]);
}

// --- The screen and audio-output lists: the names the core gave last, rebuilt at every
// language switch; a stored name that is not connected stays selectable.

const outputs = { screens: [] as string[], audio: [] as string[], audioWhy: null as unknown };

function fillNamed(id: string, names: string[], stored: string, emptyKey: string): void {
  const el = byId<HTMLSelectElement>(id);
  if (!el) return;
  fillOptions(el, namedOptions(names, stored, emptyKey));
  el.value = stored;
}

export function drawOutputs(): void {
  fillNamed('display', outputs.screens, page.settings.display ?? '', 'settings.screenMain');
  fillNamed('audio-device', outputs.audio, page.settings.audioDevice ?? '', 'settings.audioDeviceDefault');
  // A list the sound server could not give says so: the picker holds the default alone.
  const why = byId('audio-device-msg');
  if (why) {
    why.textContent = outputs.audioWhy === null ? '' : failureText('list_audio_outputs', outputs.audioWhy);
    shown(why, outputs.audioWhy !== null);
  }
}

// The names the core listed; with the failure when it could not list them.
async function listNames(cmd: string): Promise<{ names: string[]; why: unknown }> {
  try {
    const names = await invoke<unknown>(cmd);
    return { names: Array.isArray(names) ? names.filter((n): n is string => typeof n === 'string') : [], why: null };
  } catch (e) {
    return { names: [], why: e };
  }
}

// Entering Graphics: the screens connected now.
export async function listScreens(): Promise<void> {
  outputs.screens = (await listNames('list_screens')).names;
  drawOutputs();
}

// Entering Game: the audio outputs there are now.
export async function listAudioOutputs(): Promise<void> {
  ({ names: outputs.audio, why: outputs.audioWhy } = await listNames('list_audio_outputs'));
  drawOutputs();
}

// --- Pickers.

const pickLines = { lutPath: 'lut-msg', ffmpegAvcodec: 'avcodec-msg', ffmpegAvutil: 'avutil-msg', playDir: 'play-msg' } as const;

async function pick(key: keyof typeof pickLines, options: OpenOptions, after?: () => void) {
  const path = await picked(options, pickLines[key]);
  if (!path) return;
  updateSettings({ [key]: path }, after);
}

// The FFmpeg library pickers: the system's shared libraries, in the folder the core names
// (Homebrew's on macOS; on Linux the distribution's for this machine, whose names end in
// .so or .so.<version>).
function library(title: string): OpenOptions {
  const s = page.status;
  const extensions = s?.os === 'linux' ? ['so', 'so.*'] : ['dylib'];
  return { title, defaultPath: s?.libraryDir || undefined, filters: [{ name: t('settings.sharedLibraries'), extensions }] };
}

// --- The Finder-icon row under the Dock-icon switch.

let finderMessage: string | null = null;

export function drawFinderIcon(): void {
  const s = page.status;
  const row = byId('finder-icon-row');
  // Only macOS puts a picture of one's own on an app's file.
  if (row) shown(row, s?.os === 'macos' && !!s.appBundle && (!!s.icon || s.finderIcon));
  setText('finder-icon', t(s?.finderIcon ? 'settings.finderIconUnset' : 'settings.finderIconSet'));
  setText('finder-icon-msg', finderMessage ?? t('settings.finderIconHint'));
}

async function toggleFinderIcon(): Promise<void> {
  const s = page.status;
  const button = byId<HTMLButtonElement>('finder-icon');
  if (!s || !button) return;
  button.disabled = true;
  try {
    s.finderIcon = await invoke<boolean>('finder_icon', { set: !s.finderIcon });
    finderMessage = t('settings.finderIconDone');
  } catch (e) {
    finderMessage = t('settings.finderIconFailed', { e: errorText(e) });
  }
  button.disabled = false;
  drawFinderIcon();
}

// --- Reset: every option back to its default, saved in its turn after the saves asked
// for before it (and no autosave after it), then the page starts again. A failed save
// leaves the page as it is and shows why.

async function reset(): Promise<void> {
  const yes = await confirmed(t('settings.resetAsk'), { title: t('settings.reset'), kind: 'warning', okLabel: t('settings.reset'), destructive: true }, 'reset-msg');
  if (!yes) return;
  setText('reset-msg', '');
  try {
    // Only the keys Reset writes: the kept ones stay as the file holds them now.
    await saveLast(() => invoke('save_settings', { settings: resetSettings(page.settings), changed: Object.keys(PAGE_DEFAULTS) }));
  } catch (e) {
    sayFailure('reset-msg', () => errorText(e));
    return;
  }
  location.reload();
}

// --- Binding every control.

export function setUpSettings(): void {
  // Graphics.
  bindSelect('window-mode', 'windowMode');
  optionList('window-size', windowSizeOptions);
  bindSelect('window-size', 'windowSize');
  bindSelect('display', 'display');
  bindSwitch('vsync', 'vsync');
  bindSwitch('game-icon', 'gameIcon', refreshStatus);
  bindSelect('res-scale', 'resScale');
  bindSelect('upscale', 'upscale');
  bindSelect('aa', 'aa');
  bindSelect('aniso', 'aniso', undefined, true);
  bindSwitch('gamma-on', 'gammaOverride');
  for (const s of SLIDERS) bindSlider(s);
  addRefresher(() => setText('lut-file', page.settings.lutPath ? homeRelative(page.settings.lutPath) : t('settings.lutNone')));
  // Performance.
  bindSwitch('vcache', 'vertexCache');
  bindSwitch('vcache-split', 'vertexCacheSplit');
  bindSwitch('bind-changed', 'bindChangedOnly');
  bindSwitch('shader-cache', 'shaderCache');
  bindSwitch('shader-async', 'shaderAsync');
  bindSelect('frame-clock', 'frameClockUs', undefined, true);
  bindSwitch('show-fps', 'showFps');
  bindSwitch('keep-awake', 'keepAwake');
  bindSelect('fov', 'fov');
  // One switch for both 60 fps patches: on when either is.
  const fps = byId<HTMLInputElement>('unlock-fps');
  if (fps) {
    addRefresher(() => {
      fps.checked = page.settings.unlockFps === true || page.settings.menu60fps === true;
    });
    fps.addEventListener('change', () => updateSettings({ unlockFps: fps.checked, menu60fps: fps.checked }));
  }
  // Game.
  optionList('campaign', campaignOptions);
  bindSelect('campaign', 'campaign', drawHome);
  optionList('game-lang', () => gameLanguageOptions(language()));
  bindSelect('game-lang', 'gameLang');
  bindSwitch('video', 'video');
  bindPath('ffmpeg-avcodec', 'ffmpegAvcodec');
  bindPath('ffmpeg-avutil', 'ffmpegAvutil');
  bindSwitch('audio-mute', 'audioMute');
  bindSelect('audio-device', 'audioDevice');
  bindPath('play-dir', 'playDir', refreshStatus);
  // Controls.
  bindSelect('input-mode', 'inputMode');
  bindSwitch('mouse-on', 'mouse');
  bindSwitch('mouse-invert', 'mouseInvertY');
  bindSwitch('mouse-invert-x', 'mouseInvertX');
  bindSwitch('mouse-capture', 'mouseCapture');
  bindSwitch('mouse-direct', 'mouseDirect');
  bindSwitch('rumble-on', 'rumble');
  bindSwitch('adaptive-on', 'adaptiveTriggers');
  bindSelect('pad-light', 'padLight');
  bindSwitch('pad-light-hit', 'padLightHit');
  bindSelect('gyro', 'gyro', undefined, true);
  bindSwitch('gyro-always', 'gyroAlways');
  // Advanced: the environment tab and the updates tab's switch.
  bindText('extra-env', 'extraEnv', undefined, true);
  bindSwitch('quiet-log', 'quietLog');
  bindSwitch('update-auto', 'autoUpdateCheck');

  onRefresh(applyEnabled);
  onRefresh(showPreset);
  byId('preset')?.addEventListener('change', choosePreset);
  byId('lut-pick')?.addEventListener('click', () =>
    void pick('lutPath', { title: t('settings.lut'), filters: [{ name: 'PNG', extensions: ['png'] }] }));
  byId('lut-clear')?.addEventListener('click', () => updateSettings({ lutPath: '' }));
  byId('pick-avcodec')?.addEventListener('click', () => void pick('ffmpegAvcodec', library('libavcodec')));
  byId('pick-avutil')?.addEventListener('click', () => void pick('ffmpegAvutil', library('libavutil')));
  byId('pick-play-dir')?.addEventListener('click', () =>
    void pick('playDir', { directory: true, defaultPath: page.status?.playDir }, refreshStatus));
  byId('open-play-dir')?.addEventListener('click', () => {
    const dir = page.status?.playDir;
    if (dir) void reveal(dir, 'play-msg');
  });
  // A typed path the core refuses is named at its field.
  refusalLine('playDir', 'play-msg', () => t('sec.play'));
  refusalLine('ffmpegAvcodec', 'avcodec-msg', () => 'libavcodec');
  refusalLine('ffmpegAvutil', 'avutil-msg', () => 'libavutil');
  refusalLine('lutPath', 'lut-msg', () => t('settings.lut'));
  refusalLine('extraEnv', 'extra-env-msg', () => t('settings.extraEnv'));
  byId('finder-icon')?.addEventListener('click', () => void toggleFinderIcon());
  byId('reset')?.addEventListener('click', () => void reset());
}
