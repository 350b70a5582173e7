// The page's spine in headless Chromium against the stand-in core: start-up, the status
// order, the autosave, failures, the language switch, navigation, feature gating, timers.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { en } from '../../src/texts/en';
import { ptBR } from '../../src/texts/pt-BR';
import { homeRelative } from '../../src/spine/format';
import { coreRecord, record } from '../records';
import { fill, session } from './session';
import { advance, Core, type Failure, emit, pendingTimers, settle, started, text, until } from './standin';

// Links on Home: one to a tab, one to a tab that does not exist.
const HOME = `<a id="go-log" data-go="advanced:log">log</a><a id="go-bad" data-go="advanced:nope">bad</a>`;

type Probe = {
  page: { jobRunning: boolean; gameRunning: boolean };
  showFailure(line: string, command: string, error: unknown): void;
  CoreFailure: new (text: string, kind: string) => Error;
  autosave(next?: () => void): void;
};
const probe = <T>(page: Page, fn: (p: Probe) => T) =>
  page.evaluate(`(${fn.toString()})(window.__tolPageProbe)`) as Promise<T>;

const status = (over: Record<string, unknown> = {}) => ({ ...record<Record<string, unknown>>('status'), ...over });
const classes = (page: Page, sel: string) => page.evaluate((s) => document.querySelector(s)?.className ?? null, sel);
const startCalls = ['get_settings', 'list_mods', 'settings_refused', 'take_unkept_texts', 'get_status', 'steam_status'];
const takes = ['take_game_failure', 'take_play_request', 'take_online_request', 'take_start_view'];

