// The settings pages in headless Chromium against the stand-in core: every key of
// launcher.json reached through a control and saved, the sliders and their outputs, the
// presets, the rules that disable controls, the screen and audio-output lists, the pickers,
// the text fields, the Finder-icon row, the shader cache line and Reset.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { homeRelative } from '../../src/spine/format';
import { en } from '../../src/texts/en';
import { ptBR } from '../../src/texts/pt-BR';
import { coreRecord, record } from '../records';
import { fill, session } from './session';
import { advance, Core, type Failure, settle, started, text, until } from './standin';

type Dict = Readonly<Record<string, string>>;
type Settings = Record<string, unknown>;
const LANGS: [string, Dict][] = [['en', en], ['pt-BR', ptBR]];
const status = (over: Record<string, unknown> = {}) => ({ ...record<Record<string, unknown>>('status'), ...over });
const defaults = () => coreRecord<Settings>('settings');
const saved = (core: Core) => core.calls.filter((c) => c.cmd === 'save_settings').map((c) => c.args.settings as Settings);

// Changes a control the way a person does: a switch clicked, a select chosen, a slider
// moved, a text field typed in and left.
const ui = {
  click: (id: string) => (p: Page) => p.evaluate((i) => document.getElementById(i)!.click(), id),
  choose: (id: string, value: string) => (p: Page) =>
    p.evaluate(([i, v]) => {
      const el = document.getElementById(i) as HTMLSelectElement;
      if (![...el.options].some((o) => o.value === v)) throw new Error(`${i} has no option ${v}`);
      el.value = v;
      el.dispatchEvent(new Event('change'));
    }, [id, value] as const),
  slide: (id: string, value: number) => (p: Page) =>
    p.evaluate(([i, v]) => {
      const el = document.getElementById(i) as HTMLInputElement;
      el.value = String(v);
      el.dispatchEvent(new Event('input'));
    }, [id, value] as const),
  type: (id: string, value: string) => (p: Page) =>
    p.evaluate(([i, v]) => {
      const el = document.getElementById(i) as HTMLInputElement;
      el.value = v;
      el.dispatchEvent(new Event('input'));
      el.dispatchEvent(new Event('change'));
    }, [id, value] as const),
  view: (view: string, tab?: string) => async (p: Page) => {
    await p.click(`button.nav[data-view="${view}"]`);
    if (tab) await p.click(`button.tab[data-tab="${tab}"]`);
  },
};

