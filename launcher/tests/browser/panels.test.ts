// The panels of the page's main road in headless Chromium against the stand-in core, in
// both languages: Home from the status, Play/Stop and the online card, the disc panel and
// the settings it mirrors, the Steam links with their quit wait, the job view, the install
// card, the prerequisites and port folder cards. Deferred answers and the fake clock
// stand in for slow answers and timers.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { en } from '../../src/texts/en';
import { ptBR } from '../../src/texts/pt-BR';
import { homeRelative } from '../../src/spine/format';
import { coreRecord, record } from '../records';
import { fill, session, visible } from './session';
import { advance, Core, type Failure, emit, pendingTimers, settle, started, text, until } from './standin';

type Dict = Readonly<Record<string, string>>;
const LANGS: [string, Dict][] = [['en', en], ['pt-BR', ptBR]];
const status = (over: Record<string, unknown> = {}) => ({ ...record<Record<string, unknown>>('status'), ...over });
const disc = (over: Record<string, unknown> = {}) => ({ ...coreRecord<Record<string, unknown>>('disc-ours'), ...over });
const prereqs = (over: Record<string, unknown> = {}) => ({ ...coreRecord<Record<string, unknown>>('prereqs'), ...over });
const disabled = (page: Page, id: string) => page.evaluate((i) => (document.getElementById(i) as HTMLButtonElement).disabled, id);
// Turned off: disabled, or, holding the focus, marked so (and taking no click).
const off = (page: Page, id: string) =>
  page.evaluate((i) => {
    const b = document.getElementById(i) as HTMLButtonElement;
    return b.disabled || b.getAttribute('aria-disabled') === 'true';
  }, id);
const focused = (page: Page) => page.evaluate(() => document.activeElement?.id ?? null);
const probe = <T>(page: Page, body: string) => page.evaluate(`(${body})(window.__tolPageProbe)`) as Promise<T>;
// Advances the clock once the page has a timer waiting (its answers may still be on their way).
async function advanceTimer(page: Page, ms: number): Promise<void> {
  await until(async () => (await pendingTimers(page)) > 0, 'a timer of the page');
  await advance(page, ms);
}
const savedSettings = (core: Core) => core.calls.filter((c) => c.cmd === 'save_settings').map((c) => c.args.settings as Record<string, unknown>);