describe('the page against a stand-in core', () => {
  const s = session();
  const open = (core: Core, html = HOME) => s.load(core, html);
  const active = (page: Page) =>
    page.evaluate(() => [...document.querySelectorAll('section.view.active, .tab-panel.active, button.active')].map((e) => (e as HTMLElement).dataset.view || (e as HTMLElement).dataset.tab || e.id));

  test('start-up: settings, status, the start-up requests, then the three start requests', async () => {
    const missing = coreRecord('builds-missing');
    const cases: {
      what: string;
      settings?: Record<string, unknown>;
      status?: Record<string, unknown>;
      answers?: Record<string, unknown>;
      calls: string[];
      then?: (page: Page, core: Core) => Promise<void>;
    }[] = [
      {
        what: 'builds ok, nothing requested',
        calls: [...startCalls, 'report_info', 'shader_cache_info', 'check_updates', ...takes],
        then: async (page, core) => {
          assert.deepEqual(core.calls.find((c) => c.cmd === 'check_updates')?.args, { online: true });
          assert.deepEqual(await active(page), ['home', 'view-home', 'install', 'tab-install']);
          assert.equal(await text(page, 'app-version'), 'v0.4.5');
        },
      },
      {
        what: 'update checks turned off: the check stays local',
        settings: { autoUpdateCheck: false },
        calls: [...startCalls, 'report_info', 'shader_cache_info', 'check_updates', ...takes],
        then: async (_, core) => assert.deepEqual(core.calls.find((c) => c.cmd === 'check_updates')?.args, { online: false }),
      },
      {
        what: 'no port folder: prerequisites and a search',
        status: { builds: null },
        calls: [...startCalls, 'check_prereqs', 'report_info', 'shader_cache_info', 'check_updates', 'find_port_dirs', ...takes],
      },
      {
        what: 'builds not ok: prerequisites, no search',
        status: { builds: missing },
        calls: [...startCalls, 'check_prereqs', 'report_info', 'shader_cache_info', 'check_updates', ...takes],
      },
      {
        what: 'a play request starts Play, not in debug mode',
        answers: { take_play_request: true },
        calls: [...startCalls, 'report_info', 'shader_cache_info', 'check_updates', ...takes, 'play', 'get_status', 'steam_status', 'report_info'],
        then: async (page, core) => {
          assert.deepEqual(core.calls.find((c) => c.cmd === 'play')?.args, { diagnostic: false });
          const r = coreRecord<{ log: string; backup: string; firstBoot: boolean }>('play-started');
          assert.ok(r.firstBoot && r.backup, 'the core\'s first Play backs the saves up and boots the play folder first');
          assert.equal(await text(page, 'home-msg'),
            fill(en['home.started'], { log: homeRelative(r.log) }) + ' ' + en['home.firstBootShort'] + fill(en['home.backedUp'], { id: r.backup }));
        },
      },
      {
        what: 'both requests: only Play online starts',
        answers: { take_play_request: true, take_online_request: true },
        calls: [...startCalls, 'report_info', 'shader_cache_info', 'check_updates', ...takes, 'play_online', 'get_status', 'steam_status'],
        then: async (page) => {
          const r = coreRecord<{ log: string; menus: string }>('online-started');
          assert.equal(r.menus, 'v1.7');
          assert.equal(await text(page, 'home-msg'), fill(en['online.started'], { log: homeRelative(r.log) }) + ' ' + en['home.firstBootShort']);
        },
      },
      {
        what: 'a play request without usable builds starts nothing',
        status: { builds: missing },
        answers: { take_play_request: true, take_start_view: 'graphics' },
        calls: [...startCalls, 'check_prereqs', 'report_info', 'shader_cache_info', 'check_updates', ...takes, 'list_screens',
          'list_mods', 'view:graphics'],
      },
      {
        what: 'a play request while the game runs starts nothing',
        status: { gameRunning: true },
        answers: { take_play_request: true },
        calls: [...startCalls, 'report_info', 'shader_cache_info', 'check_updates', ...takes],
      },
      {
        what: 'failed start requests count as none',
        answers: { take_play_request: 'throw', take_online_request: 'throw', take_start_view: 'throw' },
        calls: [...startCalls, 'report_info', 'shader_cache_info', 'check_updates', ...takes],
      },
      {
        what: 'start view "advanced" opens the install tab',
        answers: { take_start_view: 'advanced' },
        calls: [...startCalls, 'report_info', 'shader_cache_info', 'check_updates', ...takes, 'check_prereqs', 'view:advanced'],
        then: async (page) => assert.deepEqual(await active(page), ['advanced', 'view-advanced', 'install', 'tab-install']),
      },
      {
        what: 'a start view that is not exactly a view name is ignored',
        answers: { take_start_view: 'Graphics' },
        calls: [...startCalls, 'report_info', 'shader_cache_info', 'check_updates', ...takes],
        then: async (page) => assert.deepEqual(await active(page), ['home', 'view-home', 'install', 'tab-install']),
      },
    ];
    for (const c of cases) {
      const core = new Core(c.settings);
      core.on('get_status', () => status(c.status));
      for (const [cmd, value] of Object.entries(c.answers ?? {}))
        core.on(cmd, () => {
          if (value === 'throw') throw 'Command failed';
          return value;
        });
      const page = await open(core);
      await started(page);
      const view = await page.evaluate(() => document.querySelector('section.view.active')?.id.slice(5));
      const seen = core.names();
      if (view !== 'home') seen.push(`view:${view}`);
      assert.deepEqual(seen, c.calls, c.what);
      await c.then?.(page, core);
      await s.drop();
    }
  });

  test('only the latest status applies; only rebuild-exit clears the job flag', async () => {
    const core = new Core();
    const held = core.hold('get_status');
    const page = await open(core);
    await until(() => held.length === 1, 'the first status request');
    held[0].ok(status({ rebuildRunning: true }));
    await started(page);
    assert.equal(await probe(page, (p) => p.page.jobRunning), true);

    await page.click('button.nav[data-view="home"]');
    await until(() => held.length === 2, 'a second status request');
    held[1].ok(status({ rebuildRunning: false }));
    await settle(page, core);
    assert.equal(await probe(page, (p) => p.page.jobRunning), true, 'a status cannot clear the job flag');

    // A request in flight, then the job ends and a newer request starts: the older answer
    // comes last and is dropped.
    await page.click('button.nav[data-view="home"]');
    await until(() => held.length === 3, 'a third status request');
    await emit(page, 'rebuild-exit', 0);
    await until(() => held.length === 4, 'the status request of rebuild-exit');
    assert.equal(await probe(page, (p) => p.page.jobRunning), false);
    held[3].ok(status({ rebuildRunning: false, version: '0.4.6' }));
    await settle(page, core);
    assert.equal(await text(page, 'app-version'), 'v0.4.6');
    held[2].ok(status({ rebuildRunning: true, version: '9.9.9' }));
    await settle(page, core);
    assert.equal(await text(page, 'app-version'), 'v0.4.6');
    assert.equal(await probe(page, (p) => p.page.jobRunning), false);
    assert.deepEqual(core.calls.filter((c) => c.cmd === 'check_updates').map((c) => c.args), [{ online: true }, { online: false }]);
  });

  test('a start-up status outdated by a newer request still starts the Play asked for, with the newer status', async () => {
    // The build features found in the background ask for the status again while the
    // start-up's own request is in flight, and the older answer comes first.
    const core = new Core();
    core.on('take_play_request', () => true);
    const held = core.hold('get_status');
    const page = await open(core);
    await until(() => held.length === 1, 'the start-up status request');
    await emit(page, 'features-ready');
    await until(() => held.length === 2, 'the status request of features-ready');
    held[0].ok(status({ version: '0.4.5' }));
    await settle(page, core);
    assert.ok(!core.names().includes('take_play_request'), 'the start requests wait for the newest status');
    held[1].ok(status({ version: '0.4.6' }));
    await until(() => core.names().includes('play'), 'the Play asked for');
    assert.deepEqual(core.calls.find((c) => c.cmd === 'play')?.args, { diagnostic: false });
    await until(() => held.length === 3, 'the status after the Play');
    held[2].ok(status({ version: '0.4.6' }));
    await started(page);
    assert.equal(await text(page, 'app-version'), 'v0.4.6');
  });

  test('a later start hands the open window its requests: a disc it recorded, a view, Play, or words when Play cannot start', async () => {
    const cases: {
      what: string;
      payload: Record<string, unknown>;
      answers: Record<string, unknown>;
      status?: Record<string, unknown>;
      job?: boolean;
      calls: string[];
      view: string;
      msg?: string;
    }[] = [
      {
        what: 'a view',
        payload: { disc: false },
        answers: { take_start_view: 'performance' },
        calls: takes,
        view: 'performance',
      },
      {
        what: 'a disc recorded, shown from the settings the core stored',
        payload: { disc: true },
        answers: { get_settings: { ...coreRecord<object>('settings'), discPath: '/media/disc/ZQPL36052', discImage: '/home/p/disc.iso' } },
        calls: ['get_settings', 'get_status', 'steam_status', ...takes],
        view: 'graphics',
      },
      {
        what: 'a disc that could not be used: said on Home',
        payload: { disc: true },
        answers: { take_game_failure: { path: '/no/disc.iso', why: 'missing', detail: '/no/disc.iso', text: 'x', kind: 'missing' } },
        calls: ['get_settings', 'get_status', 'steam_status', ...takes],
        view: 'graphics',
      },
      {
        what: 'Play, from another view: Home, and the game starts',
        payload: { disc: false },
        answers: { take_play_request: true, take_start_view: 'performance' },
        calls: [...takes, 'get_status', 'play'],
        view: 'home',
      },
      {
        what: 'Play while the game runs: the core refuses, in the window\'s words',
        payload: { disc: false },
        answers: { take_play_request: true },
        status: { gameRunning: true },
        calls: [...takes, 'get_status', 'play'],
        view: 'home',
        msg: en['fail.gameRunning'],
      },
      {
        what: 'Play online while a job is under way: it waits, said on Home',
        payload: { disc: false },
        answers: { take_online_request: true },
        job: true,
        calls: [...takes, 'get_status'],
        view: 'home',
        msg: en['home.playAfterJob'],
      },
    ];
    for (const c of cases) {
      const core = new Core();
      core.on('get_status', () => status({ rebuildRunning: c.job === true, ...c.status }));
      core.on('play', () => {
        if (c.status?.gameRunning) throw { err: 'the game is already running', kind: 'game-running' };
        return coreRecord('play-started');
      });
      const page = await open(core);
      await started(page);
      await page.click('button.nav[data-view="graphics"]');
      await settle(page, core);
      for (const [cmd, value] of Object.entries(c.answers)) core.on(cmd, () => value);
      const before = core.calls.length;
      await emit(page, 'start-requests', c.payload);
      await until(() => core.names().slice(before).includes('take_start_view'), `${c.what}: the requests taken`);
      await settle(page, core);
      // Home, opened for a Play, asks for the status first; what the page asks next (a
      // view's own lists, the status after a start) follows.
      assert.deepEqual(core.names().slice(before, before + c.calls.length), c.calls, c.what);
      assert.equal(await page.evaluate(() => document.querySelector('section.view.active')?.id.slice(5)), c.view, c.what);
      if (c.msg) assert.equal(await text(page, 'home-msg'), c.msg, c.what);
      if (c.payload.disc === true && !c.answers.take_game_failure) {
        assert.equal(await probe(page, (p) => (p.page as unknown as { settings: { discPath?: string } }).settings.discPath), '/media/disc/ZQPL36052', c.what);
      }
      if (c.answers.take_game_failure) assert.notEqual(await text(page, 'home-msg'), '', c.what);
      await s.drop();
    }
  });

  test('three quick changes make one save of the whole record, then the saved flash', async () => {
    const core = new Core();
    const page = await open(core);
    await started(page);
    assert.equal(await pendingTimers(page), 0, 'no timer while idle');
    for (const lang of ['pt-BR', 'en', 'pt-BR']) await page.selectOption('#ui-lang', lang);
    await advance(page, 249);
    assert.equal(core.names().filter((n) => n === 'save_settings').length, 0);
    await advance(page, 1);
    await settle(page, core);
    const saves = core.calls.filter((c) => c.cmd === 'save_settings');
    assert.equal(saves.length, 1);
    const saved = saves[0].args.settings as Record<string, unknown>;
    assert.deepEqual(Object.keys(saved), Object.keys(coreRecord<object>('settings')));
    assert.equal(saved.uiLang, 'pt-BR');
    assert.deepEqual(core.calls.find((c) => c.cmd === 'launch_preview')?.args, { settings: saved });

    assert.equal(await text(page, 'save-state-text'), ptBR['settings.saved']);
    assert.match((await classes(page, '#save-state'))!, /\bsaving\b/);
    const chips = await page.evaluate(() => [...document.querySelectorAll('.autosave-chip')].map((c) => c.classList.contains('flash')));
    assert.ok(chips.length === 4 && chips.every(Boolean), String(chips));
    // The core's line names the disc not mounted by its marker; the page says it in its language.
    const line = coreRecord<string>('launch-preview');
    assert.ok(line.includes(" PS3_VFS_ROOT='<your mounted disc>' "), line);
    assert.equal(await text(page, 'preview'), line.replace("'<your mounted disc>'", `'<${ptBR['settings.previewDisc']}>'`));
    await advance(page, 1199);
    assert.equal(await text(page, 'save-state-text'), ptBR['settings.saved']);
    await advance(page, 1);
    assert.equal(await text(page, 'save-state-text'), ptBR['ui.autosave']);
    assert.doesNotMatch((await classes(page, '#save-state'))!, /saving/);
    assert.equal(await pendingTimers(page), 0);

    // Only the last change's follow-up runs.
    await page.evaluate(() => {
      const w = window as unknown as { ran: string[]; __tolPageProbe: Probe };
      w.ran = [];
      for (const n of ['1', '2', '3']) w.__tolPageProbe.autosave(() => void w.ran.push(n));
    });
    await advance(page, 250);
    await settle(page, core);
    assert.deepEqual(await page.evaluate(() => (window as unknown as { ran: string[] }).ran), ['3']);
    assert.equal(core.names().filter((n) => n === 'save_settings').length, 2);
  });

  test('closing stores at once what waits for the autosave, and a binding being written; it settles when they are stored', async () => {
    const core = new Core();
    const page = await open(core);
    await started(page);
    // Bindings are written once Controls has read the player's.
    await page.click('button.nav[data-view="controls"]');
    await settle(page, core);
    const held = core.hold('save_settings');
    const writes = core.hold('save_input_map');
    await page.selectOption('#ui-lang', 'en');
    await page.evaluate(() => document.getElementById('controls-triggers')!.click());
    await until(() => writes.length === 1, 'the binding being written');
    type Closing = { __tolClose(): Promise<void>; __closed?: boolean };
    await page.evaluate(() => {
      const w = window as unknown as Closing;
      w.__closed = false;
      void w.__tolClose().then(() => (w.__closed = true));
    });
    const closed = () => page.evaluate(() => (window as unknown as Closing).__closed);
    await until(() => held.length === 1, 'the save asked for with no wait');
    assert.equal((held[0].args.settings as { uiLang: string }).uiLang, 'en');
    held[0].ok(null);
    await settle(page, core);
    assert.equal(await closed(), false, 'the binding is not written yet');
    writes[0].ok('/data/input.toml');
    await until(closed, 'closing settles');
    await advance(page, 300);
    await settle(page, core);
    assert.equal(core.names().filter((n) => n === 'save_settings').length, 1, 'one save, not another after 250 ms');
  });

  test('closing with the cursor still in a field stores what it holds, whole, in every view', async () => {
    const fields: [string, string, string, string, unknown][] = [
      ['home', 'online-id', 'Kest_01', 'onlineId', 'Kest_01'],
      ['game', 'play-dir', ' /home/ana/play', 'playDir', '/home/ana/play'],
      ['advanced', 'port-dir', '/home/ana/port', 'portDir', '/home/ana/port'],
    ];
    for (const [view, id, typed, key, want] of fields) {
      const core = new Core();
      const page = await open(core);
      await started(page);
      await settle(page, core);
      const held = core.hold('save_settings');
      await page.click(`button.nav[data-view="${view}"]`);
      if (id === 'port-dir') await page.click('button.tab[data-tab="install"]');
      await page.click(`#${id}`);
      await page.keyboard.press('Control+A');
      await page.keyboard.type(typed);
      assert.equal(await page.evaluate(() => document.activeElement?.id), id, 'the cursor is in the field');
      await page.evaluate(() => void (window as unknown as { __tolClose(): Promise<void> }).__tolClose());
      await until(() => held.length === 1, `${id}: the save asked for with no wait`);
      assert.equal((held[0].args.settings as Record<string, unknown>)[key], want, id);
      assert.ok((held[0].args.changed as string[]).includes(key), id);
      held[0].ok(null);
      await settle(page, core);
    }
    // Backups kept, which prunes: the autosave takes no number still being typed (a pause
    // after "2" of "25" stores nothing, the text noted as it stands); the close takes the
    // whole number the field holds, and no note is left. One out of range stays out.
    for (const [typed, want, note] of [['25', 25, undefined], ['500', 7, { saveBackupsKeep: '500' }]] as const) {
      const core = new Core({ saveBackupsKeep: 7 });
      const page = await open(core);
      await started(page);
      await settle(page, core);
      await page.click('button.nav[data-view="game"]');
      await page.click('#saves-keep');
      await page.keyboard.press('Control+A');
      await page.keyboard.type(typed.slice(0, 1));
      await advance(page, 300);
      await settle(page, core);
      const notes = () => core.calls.filter((c) => c.cmd === 'note_unkept_texts').map((c) => c.args.texts);
      assert.deepEqual(notes().at(-1), { saveBackupsKeep: typed.slice(0, 1) }, `${typed}: the text being typed is noted as it stands`);
      await page.keyboard.type(typed.slice(1));
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'saves-keep', 'the cursor is in the field');
      await page.evaluate(() => (window as unknown as { __tolClose(): Promise<void> }).__tolClose());
      await settle(page, core);
      const saved = core.calls.filter((c) => c.cmd === 'save_settings').map((c) => (c.args.settings as { saveBackupsKeep: number }).saveBackupsKeep);
      assert.deepEqual(saved.filter((n) => n !== 7), want === 7 ? [] : [want], `${typed}: only the whole number is stored, by the close`);
      assert.deepEqual(notes().at(-1), note ?? {}, `${typed}: the note left for the next start`);
    }
  });

  test('a refused path is named in the save line, in the page\'s language, and sent again until stored', async () => {
    const core = new Core({ uiLang: 'pt-BR' });
    core.on('save_settings', () => coreRecord('save-refused-path'));
    const page = await open(core);
    await started(page);
    await page.evaluate(() => {
      const el = document.getElementById('play-dir') as HTMLInputElement;
      el.value = 'fx/play';
      el.dispatchEvent(new Event('change'));
    });
    await advance(page, 250);
    await settle(page, core);
    assert.equal(await text(page, 'save-state-text'), fill(ptBR['settings.notSaved'], { fields: ptBR['sec.play'] }));
    assert.equal(await text(page, 'play-msg'), fill(ptBR['settings.relativePath'], { path: 'fx/play' }));
    assert.match((await classes(page, '#save-state'))!, /refused/);
    assert.doesNotMatch((await classes(page, '#save-state'))!, /saving/, 'no saved flash');
    await page.selectOption('#ui-lang', 'en');
    await settle(page, core);
    assert.equal(await text(page, 'save-state-text'), fill(en['settings.notSaved'], { fields: en['sec.play'] }));
    assert.equal(await text(page, 'play-msg'), fill(en['settings.relativePath'], { path: 'fx/play' }));
    await advance(page, 250);
    await settle(page, core);
    const changed = core.calls.filter((c) => c.cmd === 'save_settings').map((c) => c.args.changed);
    assert.deepEqual(changed, [['playDir'], ['playDir', 'uiLang']], 'the refused key goes with the next save');
    core.on('save_settings', () => null);
    await page.selectOption('#ui-lang', 'pt-BR');
    await advance(page, 250);
    await settle(page, core);
    assert.equal(await text(page, 'save-state-text'), ptBR['settings.saved']);
    assert.equal(await text(page, 'play-msg'), '');
    assert.doesNotMatch((await classes(page, '#save-state'))!, /refused/);
  });

  test('a failed save shows no flash and runs nothing after it; the next change saves all again', async () => {
    const core = new Core();
    core.on('save_settings', () => {
      throw '/data/launcher.json.tmp: No space left on device';
    });
    const page = await open(core);
    await started(page);
    await page.selectOption('#ui-lang', 'pt-BR');
    await advance(page, 250);
    await settle(page, core);
    assert.ok(core.names().includes('save_settings'));
    assert.doesNotMatch((await classes(page, '#save-state'))!, /saving/);
    assert.equal(await text(page, 'save-state-text'),
      fill(ptBR['settings.saveFailed'], { e: '/data/launcher.json.tmp: No space left on device' }));
    assert.ok(!core.names().includes('launch_preview'));
    assert.equal(await pendingTimers(page), 0);
    assert.equal(await text(page, 'home-msg'), '');

    core.on('save_settings', () => null);
    await page.selectOption('#ui-lang', 'en');
    await advance(page, 250);
    await settle(page, core);
    assert.equal(await text(page, 'save-state-text'), en['settings.saved']);
    const saves = core.calls.filter((c) => c.cmd === 'save_settings');
    assert.equal(saves.length, 2);
    assert.equal((saves[1].args.settings as { uiLang: string }).uiLang, 'en');
  });

  test('a failed reveal, or a failed question for its path, shows the text in the message line of its panel', async () => {
    const gone = '/home/player/gone: No such file or directory';
    // Where the button is (a view, or a view and a tab), the button, the command that fails
    // and the line that says so.
    const rows: [string, string, string, string][] = [
      ['home', '#open-saves', 'reveal', '#last-save-msg'],
      ['home', '#open-log', 'log_paths', '#status-msg'],
      ['home', '#inst-showlog', 'reveal', '#inst-msg'],
      ['game', '#open-play-dir', 'reveal', '#play-msg'],
      ['game', '#saves-open-backups', 'reveal', '#saves-msg'],
      ['game', '#saves-port .slot .link', 'reveal', '#saves-msg'],
      ['graphics', '#mods-dump-open', 'reveal', '#mods-msg'],
      ['controls', '#controls-open', 'reveal', '#controls-msg'],
      ['advanced:log', '#glog-open', 'reveal', '#glog-state'],
      // A session row's buttons write on the row's own line.
      ['advanced:diagnostics', `#report-sessions .session-buttons button:nth-of-type(3)`, 'reveal', '#report-sessions li.session:first-child .session-msg'],
    ];
    for (const [where, button, failing, line] of rows) {
      const core = new Core({ uiLang: 'en' });
      core.on('read_game_log', () => coreRecord('game-log')).on('report_list', () => coreRecord('report-list'));
      core.on(failing, () => {
        throw gone;
      });
      const page = await open(core);
      await started(page);
      const [view, tab] = where.split(':');
      await page.click(`button.nav[data-view="${view}"]`);
      if (tab) await page.click(`button.tab[data-tab="${tab}"]`);
      await settle(page, core);
      await page.evaluate((sel) => (document.querySelector(sel) as HTMLElement).click(), button);
      await settle(page, core);
      assert.ok(core.names().includes(failing), `${button} asked ${failing}`);
      assert.equal(await page.textContent(line), gone, button);
      await s.drop();
    }
  });

  test('the saves overview and the debug-session list: an older answer that comes last is dropped', async () => {
    const overview = coreRecord<{ port: { name: string }[] }>('saves-overview');
    const listing = coreRecord<{ sessions: { id: string }[] }>('report-list');
    const sessions = listing.sessions;
    assert.ok(overview.port.length > 1 && sessions.length > 1, 'records with more than one item');
    // The command, where it is asked, the button that asks again, the items drawn, the older
    // answer and the newer one (one item).
    const rows: [string, string, string, string, unknown, unknown][] = [
      ['saves_overview', 'game', '#saves-refresh', '#saves-port .slot', overview, { ...overview, port: overview.port.slice(0, 1) }],
      ['report_list', 'advanced:diagnostics', '#report-refresh', '#report-sessions > li.session', listing, { ...listing, sessions: sessions.slice(0, 1) }],
    ];
    for (const [cmd, where, again, items, older, newer] of rows) {
      const core = new Core({ uiLang: 'en' });
      const page = await open(core);
      await started(page);
      await settle(page, core);
      const held = core.hold(cmd);
      const [view, tab] = where.split(':');
      await page.click(`button.nav[data-view="${view}"]`);
      if (tab) await page.click(`button.tab[data-tab="${tab}"]`);
      await until(() => held.length === 1, `the first ${cmd}`);
      await page.click(again);
      await until(() => held.length === 2, `the second ${cmd}`);
      held[1].ok(newer);
      await settle(page, core);
      held[0].ok(older);
      await settle(page, core);
      const drawn = await page.evaluate((sel) => document.querySelectorAll(sel).length, items);
      assert.equal(drawn, 1, `${cmd}: the newer answer stays`);
      await s.drop();
    }
  });

  test('the launch preview: an older answer that comes last is dropped', async () => {
    const core = new Core({ uiLang: 'en' });
    const page = await open(core);
    await started(page);
    await settle(page, core);
    const held = core.hold('launch_preview');
    await page.click('button.nav[data-view="advanced"]');
    await page.click('button.tab[data-tab="env"]');
    await until(() => held.length > 0, 'a launch_preview');
    const asked = held.length;
    await page.click('button.tab[data-tab="log"]');
    await page.click('button.tab[data-tab="env"]');
    await until(() => held.length === asked + 1, 'the next launch_preview');
    held[asked].ok('the newer line');
    await settle(page, core);
    for (const older of held.slice(0, asked)) older.ok('an older line');
    await settle(page, core);
    assert.equal(await text(page, 'preview'), 'the newer line');
    await s.drop();
  });

  test('failures show the page\'s words for their kind in their message lines, texts without a kind as they are', async () => {
    const page = await open(new Core());
    await started(page);
    // [line, command, the failure's text, its kind ('' for none), what the line shows]
    const rows: [string, string, string, string, string][] = [
      ['home-msg', 'play', 'update-files', 'update-files', en['upd.blocked']],
      ['home-msg', 'play', 'no-disc', 'no-disc', en['block.discText']],
      ['home-msg', 'play_online', 'no-disc', 'no-disc', en['block.discText']],
      ['inst-msg', 'start_install', 'no-disc', 'no-disc', en['inst.noDisc']],
      ['home-msg', 'play_online', 'online-id', 'online-id', en['online.needId']],
      ['home-msg', 'play_online', 'online-build', 'online-build', en['online.updateReady']],
      ['inst-msg', 'start_install', 'clt', 'clt', en['inst.clt']],
      ['home-msg', 'steam_add', 'steam-running', 'steam-running', en['steam.running']],
      ['home-msg', 'steam_remove', 'steam-running', 'steam-running', en['steam.running']],
      ['home-msg', 'steam_add', 'no Steam users', '', 'Steam: no Steam users'],
      ['home-update-text', 'install_update', 'blocked:game', 'blocked:game', en['update.blocked.game']],
      ['home-update-text', 'restart_app', 'blocked:rebuild', 'blocked:rebuild', en['update.blocked.rebuild']],
      ['home-update-text', 'install_update', 'blocked:dmg', 'blocked:dmg', en['update.blocked.dmg']],
      ['home-update-text', 'install_update', 'blocked:translocated', 'blocked:translocated', en['update.blocked.translocated']],
      ['home-update-text', 'install_update', 'blocked:dev', 'blocked:dev', en['update.blocked.dev']],
      ['home-update-text', 'restart_app', 'blocked:platform', 'blocked:platform', en['update.blocked.platform']],
      ['home-update-text', 'install_update', 'blocked:game', '', 'blocked:game'],
      ['home-msg', 'play', 'the game is already running', '', 'the game is already running'],
    ];
    for (const [line, command, error, kind, want] of rows) {
      const args = JSON.stringify([line, command, error, kind]).slice(1, -1);
      await probe(page, new Function('p', `const [l, c, e, k] = [${args}]; p.showFailure(l, c, k ? new p.CoreFailure(e, k) : e)`) as (p: Probe) => void);
      assert.equal(await text(page, line), want, `${command} ${error} ${kind}`);
      assert.equal(await page.evaluate((l) => document.querySelector(`#${l} > [role="alert"]`)?.textContent, line), want, `an alert: ${command} ${error}`);
    }
  });

  test('an opener that fails says what is missing, in the page\'s language, on the line of the button pressed', async () => {
    const core = new Core({ uiLang: 'pt-BR' });
    const page = await open(core);
    await started(page);
    const folder = coreRecord<Failure>('reveal-no-folder');
    const cases: [string, string, string | Failure, string, string][] = [
      ['online-rules', 'open_url', { err: 'no-opener', kind: 'no-opener' }, ptBR['ui.noOpener'], 'online-msg'],
      ['open-log', 'reveal', { err: 'no-opener', kind: 'no-opener' }, ptBR['ui.noOpener'], 'status-msg'],
      ['open-log', 'reveal', { err: 'no-file-manager', kind: 'no-file-manager' }, ptBR['ui.noFileManager'], 'status-msg'],
      ['open-log', 'reveal', folder, fill(ptBR['fail.noFolder'], { path: folder.subject! }), 'status-msg'],
      ['open-log', 'reveal', 'not a file or folder', 'not a file or folder', 'status-msg'],
    ];
    for (const [button, command, error, want, line] of cases) {
      core.on(command, () => {
        throw error;
      });
      await page.evaluate((id) => document.getElementById(id)!.click(), button);
      await settle(page, core);
      assert.equal(await text(page, line), want, `${button} ${error}`);
      assert.equal(await text(page, 'home-msg'), '', 'nothing at the top of Home');
    }
  });

  test('Play and Play online failures at start-up, and the update-files question', async () => {
    const updateFiles = ['/p/dev_hdd0/game/ZQPL36052/USRDIR/data/patch_00.bin', '/p/dev_hdd0/game/ZQPL36052/USRDIR/data/patch_01.bin'];
    const cases: { request: string; error: string; want: string; yes?: boolean; calls?: string[] }[] = [
      { request: 'take_play_request', error: 'no-disc', want: en['block.discText'] },
      { request: 'take_online_request', error: 'no-disc', want: en['block.discText'] },
      { request: 'take_online_request', error: 'online-id', want: en['online.needId'] },
      { request: 'take_online_request', error: 'online-build', want: en['online.updateReady'] },
      { request: 'take_play_request', error: 'update-files', want: en['upd.blocked'], calls: ['play', 'get_status', 'steam_status', 'report_info'] },
      {
        request: 'take_play_request', error: 'update-files', yes: true,
        want: fill(en['upd.moved'], { dir: '~/.local/share/tolvarinde-recomp/update-files-aside/20240501-101500' }),
        calls: ['play', 'move_update_files', 'get_status', 'steam_status', 'get_status', 'steam_status', 'report_info'],
      },
    ];
    for (const c of cases) {
      const core = new Core();
      core.askAnswer = c.yes === true;
      core.on('get_status', () => status({ updateFiles }));
      core.on(c.request, () => true);
      core.on(c.request === 'take_play_request' ? 'play' : 'play_online', () => {
        throw { err: c.error, kind: c.error };
      });
      const page = await open(core);
      await started(page);
      assert.equal(await text(page, 'home-msg'), c.want, `${c.request} ${c.error}`);
      if (c.calls) assert.deepEqual(core.names().slice(core.names().indexOf('take_start_view') + 1), c.calls);
      if (c.error === 'update-files') {
        assert.equal(core.dialogs.length, 1);
        assert.deepEqual(core.dialogs[0].options, {
          title: en['upd.move'], kind: 'warning', okLabel: en['upd.move'], cancelLabel: en['install.cancel'],
          message: fill(en['upd.ask'], { n: 2, dir: '~/.local/share/tolvarinde-recomp' }),
        });
      } else assert.equal(core.dialogs.length, 0);
      await s.drop();
    }
  });

  test('markup in an error text shows as text and runs nothing', async () => {
    const markup = '<img src="x" onerror="window.__pwned = 1"><b>bold</b><script>window.__pwned = 2</script>';
    const core = new Core();
    core.on('take_play_request', () => true).on('play', () => {
      throw markup;
    });
    const page = await open(core);
    await started(page);
    assert.equal(await text(page, 'home-msg'), markup);
    assert.deepEqual(await page.evaluate(() => [...document.getElementById('home-msg')!.children].map((e) => [e.getAttribute('role'), e.childElementCount])),
      [['alert', 0]], 'one alert, its text as text');
    assert.equal(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned), undefined);
  });

  test('switching en → pt-BR → en restores the document; the rebuild notes follow', async () => {
    const core = new Core();
    const page = await open(core);
    await started(page);
    const note = () => page.evaluate(() => document.querySelector('#input-section > h2 + .needs-rebuild')?.textContent);
    assert.equal(await note(), en['feature.rebuild']);
    // The whole document but the launch preview, which the save fills in.
    const documentText = () => page.evaluate(() => {
      const copy = document.documentElement.cloneNode(true) as HTMLElement;
      copy.querySelector('#preview')!.textContent = '';
      return copy.outerHTML;
    });
    const before = await documentText();
    await page.selectOption('#ui-lang', 'pt-BR');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'pt-BR');
    assert.equal(await page.evaluate(() => document.querySelector('button.nav[data-view="home"] span')?.textContent), ptBR['nav.home']);
    assert.equal(await note(), ptBR['feature.rebuild']);
    assert.equal(await text(page, 'patches-none'), ptBR['patches.none']);
    await page.selectOption('#ui-lang', 'en');
    await advance(page, 250);
    await settle(page, core);
    await advance(page, 1200);
    assert.equal(await documentText(), before);
  });

  test('events: game-exit and online-update-ready write Home\'s line and refresh; no timer stays', async () => {
    const core = new Core();
    const page = await open(core);
    await started(page);
    const before = core.calls.length;
    await emit(page, 'game-exit', 3);
    assert.equal(await text(page, 'home-msg'), 'The game closed (code 3).');
    await settle(page, core);
    assert.deepEqual(core.names().slice(before), ['get_status', 'report_info', 'steam_status']);
    assert.equal(await probe(page, (p) => p.page.gameRunning), false);
    await emit(page, 'online-update-ready');
    assert.equal(await text(page, 'home-msg'), en['online.updateReady']);
    await settle(page, core);
    assert.equal(core.names().slice(before + 3).join(), 'get_status,steam_status');
    assert.equal(await pendingTimers(page), 0);
  });

  test("page-lost: the answers a crashed page's process lost are told on Home, in the page's language", async () => {
    const core = new Core();
    const page = await open(core);
    await started(page);
    await emit(page, 'page-lost', { calls: 2 });
    assert.equal(await text(page, 'home-msg'), en['fail.pageLost'].replace('{n}', '2'));
    await page.selectOption('#ui-lang', 'pt-BR');
    assert.equal(await text(page, 'home-msg'), ptBR['fail.pageLost'].replace('{n}', '2'));
  });

  test('views, tabs and links; the current view and tab as assistive technology sees them, the arrow keys on the tabs', async () => {
    const core = new Core();
    const page = await open(core);
    await started(page);
    // The view marked current, the tab selected, the selected tab alone in the Tab order.
    const marks = () => page.evaluate(() => ({
      current: [...document.querySelectorAll<HTMLElement>('button.nav[aria-current="page"]')].map((b) => b.dataset.view),
      tabs: [...document.querySelectorAll<HTMLElement>('[role="tablist"] > [role="tab"]')]
        .map((b) => `${b.dataset.tab}:${b.getAttribute('aria-selected')}:${b.tabIndex}`),
      panel: document.querySelector('.tab-panel.active')?.getAttribute('aria-labelledby'),
    }));
    const tabs = (selected: string) => ['install', 'updates', 'log', 'diagnostics', 'env'].map((t) => `${t}:${t === selected}:${t === selected ? 0 : -1}`);
    assert.deepEqual(await marks(), { current: ['home'], tabs: tabs('install'), panel: 'tab-button-install' });
    await page.click('#go-log');
    assert.deepEqual(await active(page), ['advanced', 'view-advanced', 'log', 'tab-log']);
    assert.deepEqual(await marks(), { current: ['advanced'], tabs: tabs('log'), panel: 'tab-button-log' });
    // The arrow keys move along the tabs, round the ends; Home and End go to the ends.
    await page.focus('button.tab[data-tab="log"]');
    for (const [press, tab] of [['ArrowRight', 'diagnostics'], ['ArrowRight', 'env'], ['ArrowRight', 'install'], ['ArrowLeft', 'env'],
      ['Home', 'install'], ['End', 'env'], ['ArrowLeft', 'diagnostics'], ['ArrowLeft', 'log']]) {
      await page.keyboard.press(press);
      assert.deepEqual([(await marks()).tabs, await page.evaluate(() => (document.activeElement as HTMLElement).dataset.tab)], [tabs(tab), tab], press);
    }
    await settle(page, core);
    await page.click('button.nav[data-view="graphics"]');
    assert.deepEqual(await active(page), ['graphics', 'view-graphics', 'log', 'tab-log']);
    assert.deepEqual((await marks()).current, ['graphics']);
    await page.click('button.nav[data-view="advanced"]');
    assert.deepEqual(await active(page), ['advanced', 'view-advanced', 'log', 'tab-log'], 'the last tab again');
    let before = core.calls.length;
    await page.click('button.tab[data-tab="env"]');
    await settle(page, core);
    assert.equal(await text(page, 'preview'), coreRecord('launch-preview'));
    assert.deepEqual(core.names().slice(before), ['launch_preview']);
    await page.click('button.nav[data-view="home"]');
    await page.click('#go-bad');
    assert.deepEqual(await active(page), ['advanced', 'view-advanced', 'env', 'tab-env'], 'an unknown tab opens the last one');
    before = core.calls.length;
    await page.click('button.nav[data-view="home"]');
    await settle(page, core);
    assert.deepEqual(core.names().slice(before), ['get_status', 'steam_status']);
  });

  test('every field, list and text area has a name a screen reader reads, in both languages', async () => {
    for (const lang of ['en', 'pt-BR']) {
      const core = new Core({ uiLang: lang });
      const page = await open(core);
      await started(page);
      for (const view of ['controls', 'game', 'advanced']) await page.click(`button.nav[data-view="${view}"]`);
      await settle(page, core);
      const unnamed = await page.evaluate(() => {
        const words = (e: Element | null) => (e?.textContent ?? '').trim();
        const name = (f: HTMLInputElement) => {
          const by = f.getAttribute('aria-labelledby');
          if (by) return by.split(' ').map((id) => words(document.getElementById(id))).join(' ').trim();
          return (f.getAttribute('aria-label') ?? '').trim() || [...(f.labels ?? [])].map(words).join(' ').trim();
        };
        return [...document.querySelectorAll<HTMLInputElement>('input, select, textarea')]
          .filter((f) => f.type !== 'hidden' && name(f) === '')
          .map((f) => f.id || f.outerHTML.slice(0, 80));
      });
      assert.deepEqual(unnamed, [], lang);
      const names = await page.evaluate(() => ['play-dir', 'port-dir', 'glog-filter'].map((id) => {
        const f = document.getElementById(id)!;
        const by = f.getAttribute('aria-labelledby');
        return by ? document.getElementById(by)!.textContent : f.getAttribute('aria-label');
      }));
      const d = lang === 'en' ? en : ptBR;
      assert.deepEqual(names, [d['sec.play'], d['port.title'], d['log.filter']], lang);
    }
  });

  test('after the start every part of a hidden view is styled unseen: between tasks nothing of it shows', async () => {
    const core = new Core();
    const held = core.hold('take_start_view');
    const page = await open(core);
    await until(() => held.length === 1, 'the start view request');
    // Each task's class changes come in one batch: after every batch no part may be left
    // shown, and the view on screen is never touched.
    await page.evaluate(() => {
      const w = window as unknown as { __warm: { parts: string[]; left: number; active: number } };
      w.__warm = { parts: [], left: 0, active: 0 };
      new MutationObserver((records) => {
        if (document.querySelector('.warming, [data-warming]')) w.__warm.left++;
        for (const r of records) {
          const el = r.target as HTMLElement;
          const part = r.attributeName === 'data-warming';
          if ((part || r.oldValue?.split(' ').includes('warming')) && el.closest('section.view.active')) w.__warm.active++;
          if (part && r.oldValue !== null) w.__warm.parts.push(`${el.parentElement?.id} ${el.id || el.className}`);
        }
      }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class', 'data-warming'], attributeOldValue: true });
    });
    held[0].ok('graphics');
    await started(page);
    const hidden = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('section.view:not(.active) > *')].map((e) => `${e.parentElement?.id} ${e.id || e.className}`),
    );
    assert.ok(hidden.some((p) => p.startsWith('view-game ')) && !hidden.some((p) => p.startsWith('view-graphics ')));
    const warm = () => page.evaluate(() => (window as unknown as { __warm: { parts: string[]; left: number; active: number } }).__warm);
    await until(async () => (await warm()).parts.length >= hidden.length, 'every hidden part styled');
    const seen = await warm();
    assert.deepEqual([...seen.parts].sort(), [...hidden].sort(), 'each part of each hidden view once, the shown view none');
    assert.equal(seen.left, 0, 'a part left shown after its task');
    assert.equal(seen.active, 0, 'the view on screen was touched');
    assert.deepEqual(await active(page), ['graphics', 'view-graphics', 'install', 'tab-install']);
  });

  test('feature gating follows the status', async () => {
    const core = new Core();
    const page = await open(core);
    await started(page);
    const all = ['PS3_INPUT_MAP', 'PS3_PAD_GYRO', 'TOL_UNLOCK_FPS', 'TOL_FOV'];
    const cases: { what: string; status: Record<string, unknown>; notes: [boolean, boolean]; hide: [boolean, boolean]; none: boolean }[] = [
      { what: 'an old build', status: {}, notes: [true, true], hide: [true, false], none: false },
      { what: 'a build with every feature', status: { features: all }, notes: [false, false], hide: [true, true], none: false },
      { what: 'a build with none', status: { features: [] }, notes: [true, true], hide: [false, false], none: true },
      { what: 'no build at all', status: { builds: null, features: [] }, notes: [false, false], hide: [false, false], none: true },
    ];
    for (const c of cases) {
      core.on('get_status', () => status(c.status));
      await page.click('button.nav[data-view="home"]');
      await settle(page, core);
      const seen = await page.evaluate(() => {
        const visible = (el: Element | null | undefined) => !!el && !el.classList.contains('hidden');
        return {
          notes: [visible(document.querySelector('#input-section > h2 + .needs-rebuild')),
            visible(document.querySelector('#pad-light-row > .opt-text > .needs-rebuild'))],
          hide: [visible(document.getElementById('unlock-fps-row')), visible(document.getElementById('fov-row'))],
          none: visible(document.getElementById('patches-none')),
          count: Math.max(...[...document.querySelectorAll('[data-feature]')].map((e) => e.querySelectorAll(':scope > .needs-rebuild, :scope > .opt-text > .needs-rebuild').length)),
        };
      });
      assert.deepEqual(seen.notes, c.notes, c.what);
      assert.deepEqual(seen.hide, c.hide, c.what);
      assert.equal(seen.none, c.none, c.what);
      assert.ok(seen.count <= 1, 'one note per element');
    }
    // The status came before the build's scan ended: its end brings the features.
    core.on('get_status', () => status({ features: [] }));
    await page.click('button.nav[data-view="home"]');
    await settle(page, core);
    core.on('get_status', () => status({ features: all }));
    const before = core.calls.length;
    await emit(page, 'features-ready');
    await settle(page, core);
    assert.ok(core.names().slice(before).includes('get_status'), 'asked again');
    assert.equal(await page.evaluate(() => !document.getElementById('fov-row')?.classList.contains('hidden')), true);
  });
});