describe('the settings pages against a stand-in core', () => {
  const pages = session();
  async function open(core: Core): Promise<Page> {
    const page = await pages.open(core);
    await settle(page, core);
    return page;
  }
  function outputs(core: Core): Core {
    return core.on('list_screens', () => coreRecord('screens')).on('list_audio_outputs', () => coreRecord('audio-outputs'));
  }
  async function save(page: Page, core: Core): Promise<Settings> {
    await settle(page, core);
    await advance(page, 250);
    await settle(page, core);
    return saved(core).at(-1)!;
  }

  test('every key of launcher.json is reached through a control and saved', async () => {
    const disc = coreRecord<{ root: string }>('disc-ours');
    const core = outputs(new Core({ uiLang: 'en' }));
    const page = await open(core);
    const firstPack = coreRecord<{ packs: { name: string }[] }>('mods').packs[0].name;
    const steps: [string[], (p: Page) => Promise<unknown>, unknown[]][] = [
      [[], ui.view('graphics'), []],
      [['windowMode'], ui.choose('window-mode', 'borderless'), ['borderless']],
      [['windowSize'], ui.choose('window-size', '1920x1080'), ['1920x1080']],
      [['display'], ui.choose('display', 'HDMI-1'), ['HDMI-1']],
      [['vsync'], ui.click('vsync'), [false]],
      [['gameIcon'], ui.click('game-icon'), [true]],
      [['resScale'], ui.choose('res-scale', '2'), ['2']],
      [['upscale'], ui.choose('upscale', 'metalfx'), ['metalfx']],
      [['aa'], ui.choose('aa', 'smaa'), ['smaa']],
      [['sharpen'], ui.slide('sharpen', 0.5), [0.5]],
      [['aniso'], ui.choose('aniso', '8'), [8]],
      [['gammaOverride'], ui.click('gamma-on'), [true]],
      [['gamma'], ui.slide('gamma', 0.9), [0.9]],
      [['vibrance'], ui.slide('vibrance', -0.25), [-0.25]],
      [['contrast'], ui.slide('contrast', 1.25), [1.25]],
      [['vignette'], ui.slide('vignette', 0.3), [0.3]],
      [['grain'], ui.slide('grain', 0.2), [0.2]],
      [['lutPath'], ui.click('lut-pick'), ['/home/player/luts/warm.png']],
      [['lutStrength'], ui.slide('lut-strength', 0.5), [0.5]],
      [['vertexCacheSplit'], ui.click('vcache-split'), [false]],
      [['vertexCache'], ui.click('vcache'), [false]],
      [['bindChangedOnly'], ui.click('bind-changed'), [false]],
      [['shaderCache'], ui.click('shader-cache'), [false]],
      [['shaderAsync'], ui.click('shader-async'), [true]],
      [['frameClockUs'], ui.choose('frame-clock', '4000'), [4000]],
      [['showFps'], ui.click('show-fps'), [false]],
      [['keepAwake'], ui.click('keep-awake'), [false]],
      [['unlockFps', 'menu60fps'], ui.click('unlock-fps'), [true, true]],
      [['fov'], ui.choose('fov', '0.7'), ['0.7']],
      [[], ui.view('graphics'), []],
      [['mods'], (p) => p.evaluate(() => (document.querySelector('#mods-list input[type="checkbox"]') as HTMLElement).click()), [[firstPack]]],
      [['modsDump'], ui.click('mods-dump'), [true]],
      [[], ui.view('game'), []],
      [['discPath'], ui.click('disc-folder'), ['/home/player/discs/folder']],
      // The core stores a mounted image itself; the next save of the page keeps it.
      [['discImage', 'discPath', 'autoMount'], async (p) => {
        await ui.click('disc-mount')(p);
        await settle(p, core);
        await ui.click('auto-mount')(p);
      }, ['/home/player/discs/k.iso', disc.root, false]],
      [['campaign'], ui.choose('campaign', '100'), ['100']],
      [['gameLang'], ui.choose('game-lang', 'ja'), ['ja']],
      [['ffmpegAvcodec'], ui.click('pick-avcodec'), ['/opt/ffmpeg/libavcodec.dylib']],
      [['ffmpegAvutil'], ui.type('ffmpeg-avutil', '  /opt/ffmpeg/libavutil.dylib '), ['/opt/ffmpeg/libavutil.dylib']],
      [['video'], ui.click('video'), [false]],
      [['audioVolume'], ui.slide('audio-volume', 55), [55]],
      [['audioMute'], ui.click('audio-mute'), [true]],
      [['audioDevice'], ui.choose('audio-device', 'USB Headset'), ['USB Headset']],
      [['playDir'], ui.type('play-dir', '/home/player/play2'), ['/home/player/play2']],
      [['saveBackupsKeep'], ui.type('saves-keep', '3'), [3]],
      [[], ui.view('controls'), []],
      [['inputMode'], ui.choose('input-mode', 'controller'), ['controller']],
      [['mouseSens'], ui.slide('mouse-sens', 2), [2]],
      [['mouseInvertY'], ui.click('mouse-invert'), [true]],
      [['mouseInvertX'], ui.click('mouse-invert-x'), [true]],
      [['mouseDeadzone'], ui.slide('mouse-dz', 60), [60]],
      [['mouseCapture'], ui.click('mouse-capture'), [false]],
      [['mouseDirect'], ui.click('mouse-direct'), [true]],
      [['mouse'], ui.click('mouse-on'), [false]],
      [['rumbleStrength'], ui.slide('rumble-strength', 150), [150]],
      [['rumble'], ui.click('rumble-on'), [false]],
      [['adaptiveTriggers'], ui.click('adaptive-on'), [false]],
      [['padLight'], ui.choose('pad-light', 'ff0000'), ['ff0000']],
      [['padLightHit'], ui.click('pad-light-hit'), [false]],
      [['gyro'], ui.choose('gyro', '100'), [100]],
      [['gyroAlways'], ui.click('gyro-always'), [true]],
      [[], ui.view('home'), []],
      [['onlineId'], ui.type('online-id', 'Kest_01'), ['Kest_01']],
      [['voiceChat'], ui.click('online-voice'), [true]],
      [[], ui.view('advanced', 'install'), []],
      [['portDir'], ui.type('port-dir', '/home/player/other-checkout'), ['/home/player/other-checkout']],
      [['rebuildSteps'], (p) => p.evaluate(() => (document.querySelector('#steps-pick input[value="lift"]') as HTMLElement).click()),
        [['toolkit', 'decrypt', 'analyse', 'spu', 'build']]],
      [['jobs'], ui.type('jobs', '8'), [8]],
      [[], ui.view('advanced', 'updates'), []],
      [['autoUpdateCheck'], ui.click('update-auto'), [false]],
      [[], ui.view('advanced', 'env'), []],
      [['quietLog'], ui.click('quiet-log'), [false]],
      [['extraEnv'], ui.type('extra-env', 'STANDIN_GAME_EXIT=3\n'), ['STANDIN_GAME_EXIT=3']],
      [['uiLang'], ui.choose('ui-lang', 'pt-BR'), ['pt-BR']],
    ];
    const reached = new Set<string>();
    for (const [keys, act, want] of steps) {
      core.dialogAnswer = keys[0] === 'discPath' ? '/home/player/discs/folder' : keys[0] === 'discImage' ? '/home/player/discs/k.iso'
        : keys[0] === 'lutPath' ? '/home/player/luts/warm.png' : keys[0] === 'ffmpegAvcodec' ? '/opt/ffmpeg/libavcodec.dylib' : null;
      await act(page);
      if (keys.length === 0) {
        await settle(page, core);
        continue;
      }
      const last = await save(page, core);
      keys.forEach((key, i) => {
        assert.deepEqual(last[key], want[i], key);
        assert.notDeepEqual(want[i], { ...defaults(), uiLang: 'en' }[key], `${key}: a change from how the page started`);
        reached.add(key);
      });
    }
    assert.deepEqual([...reached].sort(), Object.keys(defaults()).sort());
    // The last save holds every change made along the way, and the preview follows it.
    const all = saved(core).at(-1)!;
    for (const [keys, , want] of steps) keys.forEach((k, i) => k !== 'discPath' && assert.deepEqual(all[k], want[i], `at the end: ${k}`));
    assert.deepEqual(core.calls.filter((c) => c.cmd === 'launch_preview').at(-1)!.args, { settings: all });
  });

  test('sliders show where they stand; presets follow them; a value no option has stays stored', async () => {
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang, gamma: 1.5, gammaOverride: true, resScale: '2.5', menu60fps: true, vibrance: 0.3 });
      const page = await open(core);
      const out = (id: string) => text(page, `${id}-out`);
      assert.equal(await page.inputValue('#gamma'), '1.3');
      assert.equal(await out('gamma'), lang === 'en' ? '1.30' : '1,30');
      assert.equal(await out('vibrance'), '+30%');
      assert.equal(await out('sharpen'), d['settings.off']);
      assert.equal(await out('contrast'), d['settings.off']);
      assert.equal(await out('mouse-dz'), '30');
      assert.equal(await page.inputValue('#res-scale'), '');
      assert.equal(await page.evaluate(() => (document.getElementById('unlock-fps') as HTMLInputElement).checked), true, 'menus only');
      assert.equal(await page.inputValue('#preset'), 'native');

      await ui.choose('preset', 'balanced')(page);
      let last = await save(page, core);
      assert.deepEqual([last.aniso, last.aa, last.sharpen], [4, 'fxaa', 0.2]);
      assert.deepEqual([last.gamma, last.resScale], [1.5, '2.5'], 'untouched until moved');
      assert.deepEqual([await page.inputValue('#aa'), await page.inputValue('#aniso'), await out('sharpen')], ['fxaa', '4', '20%']);
      await ui.slide('sharpen', 0.25)(page);
      assert.equal(await page.inputValue('#preset'), 'custom');
      await ui.slide('sharpen', 0.2)(page);
      assert.equal(await page.inputValue('#preset'), 'balanced');
      await ui.choose('preset', 'custom')(page);
      last = await save(page, core);
      assert.deepEqual([last.aniso, last.aa, last.sharpen], [4, 'fxaa', 0.2], 'custom writes nothing');
      await ui.slide('gamma', 1.1)(page);
      last = await save(page, core);
      assert.equal(last.gamma, 1.1);
      await ui.click('unlock-fps')(page);
      last = await save(page, core);
      assert.deepEqual([last.unlockFps, last.menu60fps], [false, false]);
    }
  });

  test('a setting turns its controls off and dims their rows', async () => {
    const core = new Core({ uiLang: 'en' });
    const page = await open(core);
    await ui.view('controls')(page);
    const state = () => page.evaluate(() => {
      const ids = ['gamma', 'mouse-sens', 'mouse-invert', 'mouse-invert-x', 'mouse-dz', 'mouse-capture', 'mouse-direct',
        'rumble-strength', 'audio-volume', 'lut-strength', 'lut-clear', 'vcache-split', 'ffmpeg-avcodec', 'ffmpeg-avutil',
        'pick-avcodec', 'pick-avutil'];
      return Object.fromEntries(ids.map((id) => [id, (document.getElementById(id) as HTMLInputElement).disabled]));
    });
    const off = (ids: string[]) => Object.fromEntries(['gamma', 'mouse-sens', 'mouse-invert', 'mouse-invert-x', 'mouse-dz',
      'mouse-capture', 'mouse-direct', 'rumble-strength', 'audio-volume', 'lut-strength', 'lut-clear', 'vcache-split',
      'ffmpeg-avcodec', 'ffmpeg-avutil', 'pick-avcodec', 'pick-avutil'].map((id) => [id, ids.includes(id)]));
    assert.deepEqual(await state(), off(['gamma', 'lut-strength', 'lut-clear']), 'the defaults');
    for (const id of ['mouse-on', 'rumble-on', 'audio-mute', 'vcache', 'video', 'gamma-on']) await ui.click(id)(page);
    assert.deepEqual(await state(), off(['mouse-sens', 'mouse-invert', 'mouse-invert-x', 'mouse-dz', 'mouse-capture', 'rumble-strength',
      'audio-volume', 'lut-strength', 'lut-clear', 'vcache-split', 'ffmpeg-avcodec', 'ffmpeg-avutil', 'pick-avcodec', 'pick-avutil']));
    const opacity = (id: string) => page.evaluate((i) => getComputedStyle(document.getElementById(i)!.closest('.opt')!).opacity, id);
    assert.equal(await opacity('mouse-sens'), '0.45');
    assert.equal(await opacity('mouse-direct'), '1', 'direct mouse look stays on');
    assert.equal(await opacity('mouse-on'), '1');
  });

  test('the screen and audio-output lists: the names of the core, a stored one not connected, in both languages', async () => {
    for (const [lang, d] of LANGS) {
      const core = outputs(new Core({ uiLang: lang, display: 'OLD-1', audioDevice: 'Speakers' }));
      const page = await open(core);
      const options = (id: string) => page.evaluate((i) => [...(document.getElementById(i) as HTMLSelectElement).options].map((o) => [o.value, o.textContent]), id);
      await ui.view('graphics')(page);
      await settle(page, core);
      assert.deepEqual(await options('display'), [['', d['settings.screenMain']], ['DP-1', 'DP-1'], ['HDMI-1', 'HDMI-1'],
        ['OLD-1', fill(d['settings.screenMissing'], { name: 'OLD-1' })]]);
      assert.equal(await page.inputValue('#display'), 'OLD-1');
      await ui.view('game')(page);
      await settle(page, core);
      assert.deepEqual(await options('audio-device'), [['', d['settings.audioDeviceDefault']], ['USB Headset', 'USB Headset'], ['Speakers', 'Speakers']]);
      assert.equal(await page.inputValue('#audio-device'), 'Speakers');
      const why = () => page.evaluate(() => {
        const el = document.getElementById('audio-device-msg')!;
        return el.hidden || el.classList.contains('hidden') ? null : el.textContent;
      });
      assert.equal(await why(), null, 'a list read says nothing more');
      // Outputs the sound server cannot list: the default alone (and the stored one), and why.
      core.on('list_audio_outputs', () => {
        throw { err: 'no-audio-list', kind: 'no-audio-list' };
      });
      await ui.view('graphics')(page);
      await ui.view('game')(page);
      await settle(page, core);
      assert.deepEqual((await options('audio-device')).map((o) => o[0]), ['', 'Speakers']);
      assert.equal(await why(), d['settings.audioUnlisted']);
      outputs(core);
      await ui.view('graphics')(page);
      await ui.view('game')(page);
      await settle(page, core);
      assert.equal(await why(), null, 'the word goes once the list is read');
      // A failed list is an empty one; the stored screen stays.
      core.on('list_screens', () => {
        throw 'xrandr: cannot open display';
      });
      await ui.view('graphics')(page);
      await settle(page, core);
      assert.deepEqual((await options('display')).map((o) => o[0]), ['', 'OLD-1']);
      // The language switch rebuilds the lists in the other language, keeping the choice.
      const other = lang === 'en' ? 'pt-BR' : 'en';
      await ui.choose('ui-lang', other)(page);
      assert.equal((await options('display'))[0][1], (other === 'en' ? en : ptBR)['settings.screenMain']);
      assert.equal(await page.inputValue('#display'), 'OLD-1');
      assert.equal((await options('game-lang'))[1][1], other === 'en' ? 'English (US)' : 'Inglês (EUA)');
    }
  });

  test('options only the Mac\'s game has show on macOS alone; numbers take the page language\'s form', async () => {
    const rows = (page: Page) => page.evaluate(() => ['upscale', 'bind-changed'].map((id) => !document.getElementById(id)!.closest('.opt')!.classList.contains('hidden')));
    const option = (page: Page, value: string) => page.evaluate((v) => document.querySelector(`#res-scale option[value="${v}"]`)!.textContent, value);
    for (const [system, shownThere] of [['linux', false], ['macos', true]] as const)
      for (const [lang, scale] of [['en', '1080p (1.5×)'], ['pt-BR', '1080p (1,5×)']]) {
        const core = new Core({ uiLang: lang });
        core.on('get_status', () => status({ os: system }));
        const page = await open(core);
        await started(page);
        assert.deepEqual(await rows(page), [shownThere, shownThere], `${system} ${lang}`);
        assert.equal(await option(page, '1.5'), scale, lang);
        assert.equal(await page.evaluate(() => document.querySelector('#frame-clock option[value="500"]')!.textContent), lang === 'en' ? '0.5 ms' : '0,5 ms');
        await pages.drop();
      }
  });

  test('pickers: what each dialog asks, a cancel changes nothing, a choice saves; Show reveals the play folder', async () => {
    const core = new Core({ uiLang: 'en' });
    let os = 'macos';
    let libraryDir = '/opt/homebrew/lib';
    core.on('get_status', () => status({ os, libraryDir }));
    const page = await open(core);
    await ui.click('lut-pick')(page);
    await settle(page, core);
    assert.deepEqual(core.dialogs.at(-1)!.options, { title: en['settings.lut'], filters: [{ name: 'PNG', extensions: ['png'] }] });
    await advance(page, 250);
    await settle(page, core);
    assert.equal(saved(core).length, 0, 'cancelled');
    assert.equal(await text(page, 'lut-file'), en['settings.lutNone']);

    core.dialogAnswer = '/home/player/luts/warm.png';
    await ui.click('lut-pick')(page);
    assert.equal((await save(page, core)).lutPath, '/home/player/luts/warm.png');
    assert.equal(await text(page, 'lut-file'), '~/luts/warm.png');
    assert.equal(await page.evaluate(() => (document.getElementById('lut-strength') as HTMLInputElement).disabled), false);
    await ui.click('lut-clear')(page);
    assert.equal((await save(page, core)).lutPath, '');
    assert.equal(await text(page, 'lut-file'), en['settings.lutNone']);

    // The FFmpeg libraries where the system keeps them: Homebrew's .dylib files on macOS,
    // the distribution's .so files (with or without a version) on Linux.
    core.dialogAnswer = null;
    // The folder is the core's (the multiarch one on Linux), the filter named in words.
    const libraries: [string, string, object][] = [
      ['macos', '/opt/homebrew/lib', { defaultPath: '/opt/homebrew/lib', filters: [{ name: en['settings.sharedLibraries'], extensions: ['dylib'] }] }],
      ['linux', '/usr/lib/x86_64-linux-gnu',
        { defaultPath: '/usr/lib/x86_64-linux-gnu', filters: [{ name: en['settings.sharedLibraries'], extensions: ['so', 'so.*'] }] }],
    ];
    for (const [system, folder, where] of libraries) {
      os = system;
      libraryDir = folder;
      await ui.view('home')(page);
      await settle(page, core);
      for (const [id, title] of [['pick-avcodec', 'libavcodec'], ['pick-avutil', 'libavutil']]) {
        await ui.click(id)(page);
        await settle(page, core);
        assert.deepEqual(core.dialogs.at(-1)!.options, { title, ...where }, `${system} ${id}`);
      }
    }

    const playDir = (status() as { playDir: string }).playDir;
    core.dialogAnswer = '/home/player/play2';
    await ui.click('pick-play-dir')(page);
    await settle(page, core);
    assert.deepEqual(core.dialogs.at(-1)!.options, { directory: true, defaultPath: playDir });
    const before = core.calls.length;
    await advance(page, 250);
    await settle(page, core);
    assert.deepEqual(core.names().slice(before), ['save_settings', 'launch_preview', 'get_status', 'steam_status'], 'saved, then the status');
    assert.equal(await page.inputValue('#play-dir'), '/home/player/play2');
    await ui.click('open-play-dir')(page);
    await settle(page, core);
    assert.deepEqual(core.calls.at(-1), { cmd: 'reveal', args: { path: playDir } });
  });

  test('text fields save as they are typed, trimmed, and show it trimmed once left; the extra variables as they are', async () => {
    const core = new Core({ uiLang: 'en' });
    const page = await open(core);
    await ui.view('game')(page);
    await page.click('#ffmpeg-avcodec');
    await page.keyboard.type('  /opt/lib/libavcodec.dylib  ');
    assert.equal((await save(page, core)).ffmpegAvcodec, '/opt/lib/libavcodec.dylib', 'typed, not yet left');
    assert.equal(saved(core).length, 1, 'one save for the keystrokes within 250 ms');
    assert.equal(await page.inputValue('#ffmpeg-avcodec'), '  /opt/lib/libavcodec.dylib  ', 'the field as typed while in it');
    await page.click('#ffmpeg-avutil');
    assert.equal((await save(page, core)).ffmpegAvcodec, '/opt/lib/libavcodec.dylib');
    assert.equal(await page.inputValue('#ffmpeg-avcodec'), '/opt/lib/libavcodec.dylib');
    // A number typed: stored as the number it makes, before the field is left.
    await ui.view('advanced', 'install')(page);
    await page.click('#jobs');
    await page.keyboard.type('12');
    assert.equal((await save(page, core)).jobs, 12);

    await ui.view('advanced', 'env')(page);
    await page.click('#extra-env');
    await page.keyboard.type('A=1\n# x ');
    assert.equal((await save(page, core)).extraEnv, 'A=1\n# x ', 'typed, not yet left');
    await page.click('#quiet-log');
    assert.equal((await save(page, core)).extraEnv, 'A=1\n# x', 'trimmed on leaving');
  });

  test('the Finder-icon row: only for an installed macOS app with an icon; the core\'s answer or its refusal', async () => {
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang });
      let statusNow = status({ appBundle: null, icon: 'data:image/png;base64,AA==' });
      core.on('get_status', () => statusNow);
      const page = await open(core);
      const row = () => page.evaluate(() => !document.getElementById('finder-icon-row')!.classList.contains('hidden'));
      assert.equal(await row(), false, 'no .app: no row');
      statusNow = status({ appBundle: '/Applications/Tolvarinde Launcher.app', icon: 'data:image/png;base64,AA==' });
      await ui.view('home')(page);
      await settle(page, core);
      assert.equal(await row(), true);
      assert.equal(await text(page, 'finder-icon'), d['settings.finderIconSet']);
      assert.equal(await text(page, 'finder-icon-msg'), d['settings.finderIconHint']);
      core.on('finder_icon', () => true);
      await ui.click('finder-icon')(page);
      await settle(page, core);
      assert.deepEqual(core.calls.at(-1)!.args, { set: true });
      assert.equal(await text(page, 'finder-icon'), d['settings.finderIconUnset']);
      assert.equal(await text(page, 'finder-icon-msg'), d['settings.finderIconDone']);
      const refused = coreRecord<Failure>('finder-icon-refused');
      core.on('finder_icon', () => {
        throw refused;
      });
      await ui.click('finder-icon')(page);
      await settle(page, core);
      assert.deepEqual(core.calls.at(-1)!.args, { set: false });
      assert.equal(await text(page, 'finder-icon-msg'), fill(d['settings.finderIconFailed'], { e: refused.err }));
      assert.equal(await text(page, 'finder-icon'), d['settings.finderIconUnset'], 'the flag stays');
      statusNow = status({ appBundle: '/Applications/Tolvarinde Launcher.app', icon: null, finderIcon: false });
      await ui.view('home')(page);
      await settle(page, core);
      assert.equal(await row(), false, 'no icon from the disc and none set');
      statusNow = status({ os: 'linux', appBundle: '/root/.local/lib/tolvarinde-launcher', icon: 'data:image/png;base64,AA==' });
      await ui.view('home')(page);
      await settle(page, core);
      assert.equal(await row(), false, 'Linux: the file manager takes no icon from the app');
    }
  });

  test('the shader cache line and its Clear', async () => {
    const cache = coreRecord<{ path: string }>('shader-cache');
    const core = new Core({ uiLang: 'en' });
    core.on('shader_cache_info', () => ({ ...cache, bytes: 1536, files: 3 }));
    const page = await open(core);
    const line = fill(en['sc.size'], { size: '1.5 KB', files: 3, path: homeRelative(cache.path) });
    assert.equal(await text(page, 'sc-info'), line);
    assert.equal(await page.evaluate(() => (document.getElementById('sc-clear') as HTMLButtonElement).disabled), false);
    core.on('shader_cache_clear', () => ({ ...cache, bytes: 0, files: 0 }));
    core.on('shader_cache_info', () => ({ ...cache, bytes: 0, files: 0 }));
    await ui.click('sc-clear')(page);
    await settle(page, core);
    assert.deepEqual(core.dialogs, [], "the launcher's own folder is cleared without a question");
    assert.equal(await text(page, 'sc-info'), `${fill(en['sc.size'], { size: '0 B', files: 0, path: homeRelative(cache.path) })} — ${en['sc.cleared']}`);
    assert.equal(await page.evaluate(() => (document.getElementById('sc-clear') as HTMLButtonElement).disabled), true, 'nothing to clear');
    core.on('shader_cache_clear', () => {
      throw coreRecord<Failure>('shader-clear-running');
    });
    await page.evaluate(() => document.getElementById('sc-clear')!.removeAttribute('disabled'));
    await ui.click('sc-clear')(page);
    await settle(page, core);
    assert.ok((await text(page, 'sc-info'))!.endsWith(` — ${en['fail.gameRunningShaders']}`), 'worded by its kind');
    core.on('shader_cache_info', () => ({ path: null, bytes: 0, files: 0 }));
    await ui.view('performance')(page);
    await settle(page, core);
    assert.equal(await text(page, 'sc-info'), en['sc.off']);
  });

  test('Clear asks first for a folder the player named, moves it to the Trash only on yes, and words a refusal by what it keeps', async () => {
    const named = { path: '/home/player/Games', bytes: 670720, files: 51, own: false };
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang });
      core.on('shader_cache_info', () => named);
      const page = await open(core);
      const clears = () => core.calls.filter((c) => c.cmd === 'shader_cache_clear').length;
      await ui.click('sc-clear')(page);
      await settle(page, core);
      assert.deepEqual(core.dialogs.map((x) => x.options),
        [{ title: d['sec.shaders'], kind: 'warning', okLabel: d['sc.trash'], cancelLabel: d['ui.dialogCancel'], destructive: true, message: fill(d['sc.ask'], { path: named.path }) }], lang);
      assert.equal(clears(), 0, `${lang}: cleared though the player said no`);
      core.askAnswer = true;
      core.on('shader_cache_clear', () => ({ ...named, bytes: 0, files: 0 }));
      await ui.click('sc-clear')(page);
      await settle(page, core);
      assert.ok((await text(page, 'sc-info'))!.endsWith(` — ${d['sc.trashed']}`), `${lang}: ${await text(page, 'sc-info')}`);
      // No Trash can take it: said why, and the folder shown instead.
      const noTrash = coreRecord<Failure>('shader-clear-no-trash');
      core.on('shader_cache_clear', () => {
        throw noTrash;
      });
      const reveals = () => core.calls.filter((c) => c.cmd === 'reveal').map((c) => c.args.path);
      await ui.click('sc-clear')(page);
      await settle(page, core);
      assert.ok((await text(page, 'sc-info'))!.endsWith(` — ${fill(d['sc.noTrash'], { path: noTrash.subject! })}`), `${lang}: ${await text(page, 'sc-info')}`);
      assert.deepEqual(reveals(), [named.path], `${lang}: the folder is shown`);
      core.on('shader_cache_clear', () => {
        throw coreRecord<Failure>('shader-clear-port');
      });
      await ui.click('sc-clear')(page);
      await settle(page, core);
      assert.equal(clears(), 3, `${lang}: not cleared on yes`);
      const refusal = ` — ${fill(d['sc.refused'], { what: d['sc.what.port'] })}`;
      assert.ok((await text(page, 'sc-info'))!.endsWith(refusal), `${lang}: ${await text(page, 'sc-info')}`);
      // A folder the clear would refuse is refused before any question.
      core.on('shader_cache_info', () => ({ ...named, refused: coreRecord<Failure>('shader-clear-port') }));
      await page.evaluate(() => (document.getElementById('sc-info')!.textContent = ''));
      const asked = core.dialogs.length;
      await ui.click('sc-clear')(page);
      await settle(page, core);
      assert.deepEqual([core.dialogs.length, clears()], [asked, 3], `${lang}: asked about, or cleared, a folder it refuses`);
      assert.ok((await text(page, 'sc-info'))!.endsWith(refusal), `${lang}: ${await text(page, 'sc-info')}`);
    }
  });

  // A stand-in for the core's save: a typed path that is not a full one is refused and
  // keeps its stored value; every other key named is stored.
  function refusingCore(settings: Settings = {}): Core {
    const core = new Core({ uiLang: 'en', ...settings });
    return core.on('save_settings', (args) => {
      const page = args.settings as Settings;
      const refused = (args.changed as string[])
        .filter((k) => ['playDir', 'ffmpegAvcodec'].includes(k) && !/^(\/|$)/.test(String(page[k])))
        .map((k) => ({
          err: `"${String(page[k])}" is not a full path: give the whole path, beginning with / or ~`,
          kind: 'relative-path',
          subject: String(page[k]),
          key: k,
        }));
      return refused.length > 0 ? { refused } : null;
    });
  }

  test('a path being typed is stored as it is typed; what is refused of it is said once the field is left', async () => {
    for (const [lang, d] of LANGS) {
      const core = refusingCore({ uiLang: lang, playDir: '/home/ana/play' });
      const page = await open(core);
      await ui.view('game')(page);
      const statuses = () => core.names().filter((n) => n === 'get_status').length;
      const before = statuses();
      await page.click('#play-dir');
      await page.keyboard.press('Control+A');
      await page.keyboard.type('fx');
      await save(page, core);
      assert.deepEqual(core.calls.filter((c) => c.cmd === 'save_settings').map((c) => c.args.changed), [['playDir']]);
      assert.equal(await text(page, 'play-msg'), '', `${lang}: nothing said while typing`);
      assert.equal(await text(page, 'save-state-text'), d['ui.autosave'], lang);
      await page.keyboard.type('/play');
      await save(page, core);
      assert.equal(await text(page, 'play-msg'), '', lang);
      assert.equal(statuses(), before, `${lang}: the status is asked for once the field is left, not at each key`);
      // Left: the refusal of what it holds, at the field and in the save line, and no "saved".
      await page.click('#video');
      await save(page, core);
      assert.equal(await text(page, 'play-msg'), fill(d['settings.relativePath'], { path: 'fx/play' }), lang);
      assert.equal(await text(page, 'save-state-text'), fill(d['settings.notSaved'], { fields: d['sec.play'] }), lang);
      // Typed again into a full path: the old line stays until the field is left, then goes.
      await page.click('#play-dir');
      await page.keyboard.press('Control+A');
      await page.keyboard.type('/home/ana/p');
      await save(page, core);
      assert.equal(await text(page, 'play-msg'), fill(d['settings.relativePath'], { path: 'fx/play' }), lang);
      await page.keyboard.press('Enter');
      await save(page, core);
      assert.equal(await text(page, 'play-msg'), '', `${lang}: Enter commits it`);
      assert.equal(saved(core).at(-1)!.playDir, '/home/ana/p');
      assert.equal(await text(page, 'save-state-text'), d['settings.saved'], lang);
    }
  });

  // Wrong input, as the core refuses it when the page saves it: a file as the play folder,
  // a folder as libavcodec, a port folder too long for the system, a line of the extra
  // variables that is no variable. Each is told at its field once it is left, in the
  // page's language; the typed text stays in the field, and nothing of it is stored.
  test('wrong input is told at its field in the page\'s language, the typed text kept', async () => {
    const places = coreRecord<{ refused: (Failure & { key: string })[] }>('settings-refused-places').refused;
    const of = (key: string) => places.find((r) => r.key === key)!;
    const cases: { key: string; view: [string, string?]; field: string; line: string; typed: string; words: (d: Dict) => string }[] = [
      { key: 'playDir', view: ['game'], field: 'play-dir', line: 'play-msg', typed: of('playDir').subject!,
        words: (d) => fill(d['settings.notAFolder'], { path: of('playDir').subject }) },
      { key: 'ffmpegAvcodec', view: ['game'], field: 'ffmpeg-avcodec', line: 'avcodec-msg', typed: of('ffmpegAvcodec').subject!,
        words: (d) => fill(d['settings.isAFolder'], { path: of('ffmpegAvcodec').subject }) },
      { key: 'portDir', view: ['advanced', 'install'], field: 'port-dir', line: 'port-dir-msg', typed: `/home/player/${'p'.repeat(5001 - 13)}`,
        words: (d) => d['settings.pathTooLong'] },
      { key: 'extraEnv', view: ['advanced', 'env'], field: 'extra-env', line: 'extra-env-msg', typed: 'DXVK_HUD=1\nNOT A VAR',
        words: (d) => fill(d['settings.notAVariable'], { line: 'NOT A VAR' }) },
    ];
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang });
      core.on('save_settings', (args) => {
        const page = args.settings as Settings;
        const refused = places.filter((r) => (args.changed as string[]).includes(r.key) && page[r.key] === cases.find((c) => c.key === r.key)!.typed);
        return refused.length > 0 ? { refused } : null;
      });
      const page = await open(core);
      for (const c of cases) {
        await ui.view(...c.view)(page);
        await ui.type(c.field, c.typed)(page);
        await save(page, core);
        assert.equal(await text(page, c.line), c.words(d), `${lang} ${c.key}`);
        assert.equal(await page.inputValue(`#${c.field}`), c.typed, `${lang} ${c.key}: the typed text stays`);
      }
      assert.equal(await text(page, 'save-state-text'), fill(d['settings.notSaved'], {
        fields: [d['sec.play'], 'libavcodec', d['port.title'], d['settings.extraEnv']].join(', ') }), lang);
      await pages.close();
    }
  });

  test('a refusal is never followed by "saved": the flash of an earlier save stops', async () => {
    const core = refusingCore();
    const page = await open(core);
    await ui.view('game')(page);
    await ui.type('play-dir', '/home/ana/play')(page);
    await save(page, core);
    assert.equal(await text(page, 'save-state-text'), en['settings.saved']);
    await advance(page, 600);
    await ui.type('play-dir', 'fx/play')(page);
    await save(page, core);
    const refusal = fill(en['settings.relativePath'], { path: 'fx/play' });
    const notSaved = fill(en['settings.notSaved'], { fields: en['sec.play'] });
    for (const wait of [0, 1200, 5000]) {
      await advance(page, wait);
      assert.equal(await text(page, 'save-state-text'), notSaved, `after ${wait} ms`);
      assert.equal(await text(page, 'play-msg'), refusal, `after ${wait} ms`);
      assert.doesNotMatch((await page.getAttribute('#save-state', 'class'))!, /saving/);
    }
    const chips = await page.evaluate(() => [...document.querySelectorAll('.autosave-chip.flash')].length);
    assert.equal(chips, 0, 'no chip flashes');
  });

  test('what the autosave could not store is an alert, at its field and in the save line, made again only when its words change', async () => {
    const core = refusingCore({ uiLang: 'pt-BR', playDir: '/home/ana/play' });
    const page = await open(core);
    await ui.view('game')(page);
    // The alert in a line, marked so one made again shows; null when the line holds none.
    const alert = (id: string) => page.evaluate((i) => {
      const a = document.querySelector(`#${i} > [role="alert"]`) as (HTMLElement & { seen?: boolean }) | null;
      const was = a?.seen === true;
      if (a) a.seen = true;
      return a ? { text: a.textContent, was } : null;
    }, id);
    const notSaved = fill(ptBR['settings.notSaved'], { fields: ptBR['sec.play'] });
    // Each step: what is done, then each line's alert (its words, and whether it is the one
    // that stood before).
    const steps: [string, (p: Page) => Promise<unknown>, Record<string, { text: string; was: boolean } | null>][] = [
      ['a relative path left', ui.type('play-dir', 'fx/play'), {
        'play-msg': { text: fill(ptBR['settings.relativePath'], { path: 'fx/play' }), was: false },
        'save-state-text': { text: notSaved, was: false },
      }],
      ['another change saved', ui.click('vsync'), {
        'play-msg': { text: fill(ptBR['settings.relativePath'], { path: 'fx/play' }), was: true },
        'save-state-text': { text: notSaved, was: true },
      }],
      ['another relative path', ui.type('play-dir', 'fx/other'), {
        'play-msg': { text: fill(ptBR['settings.relativePath'], { path: 'fx/other' }), was: false },
        'save-state-text': { text: notSaved, was: true },
      }],
      ['a number out of range left', ui.type('saves-keep', '500'), {
        'saves-keep-msg': { text: fill(ptBR['settings.wholeNumber'], { min: 0, max: 100 }), was: false },
      }],
      ['mended', ui.type('play-dir', '/home/ana/p'), { 'play-msg': null, 'save-state-text': null, 'saves-keep-msg': { text: fill(ptBR['settings.wholeNumber'], { min: 0, max: 100 }), was: true } }],
    ];
    for (const [what, act, want] of steps) {
      await act(page);
      await save(page, core);
      for (const [id, alertWant] of Object.entries(want)) assert.deepEqual(await alert(id), alertWant, `${what}: ${id}`);
    }
    // A save that stored nothing.
    core.on('save_settings', () => {
      throw 'the disk is full';
    });
    await ui.click('vsync')(page);
    await save(page, core);
    assert.deepEqual(await alert('save-state-text'), { text: fill(ptBR['settings.saveFailed'], { e: 'the disk is full' }), was: false });
  });

  test('a binding saved while a refusal stands does not say "saved"; once mended it does', async () => {
    for (const [lang, d] of LANGS) {
      const core = refusingCore({ uiLang: lang }).on('save_input_map', () => '/data/input.toml');
      const page = await open(core);
      await ui.view('game')(page);
      await ui.type('play-dir', 'fx/play')(page);
      await save(page, core);
      await ui.view('controls')(page);
      await page.click('#controls-triggers');
      await settle(page, core);
      const notSaved = fill(d['settings.notSaved'], { fields: d['sec.play'] });
      for (const wait of [0, 1300]) {
        assert.equal(await text(page, 'save-state-text'), notSaved, `${lang}, after ${wait} ms`);
        assert.doesNotMatch((await page.getAttribute('#save-state', 'class'))!, /saving/, lang);
        await advance(page, wait);
      }
      await ui.view('game')(page);
      await ui.type('play-dir', '/home/ana/play')(page);
      await save(page, core);
      await ui.view('controls')(page);
      await page.click('#controls-triggers');
      await settle(page, core);
      assert.equal(await text(page, 'save-state-text'), d['settings.saved'], lang);
    }
  });

  test('a field never stores what the player did not choose: an emptied path, a number out of range; a close notes what it held', async () => {
    const stored = { playDir: '/home/ana/play', portDir: '/home/ana/port', saveBackupsKeep: 7, jobs: 3 };
    // Each: the view (and tab), the field, the keys pressed in it (a pause longer than the
    // autosave's between them), the text noted at the close.
    const cases: [string, string, string, string[], string][] = [
      ['game', '', 'play-dir', ['Control+A', 'Backspace'], ''],
      ['game', '', 'play-dir', ['Control+A', 'Backspace', 'type:fx/play'], 'fx/play'],
      ['advanced', 'install', 'port-dir', ['Control+A', 'Backspace'], ''],
      ['game', '', 'saves-keep', ['Control+A', 'type:-5'], '-5'],
      ['game', '', 'saves-keep', ['Control+A', 'Backspace'], ''],
      ['advanced', 'install', 'jobs', ['Control+A', 'type:99'], '99'],
    ];
    for (const [view, tab, id, keys, noted] of cases) {
      const what = `${id}: ${keys.join(', ')}`;
      const core = refusingCore(stored);
      const page = await open(core);
      await ui.view(view, tab || undefined)(page);
      await page.click(`#${id}`);
      for (const key of keys) {
        if (key.startsWith('type:')) await page.keyboard.type(key.slice(5));
        else await page.keyboard.press(key);
        await save(page, core);
      }
      assert.equal(await page.evaluate(() => document.activeElement?.id), id, `${what}: the cursor is in the field`);
      await page.evaluate(() => (window as unknown as { __tolClose(): Promise<void> }).__tolClose());
      await settle(page, core);
      // No save sends an emptied path or a number out of range; the last one (at the close)
      // puts back the value from before, unless the core refuses what it sends.
      const key = { 'play-dir': 'playDir', 'port-dir': 'portDir', 'saves-keep': 'saveBackupsKeep', jobs: 'jobs' }[id]!;
      for (const s of saved(core))
        assert.ok(s.playDir !== '' && s.portDir !== '' && Number(s.saveBackupsKeep) <= 100 && Number(s.jobs) <= 64, `${what}: ${JSON.stringify(s)}`);
      const last = saved(core).at(-1);
      if (last && noted !== 'fx/play') assert.equal(last[key], stored[key as keyof typeof stored], what);
      // The note follows what the field holds as it changes; the last one is the close's.
      assert.deepEqual(core.calls.filter((c) => c.cmd === 'note_unkept_texts').at(-1)?.args.texts, { [key]: noted }, what);
      await pages.close();
    }
  });

  test('the texts not kept at the last close are named at their fields, until typed in again', async () => {
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang }).on('take_unkept_texts', () => ({ playDir: 'fx/play', portDir: '', jobs: '99', unknownKey: 'x' }));
      const page = await open(core);
      await started(page);
      await settle(page, core);
      assert.equal(await text(page, 'play-msg'), fill(d['settings.notKept'], { text: 'fx/play' }), lang);
      assert.equal(await text(page, 'port-dir-msg'), d['settings.notKeptEmpty'], lang);
      assert.equal(await text(page, 'jobs-msg'), fill(d['settings.notKept'], { text: '99' }), lang);
      assert.equal(await text(page, 'save-state-text'), d['ui.autosave'], `${lang}: nothing stands unsaved`);
      await ui.view('game')(page);
      await page.click('#play-dir');
      await page.keyboard.type('x');
      assert.equal(await text(page, 'play-msg'), '', `${lang}: gone once the field is typed in`);
      assert.equal(await text(page, 'jobs-msg'), fill(d['settings.notKept'], { text: '99' }), `${lang}: the others stay`);
      await pages.close();
    }
  });

  test('a refused field holds back no other change and is named at its field', async () => {
    const core = refusingCore({ playDir: '/home/ana/play' });
    const page = await open(core);
    await ui.view('game')(page);
    await ui.type('play-dir', 'fx/play')(page);
    await save(page, core);
    // Other changes while the field is refused: each save names them, with the refused key.
    await ui.view('graphics')(page);
    await ui.click('vsync')(page);
    await save(page, core);
    await page.selectOption('#ui-lang', 'pt-BR');
    await ui.view('game')(page);
    await ui.type('ffmpeg-avcodec', 'lib/libavcodec.so')(page);
    await save(page, core);
    const changed = core.calls.filter((c) => c.cmd === 'save_settings').map((c) => c.args.changed);
    assert.deepEqual(changed, [['playDir'], ['playDir', 'vsync'], ['playDir', 'uiLang', 'ffmpegAvcodec']]);
    assert.equal(saved(core).at(-1)!.vsync, false);
    assert.equal(await text(page, 'save-state-text'), fill(ptBR['settings.notSaved'], { fields: `${ptBR['sec.play']}, libavcodec` }));
    assert.equal(await text(page, 'play-msg'), fill(ptBR['settings.relativePath'], { path: 'fx/play' }));
    assert.equal(await text(page, 'avcodec-msg'), fill(ptBR['settings.relativePath'], { path: 'lib/libavcodec.so' }));
    assert.equal(await text(page, 'avutil-msg'), '');

    // Mended, field by field: each line clears when its value is stored.
    await ui.type('play-dir', '/home/ana/play2')(page);
    await save(page, core);
    assert.equal(await text(page, 'play-msg'), '');
    assert.equal(await text(page, 'save-state-text'), fill(ptBR['settings.notSaved'], { fields: 'libavcodec' }));
    await ui.type('ffmpeg-avcodec', '')(page);
    await save(page, core);
    assert.equal(await text(page, 'avcodec-msg'), '');
    assert.equal(await text(page, 'save-state-text'), ptBR['settings.saved']);
  });

  test('values of launcher.json the core could not use are named at start, until a save replaces them', async () => {
    const core = new Core({ uiLang: 'en' });
    core.on('settings_refused', () => coreRecord('settings-refused'));
    const page = await open(core);
    await started(page);
    await settle(page, core);
    assert.equal(await text(page, 'save-state-text'), fill(en['settings.fileValues'], { keys: 'jobs' }));
    await page.selectOption('#ui-lang', 'pt-BR');
    await save(page, core);
    assert.equal(await text(page, 'save-state-text'), ptBR['settings.saved']);
  });

  test('a launcher.json read in part is told as kept aside once saved; a pipe in its place is named', async () => {
    const unread = coreRecord<{ subject: string }[]>('settings-refused-file');
    const keptAside = coreRecord<{ refused: { subject: string }[] }>('save-kept-aside');
    const aside = keptAside.refused[0].subject;
    const core = new Core({ uiLang: 'en' });
    core.on('settings_refused', () => unread);
    core.on('save_settings', () => keptAside);
    const page = await open(core);
    await started(page);
    await settle(page, core);
    // A file that is not JSON: named where it lies, with the line and column, by the page.
    const [path, line, column] = unread[0].subject.split('\0');
    assert.equal(await text(page, 'save-state-text'), fill(en['settings.notJson'], { path, line, column }));
    await page.selectOption('#ui-lang', 'pt-BR');
    await save(page, core);
    assert.equal(await text(page, 'save-state-text'), fill(ptBR['settings.keptAside'], { path: aside }));
    // Said still after the next save, which keeps nothing aside.
    core.on('save_settings', () => null);
    await page.selectOption('#ui-lang', 'en');
    await save(page, core);
    assert.equal(await text(page, 'save-state-text'), fill(en['settings.keptAside'], { path: aside }));

    core.on('save_settings', () => {
      throw { err: '/data/launcher.json is a pipe (FIFO), not a file', kind: 'not-a-file', subject: '/data/launcher.json' };
    });
    await page.selectOption('#ui-lang', 'pt-BR');
    await save(page, core);
    assert.equal(await text(page, 'save-state-text'), fill(ptBR['settings.notAFile'], { path: '/data/launcher.json' }));
  });

  test('the disc given with --game that could not be used is told on Home, in the page\'s language', async () => {
    const udisks = 'mounting a disc image needs udisks2, which is not installed: install it (on Debian or Ubuntu: sudo apt install udisks2), or choose the disc folder instead';
    const rows: [Record<string, string>, (d: Dict) => string][] = [
      [{ path: '/home/ana/fake.iso', why: 'not-a-disc', detail: '', text: '/home/ana/fake.iso: not a PS3 disc image' },
        (d) => fill(d['settings.gameNotADisc'], { path: '/home/ana/fake.iso' })],
      [{ path: '/home/ana/k.iso', why: 'mount', detail: udisks, kind: 'no-udisks', text: `could not mount /home/ana/k.iso: ${udisks}` },
        (d) => fill(d['settings.gameMount'], { path: '/home/ana/k.iso', e: d['disc.udisksMissing'] })],
      [{ path: '/d/BLUS', why: 'other-game', detail: 'BLUS30001', text: '/d/BLUS: that is BLUS30001' },
        (d) => fill(d['settings.gameOtherGame'], { path: '/d/BLUS', detail: 'BLUS30001' })],
      [{ path: '/d/x', why: 'unknown', detail: '', text: 'something new' }, (d) => fill(d['settings.gameOther'], { path: '/d/x', e: 'something new' })],
    ];
    for (const [failure, want] of rows) {
      const core = new Core({ uiLang: 'pt-BR' });
      core.on('take_game_failure', () => failure);
      const page = await open(core);
      await started(page);
      await settle(page, core);
      assert.equal(await text(page, 'home-msg'), want(ptBR), failure.why);
      await page.selectOption('#ui-lang', 'en');
      await settle(page, core);
      assert.equal(await text(page, 'home-msg'), want(en), failure.why);
    }
  });

  test('Reset asks, writes every default but the eight kept keys, and starts the page again', async () => {
    const mine = {
      uiLang: 'en', portDir: '/p', discPath: '/d', discImage: '/d.iso', playDir: '/play', saveBackupsKeep: 3, onlineId: 'Kest_01',
      voiceChat: true, vsync: false, sharpen: 0.5, mods: ['HD signs'], extraEnv: 'A=1', jobs: 4, autoUpdateCheck: false,
    };
    const core = new Core(mine);
    const page = await open(core);
    await ui.view('advanced', 'env')(page);
    await ui.click('reset')(page);
    await settle(page, core);
    assert.deepEqual(core.dialogs.at(-1)!.options, { title: en['settings.reset'], kind: 'warning', okLabel: en['settings.reset'], cancelLabel: en['ui.dialogCancel'], destructive: true, message: en['settings.resetAsk'] });
    assert.equal(saved(core).length, 0, 'declined');

    core.on('save_settings', () => {
      throw '/data/launcher.json.tmp: No space left on device';
    });
    core.askAnswer = true;
    await ui.click('reset')(page);
    await settle(page, core);
    assert.equal(core.names().filter((n) => n === 'get_settings').length, 1, 'a failed save does not start the page again');
    assert.equal(await text(page, 'reset-msg'), '/data/launcher.json.tmp: No space left on device', 'and says why');

    core.on('save_settings', () => null);
    await Promise.all([page.waitForEvent('load'), ui.click('reset')(page)]);
    await started(page);
    await settle(page, core);
    const all = defaults();
    const written = saved(core).at(-1)!;
    for (const key of Object.keys(all)) assert.deepEqual(written[key], key in mine && ['uiLang', 'portDir', 'discPath', 'discImage', 'playDir',
      'saveBackupsKeep', 'onlineId', 'voiceChat'].includes(key) ? mine[key as keyof typeof mine] : all[key], key);
    assert.equal(core.names().filter((n) => n === 'get_settings').length, 2, 'started again');
  });

  test('Reset waits for a slow save in its turn, and no save lands after it', async () => {
    // A core that stores slowly: each save waits until the test lets it through, then
    // merges the keys it names into the file the next start reads.
    const file: Settings = { ...defaults(), uiLang: 'en', vsync: false, onlineId: 'Kest_01' };
    const gates: (() => void)[] = [];
    const core = new Core(file);
    core.on('get_settings', () => structuredClone(file));
    core.on('save_settings', async (args) => {
      await new Promise<void>((go) => gates.push(go));
      for (const k of args.changed as string[]) file[k] = (args.settings as Settings)[k];
      return null;
    });
    const page = await open(core);
    await ui.view('graphics')(page);
    await ui.slide('sharpen', 0.5)(page);
    await advance(page, 250);
    await until(() => gates.length === 1, 'the autosave under way');
    core.askAnswer = true;
    await ui.view('advanced', 'env')(page);
    await ui.click('reset')(page);
    // A change while Reset waits: it is not saved after the reset.
    await ui.click('quiet-log')(page);
    await advance(page, 1000);
    assert.equal(gates.length, 1, 'Reset waits for the save under way');
    const loaded = page.waitForEvent('load');
    gates[0]();
    await until(() => gates.length === 2, "Reset's save");
    assert.equal(file.sharpen, 0.5, 'the earlier save landed first');
    gates[1]();
    await loaded;
    await started(page);
    await settle(page, core);
    await advance(page, 1000);
    await settle(page, core);
    assert.equal(gates.length, 2, 'no save after Reset');
    const all = defaults();
    for (const key of Object.keys(all))
      assert.deepEqual(file[key], ['uiLang', 'onlineId'].includes(key) ? { uiLang: 'en', onlineId: 'Kest_01' }[key] : all[key], key);
  });
});