describe('the panels against a stand-in core', () => {
  const s = session();
  const closePage = () => s.close();
  async function open(core: Core): Promise<Page> {
    const page = await s.open(core);
    await settle(page, core);
    return page;
  }

  test('Home from the status, in both languages', async () => {
    const missing = coreRecord('builds-missing');
    const updateFiles = ['/p/patch_00.bin', '/p/patch_01.bin', '/p/patch_02.bin'];
    const markupTitle = '<b>Kestrune</b><img src=x onerror="window.__pwned=1">';
    const otherImage = coreRecord<Failure>('wrong-disc-image');
    const otherPath = otherImage.subject!.split('\0')[0];
    const cases: {
      what: string;
      status?: Record<string, unknown>;
      settings?: Record<string, unknown>;
      blocker: string | null;
      blockerText?: (d: Dict) => string;
      first?: boolean;
      play: 'enabled' | 'disabled';
      install?: boolean;
      state: (d: Dict) => string;
    }[] = [
      { what: 'ready', blocker: null, play: 'enabled', state: (d) => d['home.st.ready'] },
      { what: 'no builds: the install card, no blocker', status: { builds: null, disc: disc({ root: null }) }, blocker: null,
        install: true, play: 'disabled', state: (d) => d['home.st.notBuilt'] },
      { what: 'builds not ok', status: { builds: missing }, blocker: null, install: true, play: 'disabled', state: (d) => d['home.st.notBuilt'] },
      // Play cannot start under the "mount your disc" warning.
      { what: 'no disc', status: { disc: disc({ root: null, image: null }) }, blocker: 'block.disc', blockerText: (d) => d['block.discText'],
        play: 'disabled', state: (d) => d['home.st.noDiscToPlay'] },
      { what: 'no disc, but an image mounted on Play', status: { disc: disc({ root: null }) },
        settings: { autoMount: true, discImage: '/home/player/discs/kestrune.iso' }, blocker: null, play: 'enabled', state: (d) => d['home.st.ready'] },
      // The image Play would mount is gone: Play is off, and the blocker says so with its ways on.
      { what: 'the image mounted on Play is gone', status: { disc: disc({ root: null, image: null, imageGone: true }) },
        settings: { autoMount: true, discImage: '/home/player/discs/kestrune.iso' }, blocker: 'block.imageGone',
        blockerText: (d) => fill(d['block.imageGoneText'], { img: homeRelative('/home/player/discs/kestrune.iso') }),
        play: 'disabled', state: (d) => d['home.st.noDiscToPlay'] },
      // The image Play would mount cannot be the disc (here another game's, as the core
      // refuses it): not offered, Play off, the blocker saying why in the page's words.
      { what: 'the image mounted on Play is refused', status: { disc: disc({ root: null, image: null, imageRefused: otherImage }) },
        settings: { autoMount: true, discImage: otherPath }, blocker: 'block.imageRefused',
        blockerText: (d) => fill(d['fail.wrongDisc'], { path: otherPath, id: 'BLES00001' }), play: 'disabled',
        state: (d) => d['home.st.noDiscToPlay'] },
      { what: 'a disc that is not ours, without an ID', status: { disc: disc({ root: '/media/p/OTHER', ours: false, titleId: '' }) },
        blocker: 'block.notOurs', blockerText: (d) => fill(d['block.notOursText'], { dir: '/media/p/OTHER', id: '?' }), play: 'enabled',
        state: (d) => d['home.st.ready'] },
      { what: 'update files', status: { updateFiles }, blocker: 'upd.title',
        blockerText: (d) => fill(d['upd.text'], { n: 3, dir: '~/.local/share/tolvarinde-recomp' }), play: 'enabled', state: (d) => d['home.st.ready'] },
      { what: 'first boot', status: { firstBoot: true }, blocker: null, first: true, play: 'enabled', state: (d) => d['home.st.ready'] },
      { what: 'a job runs', status: { rebuildRunning: true }, blocker: null, play: 'disabled', state: (d) => d['home.st.rebuilding'] },
      { what: 'the game runs: Stop, no blocker', status: { gameRunning: true, updateFiles, firstBoot: true }, blocker: null, play: 'enabled',
        state: (d) => d['home.st.running'] },
      { what: 'a Play being prepared: starting, Stop, no blocker', status: { gameStarting: true, updateFiles, firstBoot: true },
        blocker: null, play: 'enabled', state: (d) => d['home.st.starting'] },
    ];
    for (const [lang, d] of LANGS)
      for (const c of cases) {
        const core = new Core({ uiLang: lang, ...c.settings });
        core.on('get_status', () => status({ ...c.status, disc: { ...(c.status?.disc as object ?? disc()), title: markupTitle } }));
        const page = await open(core);
        const what = `${lang}: ${c.what}`;
        assert.equal(await visible(page, '#home-blocker'), c.blocker !== null, what);
        if (c.blocker) {
          assert.equal(await text(page, 'home-blocker-title'), d[c.blocker], what);
          assert.equal(await text(page, 'home-blocker-text'), c.blockerText!(d), what);
          assert.equal(await visible(page, '#home-blocker-act2'), ['block.disc', 'block.imageGone', 'block.imageRefused'].includes(c.blocker), what);
        }
        assert.equal(await visible(page, '#home-first'), c.first === true, what);
        assert.equal(await visible(page, '#home-install'), c.install === true, what);
        assert.equal(await disabled(page, 'play'), c.play === 'disabled', what);
        const running = (c.status?.gameRunning as boolean) === true;
        const starting = (c.status?.gameStarting as boolean) === true;
        assert.equal(await text(page, 'play-label'), d[running || starting ? 'home.stop' : 'home.play'], what);
        assert.equal(await visible(page, '#run-state'), running || starting, what);
        if (running || starting) assert.equal(await text(page, 'run-state-text'), d[running ? 'home.running' : 'home.starting'], what);
        const rows = await page.evaluate(() => [...document.querySelectorAll('#status-list dd')].map((e) => e.textContent));
        assert.equal(rows[0], c.state(d), what);
        // The state says ready only while Play can start.
        if (rows[0] === d['home.st.ready']) assert.equal(c.play, 'enabled', `${what}: ready with Play off`);
        assert.equal(await text(page, 'game-title'), markupTitle, 'a disc title is text');
        await closePage();
      }
    // The hero and the status list of the ready status, word for word.
    const core = new Core({ uiLang: 'en' });
    core.on('get_status', () => status({ otherGameRunning: true }));
    const page = await open(core);
    const s = status() as { disc: { titleId: string; appVer: string; root: string } };
    assert.equal(await text(page, 'game-id'), `${s.disc.titleId} · version ${s.disc.appVer}`);
    assert.match((await text(page, 'game-meta'))!, /^Built .+ · campaign v1\.7$/);
    assert.equal(await text(page, 'run-state-text'), en['home.otherRunning']);
    const rows = await page.evaluate(() => [...document.querySelectorAll('#status-list dt, #status-list dd')].map((e) => e.textContent));
    assert.deepEqual(rows.slice(2, 6), ['Disc', s.disc.root.replace(/^\/(home|Users)\/[^/]+/, '~'), 'Campaign', 'v1.7']);
    assert.equal(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned), undefined);
  });

  test('Home draws the disc pictures from their addresses, each once, and leaves out one that cannot be had', async () => {
    const core = new Core({ uiLang: 'en' });
    const png = [...core.pictures.values()][0];
    core.pictures.set('/picture/icon', png);
    core.pictures.set('/picture/art', png);
    let pictures: Record<string, string | null> = { icon: '/picture/icon', background: '/picture/art' };
    core.on('get_status', () => status(pictures));
    const page = await open(core);
    const drawn = () => page.evaluate(() => {
      const cover = document.getElementById('cover') as HTMLImageElement;
      return {
        cover: cover.classList.contains('hidden') ? null : cover.getAttribute('src'),
        loaded: cover.complete && cover.naturalWidth > 0,
        art: document.getElementById('hero-art')!.style.backgroundImage,
        noArt: document.getElementById('hero')!.classList.contains('no-art'),
      };
    });
    await until(async () => !(await drawn()).noArt, 'the background drawn');
    assert.deepEqual(await drawn(), { cover: '/picture/icon', loaded: true, art: 'url("/picture/art")', noArt: false });

    // A new status and another language name the same pictures: nothing is asked again.
    const asked = core.pictureRequests.length;
    await emit(page, 'features-ready');
    await settle(page, core);
    await page.selectOption('#ui-lang', 'pt-BR');
    await settle(page, core);
    assert.equal(core.pictureRequests.length, asked);
    assert.deepEqual(await drawn(), { cover: '/picture/icon', loaded: true, art: 'url("/picture/art")', noArt: false });

    // New addresses whose pictures cannot be had (as the saves test stands them in).
    core.pictures.set('/picture/broken', Buffer.from('not a picture'));
    core.pictures.set('/picture/broken-too', Buffer.from('not a picture'));
    pictures = { icon: '/picture/broken', background: '/picture/broken-too' };
    await emit(page, 'features-ready');
    await settle(page, core);
    await until(async () => (await drawn()).noArt && (await drawn()).cover === null, 'the pictures left out');
    assert.equal((await drawn()).art, '');

    // No disc pictures at all.
    pictures = { icon: null, background: null };
    await emit(page, 'features-ready');
    await settle(page, core);
    assert.deepEqual(await drawn(), { cover: null, loaded: false, art: '', noArt: true });
  });

  test('Play, Stop, the message lines, and the online card', async () => {
    const core = new Core({ uiLang: 'en' });
    let running = false;
    core.on('get_status', () => status({ gameRunning: running, onlineUpdate: true, onlineMenus: false }));
    core.on('play', () => {
      running = true;
      return { ...coreRecord<object>('play-started'), mounted: '/home/player/discs/k.iso', firstBoot: true, backup: null, backupError: 'disk full' };
    });
    const page = await open(core);
    await page.click('#play');
    await settle(page, core);
    assert.equal(await text(page, 'home-msg'),
      fill(en['home.started'], { log: homeRelative(coreRecord<{ log: string }>('play-started').log) }) + ' ' +
      fill(en['home.mounted'], { dir: '/home/player/discs/k.iso' }) + ' ' + en['home.firstBootShort'] + fill(en['home.backupFailed'], { e: 'disk full' }));
    assert.equal(await text(page, 'play-label'), 'Stop');
    assert.match((await page.getAttribute('#play', 'class'))!, /\bstop\b/);
    assert.equal(await disabled(page, 'play-online'), true, 'no Play online while the game runs');
    core.on('stop_game', () => {
      throw 'the game is not running';
    });
    await page.click('#play');
    await settle(page, core);
    assert.equal(await text(page, 'home-msg'), 'the game is not running');
    running = false;
    await emit(page, 'game-exit', 0);
    await settle(page, core);
    assert.equal(await text(page, 'home-msg'), 'The game closed (code 0).');
    assert.equal(await text(page, 'play-label'), 'Play');

    // A Stop that reached the game: its end is told as a stop, not by the code it left with.
    core.on('stop_game', () => null);
    await page.click('#play');
    await settle(page, core);
    running = true;
    await page.evaluate(() => document.getElementById('play')!.click());
    await settle(page, core);
    assert.ok(core.names().includes('stop_game'));
    running = false;
    await emit(page, 'game-exit', -1);
    await settle(page, core);
    assert.equal(await text(page, 'home-msg'), en['home.stopped']);
    // The next game's end is its own again.
    await page.click('#play');
    await settle(page, core);
    await emit(page, 'game-exit', 3);
    await settle(page, core);
    assert.equal(await text(page, 'home-msg'), 'The game closed (code 3).');

    const ids: [string, string, boolean][] = [
      ['', 'online.needId', true], ['ab', 'online.badId', true], ['1abc', 'online.badId', true],
      ['  Kest_01-x  ', 'online.updateReady', true], ['abcdefghijklmnop', 'online.updateReady', true], ['abcdefghijklmnopq', 'online.badId', true],
    ];
    for (const [id, key, warn] of ids) {
      await page.evaluate((v) => {
        const el = document.getElementById('online-id') as HTMLInputElement;
        el.removeAttribute('maxlength');
        el.value = v;
        el.dispatchEvent(new Event('change'));
      }, id);
      assert.equal(await text(page, 'online-state'), en[key], id);
      assert.equal((await page.getAttribute('#online-state', 'class'))!.includes('warn-text'), warn, id);
      assert.equal(await visible(page, '#online-build'), key === 'online.updateReady', id);
      assert.equal(await disabled(page, 'play-online'), true, `${id}: the update is not built yet`);
      // Why it is off is said beside it too (the Online card may be below the fold).
      assert.equal(await text(page, 'hero-off'), en[key], id);
    }
    await advance(page, 250);
    await settle(page, core);
    assert.equal(savedSettings(core).at(-1)!.onlineId, 'abcdefghijklmnopq');
    await page.evaluate(() => {
      const el = document.getElementById('online-id') as HTMLInputElement;
      el.value = '  Kest_01  ';
      el.dispatchEvent(new Event('change'));
    });
    await advance(page, 250);
    await settle(page, core);
    assert.equal(savedSettings(core).at(-1)!.onlineId, 'Kest_01', 'stored trimmed');
    core.on('get_status', () => status({ onlineMenus: true }));
    await page.click('button.nav[data-view="home"]');
    await settle(page, core);
    assert.equal(await text(page, 'online-state'), en['online.ready']);
    assert.equal(await disabled(page, 'play-online'), false);
    assert.equal(await text(page, 'hero-off'), '');
  });

  test('a game that ends before the answer of its start: Home keeps its end', async () => {
    for (const cmd of ['play', 'play_online']) {
      const core = new Core({ uiLang: 'en', onlineId: 'Kest_01' });
      const held = core.hold(cmd);
      const page = await open(core);
      await page.click(cmd === 'play' ? '#play' : '#play-online');
      await until(() => held.length === 1, `the ${cmd} call`);
      await emit(page, 'game-exit', 3);
      held[0].ok(coreRecord(cmd === 'play' ? 'play-started' : 'online-started'));
      await settle(page, core);
      assert.equal(await text(page, 'home-msg'), 'The game closed (code 3).', cmd);
      assert.equal(await text(page, 'play-label'), 'Play', cmd);
      await closePage();
    }
  });

  test('a Play being prepared: the Game view says the disc is being mounted for it, its buttons off and saying why beside them; Stop says stopping, off and keeping the focus, until the start answers', async () => {
    const image = '/home/player/discs/kestrune.iso';
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang, discPath: '', discImage: image, autoMount: true });
      let starting = false;
      core.on('get_status', () => status({ gameStarting: starting, disc: disc({ root: null, image: null }) }));
      core.on('disc_status', () => disc({ root: null, image: null }));
      // The last start's failure, whose tool said nothing.
      core.on('play', () => {
        throw { err: 'udisksctl mount (exit code 1)', kind: 'mount-failed' } satisfies Failure;
      });
      const page = await open(core);
      await page.click('#play');
      await settle(page, core);
      assert.equal(await text(page, 'home-msg'), fill(d['fail.mountFailed'], { e: 'udisksctl mount (exit code 1)' }), lang);

      const held = core.hold('play');
      starting = true;
      await page.click('#play');
      await until(() => held.length === 1, 'the play call');
      await settle(page, core);
      assert.equal(await text(page, 'home-msg'), '', `${lang}: a new start clears the last one's line`);
      const rows = await page.evaluate(() => [...document.querySelectorAll('#status-list dd')].map((e) => e.textContent));
      assert.deepEqual(rows.slice(0, 2), [d['home.st.starting'], d['home.st.mounting']], lang);

      await page.click('button.nav[data-view="game"]');
      await settle(page, core);
      assert.equal(await text(page, 'disc-path'), fill(d['disc.forPlay'], { img: '~/discs/kestrune.iso' }), lang);
      assert.equal(await text(page, 'disc-state'), d['disc.mountingForPlay'], lang);
      for (const id of ['disc-mount', 'disc-folder', 'disc-auto']) {
        assert.equal(await disabled(page, id), true, `${lang}: ${id} is off while the Play prepares`);
        assert.equal(await page.getAttribute(`#${id}`, 'title'), d['disc.waitPlay'], `${lang}: ${id} says why`);
      }
      assert.equal(await text(page, 'disc-off'), d['disc.waitPlay'], `${lang}: said once beside the buttons, not only as their tooltip`);

      // Stop pressed from the keyboard: the button turns off and keeps the focus, and a
      // second Enter asks nothing more.
      await page.click('button.nav[data-view="home"]');
      await settle(page, core);
      await page.focus('#play');
      await page.keyboard.press('Enter');
      await settle(page, core);
      assert.ok(core.names().includes('stop_game'), lang);
      assert.equal(await text(page, 'run-state-text'), d['home.stopping'], lang);
      assert.equal(await text(page, 'play-label'), d['home.stop'], lang);
      assert.equal(await off(page, 'play'), true, `${lang}: Stop is off once pressed`);
      assert.equal(await focused(page), 'play', `${lang}: the focus stays on Stop`);
      await page.keyboard.press('Enter');
      await settle(page, core);
      assert.equal(core.names().filter((n) => n === 'stop_game').length, 1, `${lang}: Stop off takes no key`);
      assert.equal((await page.evaluate(() => [...document.querySelectorAll('#status-list dd')].map((e) => e.textContent)))[0],
        d['home.st.stopping'], lang);

      starting = false;
      held[0].err({ err: 'the start was stopped before the game ran', kind: 'start-stopped' });
      await settle(page, core);
      assert.equal(await text(page, 'home-msg'), d['home.startStopped'], lang);
      assert.equal(await text(page, 'play-label'), d['home.play'], lang);
      assert.equal(await off(page, 'play'), false, lang);
      assert.equal(await focused(page), 'play', `${lang}: the focus is on Play again`);
      assert.equal(await visible(page, '#run-state'), false, lang);
      await page.click('button.nav[data-view="game"]');
      await settle(page, core);
      assert.equal(await text(page, 'disc-path'), d['disc.none'], lang);
      assert.equal(await disabled(page, 'disc-mount'), false, lang);
      assert.equal(await page.getAttribute('#disc-mount', 'title'), '', lang);
      assert.equal(await text(page, 'disc-off'), '', `${lang}: no reason once the buttons are on`);
      await closePage();
    }
  });

  test('a status asked before a Play and answered after the click does not undo the start', async () => {
    const core = new Core({ uiLang: 'en' });
    const page = await open(core);
    const statuses = core.hold('get_status');
    await emit(page, 'features-ready');
    await until(() => statuses.length === 1, 'the status call');
    const plays = core.hold('play');
    await page.click('#play');
    await until(() => plays.length === 1, 'the play call');
    statuses[0].ok(status({ gameStarting: false }));
    await settle(page, core);
    assert.equal(await text(page, 'run-state-text'), 'Starting…');
    assert.equal(await text(page, 'play-label'), 'Stop');
    await closePage();
  });

  test('the disc panel: a remembered image that cannot be the disc says what is wrong with it, in both languages', async () => {
    const cut = coreRecord<Required<Failure>>('image-cut');
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang, autoMount: true, discImage: cut.subject, discPath: '' });
      const now = () => disc({ root: null, image: null, imageRefused: cut });
      core.on('get_status', () => status({ disc: now() }));
      core.on('disc_status', now);
      const page = await open(core);
      await page.click('button.nav[data-view="game"]');
      await settle(page, core);
      assert.equal(await text(page, 'disc-path'), d['disc.none'], lang);
      assert.equal(await page.getAttribute('#disc-state', 'class'), 'pill bad', lang);
      // What is wrong and the way on, where the image was offered as the disc.
      assert.equal(await text(page, 'disc-image'), fill(d['fail.imageCut'], { path: cut.subject }), lang);
      assert.equal(await disabled(page, 'disc-mount'), false, lang);
      await closePage();
    }
  });

  test('the disc panel: mounting mirrors the stored disc into the settings, a failure keeps them', async () => {
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang, discImage: '/home/player/old.iso', discPath: '/media/old' });
      let mounted = false;
      const now = () => (mounted ? disc({ image: '/home/player/discs/k.iso' }) : disc({ root: null, image: null }));
      core.on('get_status', () => status({ disc: now() }));
      core.on('disc_status', now);
      const page = await open(core);
      await page.click('button.nav[data-view="game"]');
      await settle(page, core);
      assert.ok(core.names().includes('disc_status'), 'entering Game asks for the disc');
      assert.equal(await text(page, 'disc-path'), d['disc.none']);
      assert.equal(await text(page, 'disc-state'), d['disc.notMounted']);
      assert.equal(await text(page, 'disc-image'), fill(d['disc.imageRemembered'], { img: '~/old.iso' }));
      assert.equal(await visible(page, '#disc-eject'), false);

      // An image whose name is not text: refused in the page's words, the name shown, no
      // mount tried; never read as a cancel.
      const notText = coreRecord<Required<Failure>>('chosen-not-text');
      core.dialogAnswer = notText;
      await page.click('#disc-mount');
      await settle(page, core);
      assert.equal(await text(page, 'disc-msg'), fill(d['fail.notText'], { path: notText.subject }));
      assert.equal(core.names().includes('mount_image'), false);

      // A failed mount: both lines show the core's text, the settings keep their disc.
      core.dialogAnswer = '/home/player/discs/bad.iso';
      core.on('mount_image', () => {
        throw 'the image holds no PS3_GAME folder';
      });
      await page.click('#disc-mount');
      await settle(page, core);
      assert.equal(await text(page, 'disc-msg'), 'the image holds no PS3_GAME folder');
      assert.equal(await text(page, 'home-msg'), 'the image holds no PS3_GAME folder');
      const dialog = core.dialogs.find((x) => x.dialog === 'open')!;
      assert.deepEqual(dialog.options, { title: d['disc.mount'], filters: [{ name: d['disc.imageFilter'], extensions: ['iso', 'ISO', 'dmg', 'cdr'] }, { name: d['disc.allFiles'], extensions: ['*'] }] });
      // The native dialog's own words come from the page, in its language.
      assert.deepEqual(dialog.labels, { title: d['ui.dialogOpen'], accept: d['ui.dialogOpen'], cancel: d['ui.dialogCancel'] });

      core.dialogAnswer = '/home/player/discs/k.iso';
      core.on('mount_image', () => {
        mounted = true;
        return disc();
      });
      await page.click('#disc-mount');
      await settle(page, core);
      const root = (disc() as { root: string }).root;
      assert.equal(await text(page, 'disc-msg'), fill(d['disc.mounted'], { dir: root }));
      assert.ok(!core.names().includes('save_settings'), 'the core stored the disc already');
      assert.equal(await text(page, 'disc-state'), `${disc().titleId} ${disc().appVer}`);
      assert.equal(await visible(page, '#disc-eject'), true);
      // The next autosave keeps what the core stored.
      await page.click('#auto-mount');
      await advanceTimer(page, 250);
      await settle(page, core);
      const saved = savedSettings(core).at(-1)!;
      assert.equal(saved.discImage, '/home/player/discs/k.iso');
      assert.equal(saved.discPath, root);

      // A question that cannot be asked is no answer: told, and nothing done.
      core.askAnswer = 'unasked';
      await page.click('#disc-eject');
      await settle(page, core);
      assert.equal(await text(page, 'disc-msg'), d['fail.coreUnreachable']);
      assert.equal(core.names().includes('eject_disc'), false);

      // Eject asks first and leaves the settings alone.
      core.askAnswer = true;
      await page.click('#disc-eject');
      await settle(page, core);
      assert.equal(await text(page, 'disc-msg'), d['disc.ejected']);
      assert.deepEqual(core.dialogs.at(-1)!.options,
        { title: d['disc.eject'], kind: 'info', okLabel: d['disc.eject'], cancelLabel: d['ui.dialogCancel'], message: d['disc.ejectAsk'] });

      // A folder that is no disc stays stored and says so after the refresh.
      mounted = false;
      core.dialogAnswer = '/home/player/Downloads';
      await advance(page, 1200); // the saved flash is over: the next timer is the save's
      await page.click('#disc-folder');
      await advanceTimer(page, 250);
      await settle(page, core);
      assert.equal(savedSettings(core).at(-1)!.discPath, '/home/player/Downloads');
      assert.deepEqual(core.dialogs.at(-1)!.labels, { title: d['ui.dialogChoose'], accept: d['ui.dialogChoose'], cancel: d['ui.dialogCancel'] });
      assert.equal(await text(page, 'disc-msg'), fill(d['disc.notADisc'], { dir: '/home/player/Downloads' }));
      await page.click('#disc-auto');
      await advanceTimer(page, 250);
      await settle(page, core);
      assert.equal(savedSettings(core).at(-1)!.discPath, '');
      assert.equal(await text(page, 'disc-msg'), d['disc.notFound']);

      // On Linux the chooser offers the raw images a loop device mounts, not the Mac's.
      core.on('get_status', () => status({ disc: now(), os: 'linux' }));
      await page.click('button.nav[data-view="home"]');
      await page.click('button.nav[data-view="game"]');
      await settle(page, core);
      core.dialogAnswer = null;
      await page.click('#disc-mount');
      await settle(page, core);
      assert.deepEqual(core.dialogs.at(-1)!.options, { title: d['disc.mount'], filters: [{ name: d['disc.imageFilter'], extensions: ['iso', 'ISO', 'img', 'IMG'] }, { name: d['disc.allFiles'], extensions: ['*'] }] });
      await closePage();
    }
  });

  test('message lines: redrawn in the new language, cleared when the disc or the install takes over', async () => {
    const core = new Core({ uiLang: 'en' });
    let root: string | null = null;
    const now = () => disc({ root, image: null });
    core.on('get_status', () => status({ builds: null, disc: now() }));
    core.on('disc_status', now);
    core.on('check_prereqs', () => prereqs({ disc: false, elfs: false }));
    const missing = coreRecord<Failure>('udisks-missing');
    core.on('mount_image', () => {
      throw missing;
    });
    const page = await open(core);
    await page.click('button.nav[data-view="game"]');
    await settle(page, core);
    core.dialogAnswer = '/home/player/discs/k.iso';
    await page.click('#disc-mount');
    await settle(page, core);
    const lines = async () => [await text(page, 'disc-msg'), await text(page, 'home-msg')];
    assert.deepEqual(await lines(), [en['disc.udisksMissing'], en['disc.udisksMissing']], 'what is missing, not the system\'s words');
    await page.selectOption('#ui-lang', 'pt-BR');
    await settle(page, core);
    assert.deepEqual(await lines(), [ptBR['disc.udisksMissing'], ptBR['disc.udisksMissing']], 'redrawn in the new language');

    // The disc folder chosen instead: the mount's failure is no longer true anywhere.
    root = '/home/player/discs/ZQPL36052';
    core.dialogAnswer = root;
    await page.click('#disc-folder');
    await advanceTimer(page, 250);
    await settle(page, core);
    assert.deepEqual(await lines(), ['', '']);

    // The install takes Home's message line over.
    root = null;
    core.dialogAnswer = '/home/player/discs/k.iso';
    await page.click('#disc-mount');
    await settle(page, core);
    assert.equal(await text(page, 'home-msg'), ptBR['disc.udisksMissing']);
    await page.click('button.nav[data-view="home"]');
    await settle(page, core);
    core.dialogAnswer = null;
    await page.click('#inst-start');
    await settle(page, core);
    assert.equal(await text(page, 'home-msg'), '');
    assert.notEqual(await text(page, 'inst-msg'), ptBR['inst.noDisc'], 'the disc line above says so already');
    assert.equal(await text(page, 'inst-disc'), ptBR['inst.noDisc']);
    await closePage();
  });

  test('Steam: the links follow steam_status; adding waits for Steam to quit, one action at a time', async () => {
    const core = new Core({ uiLang: 'en' });
    let runningUntil = 3000; // fake-clock ms at which Steam has closed
    let clock = 0;
    core.on('steam_status', () => ({ ...coreRecord<object>('steam-status'), running: clock < runningUntil }));
    const page = await open(core);
    assert.equal(await visible(page, '#steam-add'), true);
    assert.equal(await visible(page, '#steam-remove'), false, 'nothing to remove');
    core.askAnswer = true;
    await page.click('#steam-add');
    await settle(page, core);
    assert.equal(await text(page, 'status-msg'), en['steam.quitting']);
    assert.deepEqual([await off(page, 'steam-add'), await focused(page)], [true, 'steam-add'], 'off, the focus kept');
    assert.deepEqual(core.dialogs.map((x) => x.options.message), [en['steam.confirmAdd'], en['steam.quitAsk']]);
    await page.click('#steam-add', { force: true });
    // Each step waits for the page's next timer, so every advance fires exactly one.
    const tick = async (ms: number) => {
      await until(async () => (await pendingTimers(page)) > 0, 'the next timer of the wait');
      await advance(page, ms);
      await settle(page, core);
    };
    for (let t = 500; t <= 3000; t += 500) {
      clock = t;
      await tick(500);
    }
    assert.ok(!core.names().includes('steam_add'), 'the second wait of 1 s is still running');
    await tick(999);
    assert.ok(!core.names().includes('steam_add'));
    await tick(1);
    assert.equal(core.names().filter((n) => n === 'steam_add').length, 1, 'one add, about 4 s after the click');
    assert.equal(await text(page, 'status-msg'), fill(en['steam.added'], { n: 2 }) + ' ' + en['steam.noArt']);
    assert.deepEqual([await off(page, 'steam-add'), await focused(page)], [false, 'steam-add'], 'on again, the focus kept');

    // Steam never closes: after 40 checks the page gives up and writes nothing.
    runningUntil = Infinity;
    const before = core.calls.length;
    await page.click('#steam-add');
    await settle(page, core);
    for (let i = 0; i < 40; i++) await tick(500);
    assert.equal(await text(page, 'status-msg'), en['steam.quitFailed']);
    assert.equal(core.names().slice(before).filter((n) => n === 'steam_status').length, 1 + 40 + 1);
    assert.equal(core.names().filter((n) => n === 'steam_add').length, 1);
    assert.equal(await disabled(page, 'steam-add'), false);
    assert.equal(await pendingTimers(page), 0);
  });

  test('Steam: Remove asks with its verb, Cancel answering Enter, in both languages', async () => {
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang });
      core.on('steam_status', () => ({ ...coreRecord<object>('steam-status'), running: false, added: 1 }));
      const page = await open(core);
      assert.equal(await visible(page, '#steam-remove'), true, lang);
      core.askAnswer = false;
      await page.click('#steam-remove');
      await settle(page, core);
      assert.deepEqual(core.dialogs.map((x) => x.options), [{ title: d['steam.remove'], kind: 'warning', okLabel: d['steam.remove'],
        cancelLabel: d['install.cancel'], destructive: true, message: d['steam.confirmRemove'] }], lang);
      assert.ok(!core.names().includes('steam_remove'), `${lang}: Cancel removes nothing`);
      core.askAnswer = true;
      await page.click('#steam-remove');
      await settle(page, core);
      assert.equal(core.names().filter((n) => n === 'steam_remove').length, 1, lang);
      assert.equal(await text(page, 'status-msg'), d['steam.removed'], lang);
      await closePage();
    }
  });

  test('Steam installed as a Flatpak: Add says why it cannot; beside a native Steam, the added line says it was left out', async () => {
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang });
      let status = { ...coreRecord<object>('steam-status'), running: false, users: 0, added: 0, sandboxed: 1 };
      core.on('steam_status', () => status);
      core.on('steam_add', () => {
        throw { err: 'steam-sandboxed', kind: 'steam-sandboxed' };
      });
      const page = await open(core);
      assert.equal(await visible(page, '#steam-add'), true, 'Add stays, to say why');
      core.askAnswer = true;
      await page.click('#steam-add');
      await settle(page, core);
      assert.equal(await text(page, 'status-msg'), d['steam.sandboxed']);
      status = { ...status, users: 1 };
      core.on('steam_add', () => ({ users: 1, art: true, sandboxed: 1 }));
      await page.click('#steam-add');
      await settle(page, core);
      assert.equal(await text(page, 'status-msg'), fill(d['steam.added'], { n: 1 }) + ' ' + d['steam.sandboxedLeft']);
    }
  });

  test('a number field of a hidden view gets its value when the view opens, not at start', async () => {
    const core = new Core({ uiLang: 'en', jobs: 6, saveBackupsKeep: 9 });
    const page = await open(core);
    const values = () => page.evaluate(() => ['jobs', 'saves-keep'].map((id) => (document.getElementById(id) as HTMLInputElement).value));
    assert.deepEqual(await values(), ['', '']);
    await page.click('button.nav[data-view="advanced"]');
    await settle(page, core);
    assert.deepEqual(await values(), ['6', '']);
    await page.click('button.nav[data-view="game"]');
    await settle(page, core);
    assert.deepEqual(await values(), ['6', '9']);
  });

  test('the job view: lines drawn once per frame, a bounded pane, the outcome of the exit', async () => {
    const core = new Core({ uiLang: 'en', rebuildSteps: ['lift'] });
    core.on('check_prereqs', () => prereqs({ ok: true, deps: true }));
    const page = await open(core);
    await page.click('button.nav[data-view="advanced"]');
    await settle(page, core);
    core.askAnswer = true;
    await page.click('#start');
    await settle(page, core);
    assert.deepEqual(core.calls.find((c) => c.cmd === 'start_rebuild')?.args, { req: { steps: ['lift'], jobs: null } });
    assert.equal(await visible(page, '#cancel'), true);
    const lines = ['==> toolkit', '==> lift', '==> [3/10] functions', ...Array.from({ length: 2500 }, (_, i) => `\x1b[32mline ${i}\x1b[0m`)];
    await page.evaluate((ls) => (window as unknown as { __tolEvents(b: unknown[]): void }).__tolEvents(ls.map((l) => ['rebuild-line', l])), lines);
    assert.equal(await text(page, 'log'), '', 'nothing drawn before the frame');
    await advance(page, 16);
    const pane = (await text(page, 'log'))!.split('\n');
    assert.equal(pane.length, 2000);
    assert.equal(pane.at(-1), 'line 2499');
    const steps = await page.evaluate(() => [...document.querySelectorAll('#steps li')].map((li) => li.className));
    assert.deepEqual(steps, ['step-done', 'step-skipped', 'step-running']);
    assert.match((await text(page, 'progress-text'))!, /^\d+%$/);
    assert.equal(await pendingTimers(page), 0, 'one frame, then nothing');
    await page.click('#cancel');
    await emit(page, 'rebuild-exit', -1);
    await settle(page, core);
    assert.equal(await text(page, 'install-msg'), en['install.cancelled']);
    assert.match((await page.getAttribute('#install-msg', 'class'))!, /\bbad\b/);
    assert.equal(await visible(page, '#cancel'), false);

    // Every step chosen: asks first; with the build tools missing, deps is added to the job.
    core.on('check_prereqs', () => prereqs({ ok: false, deps: false }));
    await page.click('#prereq-recheck');
    await settle(page, core);
    await page.evaluate(() => document.querySelectorAll<HTMLInputElement>('#steps-pick input').forEach((i) => {
      if (!i.checked) i.click();
    }));
    // Above its range: refused with the range, nothing stored; then the most it takes.
    const saves = savedSettings(core).length;
    await page.fill('#jobs', '65');
    await page.dispatchEvent('#jobs', 'change');
    await advance(page, 250);
    await settle(page, core);
    assert.equal(await text(page, 'jobs-msg'), fill(en['settings.wholeNumber'], { min: 0, max: 64 }));
    assert.equal(savedSettings(core).slice(saves).some((s) => s.jobs === 65), false, '65 is not stored');
    await page.fill('#jobs', '64');
    await page.dispatchEvent('#jobs', 'change');
    await advance(page, 250);
    await settle(page, core);
    assert.equal(await text(page, 'jobs-msg'), '');
    const saved = savedSettings(core).at(-1)!;
    assert.deepEqual([saved.rebuildSteps, saved.jobs], [[], 64]);
    core.dialogs.length = 0;
    await page.click('#start');
    await settle(page, core);
    assert.deepEqual(core.dialogs.map((x) => x.options.message), [en['run.askAll'], en['install.askMissing']]);
    assert.deepEqual(core.calls.filter((c) => c.cmd === 'start_rebuild').at(-1)?.args, { req: { steps: [], jobs: 64 } });
    assert.deepEqual(await probe<string[]>(page, '(p) => p.job.steps.map((s) => s.id)'),
      ['deps', 'toolkit', 'venv', 'decrypt', 'analyse', 'lift', 'spu', 'build']);
    await emit(page, 'rebuild-exit', 0);
    await settle(page, core);
    assert.equal(await text(page, 'install-msg'), en['install.done']);
  });

  test('the log pane: follows the end once shown, leaves a reader where they are, stays bounded, words the marks', async () => {
    const lines = (from: number, n: number, width = 0) =>
      Array.from({ length: n }, (_, i) => ['rebuild-line', `line ${from + i}` + '#'.repeat(width)]);
    const send = (page: Page, batch: unknown[]) =>
      page.evaluate((b) => (window as unknown as { __tolEvents(b: unknown[]): void }).__tolEvents(b), batch);
    const gap = (page: Page) => page.evaluate(() => {
      const p = document.getElementById('log')!;
      return p.scrollHeight - p.scrollTop - p.clientHeight;
    });
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang });
      const page = await open(core);
      // A job started from Home prints while the Advanced view is hidden.
      await send(page, lines(0, 400));
      await advance(page, 16);
      await page.click('button.nav[data-view="advanced"]');
      await settle(page, core);
      assert.ok(await page.evaluate(() => document.getElementById('log')!.scrollHeight > 2 * document.getElementById('log')!.clientHeight));
      await until(async () => (await gap(page)) <= 1, 'the pane shown at its end');
      await send(page, lines(400, 50));
      await advance(page, 16);
      assert.ok((await gap(page)) <= 1, 'and it stays there as lines come');

      // A reader who scrolled up is not moved, even while the top of the pane goes.
      const scrollTo = (page: Page, top: number | null) => page.evaluate((to) => new Promise((done) => {
        const p = document.getElementById('log')!;
        p.addEventListener('scroll', () => done(0), { once: true });
        p.scrollTop = to ?? p.scrollHeight;
      }), top);
      await scrollTo(page, 4000); // about line 230 of 451
      await send(page, lines(450, 1));
      await advance(page, 16);
      assert.ok((await gap(page)) > 30);
      const top = () => page.evaluate(() => document.getElementById('log')!.scrollTop);
      // The line at the top of the view, from the text at the pane's top edge.
      const line = () => page.evaluate(() => {
        const p = document.getElementById('log')!;
        p.scrollIntoView({ block: 'center' });
        const box = p.getBoundingClientRect();
        const at = document.caretRangeFromPoint(box.left + 2, box.top + 20)!;
        const text = at.startContainer.textContent ?? '';
        const from = text.lastIndexOf('\n', at.startOffset - 1) + 1;
        const to = text.indexOf('\n', from);
        return text.slice(from, to < 0 ? undefined : to);
      });
      const seen = await line();
      await send(page, lines(451, 1700)); // the first 151 lines go
      await advance(page, 16);
      assert.equal((await text(page, 'log'))!.split('\n').length, 2000);
      assert.equal(await line(), seen, 'the same line stays at the top of the view');
      assert.ok((await top()) > 0);

      // Back at the end, a flood of long pieces: the pane keeps the newest within its bounds.
      await scrollTo(page, null);
      for (let i = 0; i < 20; i++) await send(page, lines(4000 + 40 * i, 40, 16 * 1024));
      await send(page, [['rebuild-line', { leftEnded: 4242 }], ['rebuild-line', { notShown: 12345 }], ['rebuild-line', 'the end']]);
      await advance(page, 16);
      const pane = (await text(page, 'log'))!;
      assert.ok(pane.length <= 256 * 1024 + 17 * 1024, `pane of ${pane.length} characters`);
      assert.deepEqual(pane.split('\n').slice(-3), [
        fill(d['install.leftEnded'], { group: 4242 }),
        fill(d['install.notShown'], { n: (12345).toLocaleString(lang) }),
        'the end',
      ]);
      assert.ok((await gap(page)) <= 1);
      assert.ok(await probe<boolean>(page, '(p) => p.job.log.join("").length <= 4 * 1024 * 1024'));
      await closePage();
    }
  });

  test('the install card: asks, starts, classifies a failure, retries without asking', async () => {
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang, portDir: '/old/checkout' });
      let installed = false;
      core.on('get_status', () => (installed ? status() : status({ builds: null })));
      core.on('check_prereqs', () => prereqs({ sources: null, freeGb: 100, needGb: 4, disc: true, clt: true }));
      const page = await open(core);
      assert.equal(await visible(page, '#home-install'), true);
      assert.equal(await text(page, 'inst-lead'), fill(d['inst.lead'], { min: '10–30', gb: 4 }));
      core.askAnswer = true;
      await page.click('#inst-start');
      await settle(page, core);
      assert.equal(core.dialogs.at(-1)!.options.message, fill(d['inst.ask'], { min: '10–30', gb: 4 }));
      assert.ok(core.names().includes('start_install'));
      assert.equal(await probe<string>(page, '(p) => p.page.settings.portDir'), '', 'the install clears the port folder');
      assert.equal(await visible(page, '#inst-cancel'), true);
      assert.equal(await visible(page, '#inst-start'), false);
      await page.evaluate(() => (window as unknown as { __tolEvents(b: unknown[]): void }).__tolEvents([
        ['rebuild-line', '==> sources'], ['rebuild-line', '==> deps'], ['rebuild-line', '==> lift'],
        ['rebuild-line', 'ERROR: lifter crashed: <b>0x1f</b>'],
      ]));
      await advance(page, 16);
      assert.equal(await text(page, 'inst-stage'), d['inst.stage.lift']);
      assert.match((await text(page, 'inst-text'))!, new RegExp(`^${fill(d['inst.stepN'], { i: 7, n: 9 })} · \\d+%`));
      // For assistive technology: the stage a polite status, the bar a progress bar named
      // for the card (a name the window's accessibility tree keeps; one taken from the
      // changing status it drops) whose value is the percent shown.
      const bar = await page.evaluate(() => {
        const b = document.querySelector('#inst-live [role="progressbar"]')!;
        return { now: b.getAttribute('aria-valuenow'), name: b.getAttribute('aria-label'),
          status: document.getElementById('inst-stage')!.getAttribute('role') };
      });
      assert.deepEqual(bar, { now: /(\d+)%/.exec((await text(page, 'inst-text'))!)![1], name: d['inst.title'], status: 'status' });
      await emit(page, 'rebuild-exit', 2);
      await settle(page, core);
      assert.equal(await visible(page, '#inst-error'), true);
      assert.equal(await page.getAttribute('#inst-error', 'role'), 'alert');
      assert.equal(await text(page, 'inst-error-text'), d['inst.err.lift']);
      assert.equal(await text(page, 'inst-error-detail'), 'lifter crashed: <b>0x1f</b>');
      assert.equal(await text(page, 'inst-start'), d['inst.retry']);
      assert.equal(await visible(page, '#inst-report'), true);
      const asked = core.dialogs.length;
      await page.click('#inst-start');
      await settle(page, core);
      assert.equal(core.dialogs.length, asked, 'a retry does not ask');
      assert.equal(core.names().filter((n) => n === 'start_install').length, 2);
      installed = true;
      assert.equal(await focused(page), 'inst-cancel', `${lang}: Try again handed its focus to Stop`);
      await emit(page, 'rebuild-exit', 0);
      await settle(page, core);
      assert.equal(await text(page, 'inst-msg'), d['inst.done']);
      assert.equal(await focused(page), 'play', `${lang}: installed, the focus is on Play`);
      assert.equal(await text(page, 'inst-pill'), d['inst.pillDone']);
      // Installed: the outcome and the log stay, the text from before the install goes.
      for (const id of ['#inst-lead', '#inst-disc', '#inst-start', '#inst-pick'])
        assert.equal(await visible(page, id), false, `${lang}: ${id} after the install`);
      await closePage();
    }
  });

  test('the install card: stopping asks with its act, Keep installing answering Enter; the focus stays on the player\'s way', async () => {
    // Pressed as a keyboard does, the question's window then taking the focus from the page.
    const pressAndAsk = (page: Page, id: string) => page.evaluate((i) => {
      const b = document.getElementById(i)!;
      b.focus();
      b.click();
      b.blur();
    }, id);
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang });
      core.on('get_status', () => status({ builds: null }));
      core.on('check_prereqs', () => prereqs({ freeGb: 100, needGb: 4, disc: true, clt: true }));
      const page = await open(core);
      core.askAnswer = true;
      await page.focus('#inst-start');
      await page.keyboard.press('Enter');
      await settle(page, core);
      assert.equal(await visible(page, '#inst-cancel'), true, `${lang}: running`);
      assert.equal(await focused(page), 'inst-cancel', `${lang}: Install hands its focus to Stop`);
      core.askAnswer = false;
      await pressAndAsk(page, 'inst-cancel');
      await settle(page, core);
      assert.deepEqual(core.dialogs.at(-1)!.options, { title: d['inst.stop'], kind: 'warning', okLabel: d['inst.stop'],
        cancelLabel: d['inst.keepGoing'], destructive: true, message: d['inst.askCancel'] }, lang);
      assert.ok(!core.names().includes('cancel_rebuild'), `${lang}: Keep installing keeps it going`);
      assert.equal(await focused(page), 'inst-cancel', `${lang}: back on Stop after the question`);
      core.askAnswer = true;
      await pressAndAsk(page, 'inst-cancel');
      await settle(page, core);
      assert.ok(core.names().includes('cancel_rebuild'), `${lang}: Stop the install stops it`);
      await page.focus('#inst-cancel');
      await emit(page, 'rebuild-exit', 130);
      await settle(page, core);
      assert.equal(await text(page, 'inst-msg'), d['inst.cancelled'], lang);
      assert.equal(await focused(page), 'inst-start', `${lang}: stopped, the focus is on Try again`);
      await closePage();
    }
  });

  test('the install card: a short disk asks even on retry; the developer-tools wait can be cancelled', async () => {
    const core = new Core({ uiLang: 'en' });
    core.on('get_status', () => status({ builds: null }));
    let clt = false;
    core.on('check_prereqs', () => prereqs({ clt, disc: true, freeGb: 2, needGb: 4 }));
    core.on('start_install', () => {
      throw { err: 'no-disc', kind: 'no-disc' };
    });
    const page = await open(core);
    core.askAnswer = true;
    await page.click('#inst-start');
    await settle(page, core);
    assert.equal(core.dialogs.at(-1)!.options.message, fill(en['inst.diskLow'], { free: 2, gb: 4 }));
    assert.equal(await text(page, 'inst-msg'), en['inst.clt']);
    assert.ok(core.names().includes('install_clt'));
    assert.equal(await visible(page, '#inst-live'), false, 'no live block before a job');
    assert.equal(await visible(page, '#inst-cancel'), true);
    assert.equal(await visible(page, '#inst-start'), false);
    await advance(page, 5000);
    await settle(page, core);
    assert.ok(!core.names().includes('start_install'), 'still waiting');
    await page.click('#inst-cancel');
    await settle(page, core);
    assert.equal(await text(page, 'inst-msg'), '');
    assert.equal(await pendingTimers(page), 0);
    assert.equal(await visible(page, '#inst-start'), true);

    clt = true;
    await page.click('#inst-start');
    await settle(page, core);
    assert.equal(await text(page, 'inst-msg'), en['inst.noDisc'], 'a refused start shows the card’s own text');
    assert.equal(await probe<boolean>(page, '(p) => p.page.jobRunning'), false);
  });

  test('the prerequisites card: only the latest answer applies; rows, actions and the pill', async () => {
    const core = new Core({ uiLang: 'en' });
    const page = await open(core);
    const held = core.hold('check_prereqs');
    await page.click('button.nav[data-view="advanced"]');
    await page.click('#prereq-recheck');
    await until(() => held.length === 2, 'two requests');
    assert.equal(await text(page, 'prereq-msg'), en['prereq.checking']);
    const row = (level: string, name: string, key: string, message: string, path: string | null = null, optional = false) =>
      ({ level, name, key, message, vars: key === 'diskLow' ? { free: '3', need: '4' } : {}, path, optional });
    const newer = prereqs({
      ok: false, clt: true, deps: false, sources: null,
      checks: [
        row('ok', 'xcode-clt', 'cltOk', 'installed'),
        row('warn', 'disk', 'diskLow', 'only 3 GB free'),
        row('fail', 'disc', 'discMissing', 'not mounted'),
        row('warn', 'builds', 'someNewKey', 'the core\'s own words'),
        row('info', 'venv', '', '/home/player/venv', '/home/player/venv'),
        row('optional', 'rpcs3', 'rpcs3NotNeededOwn', 'x', null, true),
      ],
    });
    held[1].ok(newer);
    await settle(page, core);
    held[0].ok(prereqs({ ok: true, checks: [] }));
    await settle(page, core);
    const rows = await page.evaluate(() => [...document.querySelectorAll('#prereqs li')].map((li) => ({
      cls: li.className, text: li.querySelector('.check-body')!.textContent, button: li.querySelector('button')?.textContent ?? null,
    })));
    assert.deepEqual(rows, [
      { cls: 'check check-fail', text: 'The disc' + en['prereq.msg.discMissing'], button: en['disc.mount'] },
      { cls: 'check check-warn', text: 'Disk space' + fill(en['prereq.msg.diskLow'], { free: 3, need: 4 }), button: null },
      { cls: 'check check-warn', text: 'Builds' + 'the core\'s own words', button: en['port.pickShort'] },
      { cls: 'check check-ok', text: en['prereq.name.xcode-clt'] + en['prereq.msg.cltOk'], button: null },
      { cls: 'check check-info', text: 'Python environment~/venv', button: null },
      { cls: 'check check-optional', text: 'RPCS3 optional' + en['prereq.msg.rpcs3NotNeededOwn'], button: null },
    ]);
    assert.equal(await text(page, 'prereq-summary'), fill(en['prereq.missingN'], { n: 1 }));
    assert.equal(await page.getAttribute('#prereq-summary', 'class'), 'pill bad');
    assert.equal(await visible(page, '#prereq-fix'), false, 'no build tools without a port folder');
    assert.equal(await text(page, 'prereq-msg'), '');
  });

  test('the port folder card: the found folders but the one in use; choosing saves, then status, then prerequisites', async () => {
    for (const [lang, d] of LANGS) {
      const core = new Core({ uiLang: lang });
      const ok = coreRecord<{ root: string }>('builds-ok');
      const other = { ...coreRecord<object>('builds-missing'), root: '/home/player/other-checkout' };
      core.on('find_port_dirs', () => [ok, other]);
      const page = await open(core);
      await page.click('button.nav[data-view="advanced"]');
      await page.click('#find-port-dirs');
      await settle(page, core);
      const items = await page.evaluate(() => [...document.querySelectorAll('#port-list li .path')].map((e) => e.textContent));
      assert.deepEqual(items, ['~/other-checkout'], lang);
      assert.equal(await text(page, 'port-summary'), d['port.ready']);
      assert.match((await text(page, 'port-builds'))!, new RegExp(`^${d['port.autoFound']} `));
      // The chooser opens on the folder found by itself, then on the one chosen.
      const chooserStart = async () => {
        core.dialogs.length = 0;
        await page.click('#pick-port-dir');
        await settle(page, core);
        return core.dialogs[0]?.options.defaultPath;
      };
      const found = record<{ builds: { root: string } }>('status').builds.root;
      assert.ok(found);
      assert.equal(await chooserStart(), found, lang);
      const before = core.calls.length;
      await page.click('#port-list button');
      await advance(page, 250);
      await settle(page, core);
      assert.deepEqual(core.names().slice(before).filter((n) => n !== 'launch_preview' && n !== 'steam_status'),
        ['save_settings', 'get_status', 'check_prereqs']);
      assert.equal(savedSettings(core).at(-1)!.portDir, '/home/player/other-checkout');
      assert.equal(await page.inputValue('#port-dir'), '/home/player/other-checkout');
      assert.equal(await chooserStart(), '/home/player/other-checkout', lang);
      await closePage();
    }
  });

  test('Home\'s status in the smallest window: a long path wraps after a "/", never inside a folder\'s name', async () => {
    const playDir = '/srv/games/tolvarinde-play-folder-of-the-second-player/shared-install/another-long-folder-name';
    const core = new Core({ uiLang: 'pt-BR' });
    core.on('get_status', () => status({ playDir }));
    const page = await open(core);
    await page.setViewportSize({ width: 880, height: 600 });
    const seen = await page.evaluate(() => {
      const dd = [...document.querySelectorAll('#status-list dd')].at(-1)!;
      const lines = new Set<number>();
      const split: string[] = [];
      for (const node of dd.childNodes) {
        if (node.nodeType !== Node.TEXT_NODE) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
        if (tops.size > 1) split.push(node.textContent!);
        tops.forEach((t) => lines.add(t));
      }
      return { text: dd.textContent, wraps: lines.size > 1, split };
    });
    assert.deepEqual(seen, { text: playDir, wraps: true, split: [] });
  });

  test('the play folder\'s default path in its hint never breaks at its hyphen, at any width', async () => {
    for (const lang of ['en', 'pt-BR']) {
      const page = await open(new Core({ uiLang: lang }));
      await page.click('button.nav[data-view="game"]');
      for (let width = 880; width <= 1100; width += 6) {
        await page.setViewportSize({ width, height: 600 });
        const lines = await page.evaluate(() => {
          const node = document.querySelector('[data-i18n="play.lead"]')!.firstChild as Text;
          const start = node.data.indexOf('~/.local');
          const range = document.createRange();
          range.setStart(node, start);
          range.setEnd(node, node.data.indexOf('recomp', start) + 'recomp'.length);
          return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
        });
        assert.equal(lines, 1, `${lang} at ${width}`);
      }
    }
  });

  test('the debug strip in the smallest window: its text keeps a line\'s measure, the link goes under it', async () => {
    const page = await open(new Core({ uiLang: 'pt-BR' }));
    await page.setViewportSize({ width: 880, height: 600 });
    const box = await page.evaluate(() => {
      const strip = document.querySelector('.debug-strip')!;
      const [text, link] = [strip.querySelector('p')!, strip.querySelector('button')!].map((e) => e.getBoundingClientRect());
      return { width: text.width, linkBelow: link.top >= text.bottom - 1 };
    });
    assert.ok(box.width >= 300 && box.linkBelow, JSON.stringify(box));
  });

  test('every view and tab asks what it shows', async () => {
    const core = new Core({ uiLang: 'en' });
    const page = await open(core);
    const cases: [string, string[]][] = [
      ['button.nav[data-view="graphics"]', ['list_screens', 'list_mods']],
      ['button.nav[data-view="performance"]', ['shader_cache_info']],
      ['button.nav[data-view="game"]', ['disc_status', 'saves_overview', 'list_audio_outputs']],
      ['button.nav[data-view="controls"]', ['get_input_map']],
      ['button.nav[data-view="advanced"]', ['check_prereqs']],
      ['button.tab[data-tab="updates"]', []],
      ['button.tab[data-tab="log"]', ['read_game_log']],
      ['button.tab[data-tab="diagnostics"]', ['report_info', 'crash_reports', 'report_list']],
      ['button.tab[data-tab="env"]', ['launch_preview']],
      ['button.nav[data-view="home"]', ['get_status', 'steam_status']],
    ];
    for (const [sel, want] of cases) {
      const before = core.calls.length;
      await page.click(sel);
      await settle(page, core);
      assert.deepEqual(core.names().slice(before), want, sel);
    }
    const cache = coreRecord<{ path: string | null }>('shader-cache');
    assert.equal(await text(page, 'sc-info'), cache.path ? (await text(page, 'sc-info'))! : en['sc.off']);
  });
});
