// The built page (dist/) in headless Chromium against a stand-in core. The page's files
// are served on http://tol.test/ with the launcher's own content security policy; the
// window's message channel is replaced by one that hands every message to the Core
// object here, which answers with the core's records (tests/records.ts) or with what the
// test says, and can hold the answers of a command until the test releases them; the
// pictures the core names (the slots', the disc's) are served at their addresses from the
// Core object too. A saves overview is answered as the core answers it: its listing kept,
// each slot with its twin, the first slice of each side and the rest by saves_slots. Timers
// and display frames of the page run on a fake clock that only the test advances.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { standInChannel } from '../../src/spine/channel';
import type { SavesOverview, Slot } from '../../src/spine/records';
import { coreRecord, record } from '../records';

const root = process.cwd();
const dist = path.join(root, 'dist');

// The policy the launcher sends with every page file.
export const policy = (() => {
  const config = readFileSync(path.join(root, 'native/src/core/app_config.h'), 'utf8');
  const m = /kContentSecurityPolicy =\s*"([^"]+)"/.exec(config);
  if (!m) throw new Error('no content security policy in app_config.h');
  return m[1];
})();

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// A failed answer as the core writes it: its text, its kind's wire name unless it is
// "other", and its subject where it has one (the records of the core's failures are such
// objects).
export interface Failure {
  err: string;
  kind?: string;
  subject?: string;
}

// A held call: the test answers it with ok(value) or err(text or failure).
export interface Held {
  args: Record<string, unknown>;
  ok(value: unknown): void;
  err(error: string | Failure): void;
}

type Answer = (args: Record<string, unknown>) => unknown;

export class Core {
  calls: Call[] = [];
  dialogs: { dialog: string; options: Record<string, unknown>; labels?: Record<string, unknown> }[] = [];
  askAnswer: boolean | 'unasked' = false; // 'unasked': the question's message gets no answer back
  dialogAnswer: string | null | Failure = null; // what the open and save dialogs choose, or how they fail
  busy = 0; // calls being answered, held ones not counted
  // The pictures by address (at first the slots' the core named, as the window serves
  // them), and the addresses the page asked for, in order.
  pictures = new Map<string, Buffer>(
    Object.entries(coreRecord<Record<string, string>>('saves-icons')).map(([address, png]) => [address, Buffer.from(png, 'base64')]),
  );
  pictureRequests: string[] = [];
  savesSlice = 500; // the slots a side's slice holds (the core's kSlice)
  private listing = { id: 0, port: [] as Slot[], rpcs3: [] as Slot[] }; // the saves overview's, kept last
  private answers = new Map<string, Answer>();
  private holds = new Map<string, Held[]>();

  constructor(settings: Record<string, unknown> = {}) {
    const fixed: Record<string, unknown> = {
      get_settings: { ...coreRecord<object>('settings'), uiLang: 'en', ...settings },
      save_settings: null,
      launch_preview: coreRecord('launch-preview'),
      get_status: record('status'),
      take_play_request: false,
      take_online_request: false,
      take_start_view: null,
      take_game_failure: null,
      settings_refused: [],
      take_unkept_texts: {},
      note_unkept_texts: null,
      check_prereqs: coreRecord('prereqs'),
      report_info: null,
      crash_reports: { missing: null },
      shader_cache_info: coreRecord('shader-cache'),
      check_updates: coreRecord('update-info'),
      steam_status: coreRecord('steam-status'),
      steam_add: coreRecord('steam-added'),
      steam_remove: 2,
      steam_quit: null,
      disc_status: coreRecord('disc-ours'),
      mount_image: coreRecord('disc-ours'),
      eject_disc: coreRecord('disc-ours'),
      log_paths: coreRecord('log-paths'),
      reveal: null,
      stop_game: null,
      install_clt: null,
      install_deps: null,
      start_install: '/home/player/.local/share/tolvarinde-recomp/src',
      start_rebuild: null,
      cancel_rebuild: null,
      cancel_setup: null,
      pull_sources: null,
      build_online_menus: null,
      create_play_shortcut: '/home/player/Desktop/Play Tolvarinde.desktop',
      find_port_dirs: [coreRecord('builds-ok')],
      play: coreRecord('play-started'),
      play_online: coreRecord('online-started'),
      move_update_files: '/home/player/.local/share/tolvarinde-recomp/update-files-aside/20240501-101500',
      list_mods: coreRecord('mods'),
      get_input_map: coreRecord('input-map'),
      saves_overview: coreRecord('saves-overview'),
      saves_export_check: 1,
      saves_import_check: 1,
    };
    for (const [cmd, value] of Object.entries(fixed)) this.answers.set(cmd, () => structuredClone(value));
    this.answers.set('saves_slots', ({ listing, side, from }) => {
      if (listing !== this.listing.id) return null;
      const at = Number(from);
      return this.listing[side === 'port' ? 'port' : 'rpcs3'].slice(at, at + this.savesSlice);
    });
    // As the core: a link by a name of its table, or an address it gave the page.
    const links = coreRecord<Record<string, string>>('links');
    this.answers.set('open_url', (args) => {
      if (typeof args.link === 'string' && !Object.hasOwn(links, args.link)) throw `${args.link}: not a link this app opens`;
      if (args.link === undefined && typeof args.url !== 'string') throw 'open_url: url is missing';
      return null;
    });
  }

  // Answers `cmd` with what `fn` returns; a thrown text or Failure is the command's error.
  on(cmd: string, fn: Answer): this {
    this.answers.set(cmd, fn);
    return this;
  }

  // From now on, calls of `cmd` wait in the returned list until the test answers them.
  hold(cmd: string): Held[] {
    const list: Held[] = [];
    this.holds.set(cmd, list);
    return list;
  }

  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  async answer(message: string): Promise<string> {
    const msg = JSON.parse(message);
    if (msg.ready) return JSON.stringify({ ok: null });
    if (msg.dialog) {
      this.dialogs.push(msg);
      if (msg.dialog === 'ask' && this.askAnswer === 'unasked') return 'the window went away';
      if (msg.dialog === 'ask') return JSON.stringify({ ok: this.askAnswer });
      const chosen = this.dialogAnswer;
      return JSON.stringify(chosen !== null && typeof chosen === 'object' ? chosen : { ok: chosen });
    }
    const call: Call = { cmd: msg.call, args: msg.args };
    this.calls.push(call);
    const held = this.holds.get(call.cmd);
    if (!held) this.busy++;
    try {
      const value = held
        ? await new Promise((ok, err) => held.push({ args: call.args, ok, err }))
        : await this.run(call);
      const saves = call.cmd === 'saves_overview' && value;
      return JSON.stringify({ ok: (saves ? this.keepListing(value as SavesOverview, call.args.listing) : value) ?? null });
    } catch (e) {
      const failure = e !== null && typeof e === 'object' && typeof (e as Failure).err === 'string';
      return JSON.stringify(failure ? e : { err: typeof e === 'string' ? e : String(e) });
    } finally {
      if (!held) this.busy--;
    }
  }

  // As the core: the overview's slots kept as its listing, each with the hash of the other
  // side's slot of its name, unless `holds` names the listing kept and its slots are the
  // same; the answer holds each side's first slice and count.
  private keepListing(o: SavesOverview, holds: unknown): SavesOverview {
    const hashes = (side: Slot[]) => new Map(side.map((x) => [x.name, x.hash]));
    const [ofPort, ofRpcs3] = [hashes(o.port), hashes(o.rpcs3)];
    const port = o.port.map((x) => ({ ...x, twin: ofRpcs3.get(x.name) ?? null }));
    const rpcs3 = o.rpcs3.map((x) => ({ ...x, twin: ofPort.get(x.name) ?? null }));
    const same = holds === this.listing.id && JSON.stringify([port, rpcs3]) === JSON.stringify([this.listing.port, this.listing.rpcs3]);
    if (!same) this.listing = { id: this.listing.id + 1, port, rpcs3 };
    const first = (side: Slot[]) => side.slice(0, this.savesSlice);
    return { ...o, port: first(port), rpcs3: first(rpcs3), portCount: port.length, rpcs3Count: rpcs3.length, listing: this.listing.id };
  }

  private async run(call: Call): Promise<unknown> {
    const fn = this.answers.get(call.cmd);
    if (!fn) throw `Command ${call.cmd} not found`;
    return fn(call.args);
  }
}

// Runs before the page's own script, from its source text (as the stand-in channel's maker
// is, as __standInChannel): the fake clock, the stand-in channel, the probe and
// the record of policy violations.
function prepare(): void {
  const w = window as unknown as Record<string, unknown>;
  type Timer = { fn: unknown; at: number; every: number; args: unknown[] };
  const timers = new Map<number, Timer>();
  const frames = new Map<number, FrameRequestCallback>();
  let next = 1;
  let now = 0;
  const add = (fn: unknown, ms: unknown, args: unknown[], repeat: boolean) => {
    const delay = Math.max(0, Number(ms) || 0);
    timers.set(next, { fn, at: now + delay, every: repeat ? Math.max(1, delay) : 0, args });
    return next++;
  };
  w.setTimeout = (fn: unknown, ms?: unknown, ...args: unknown[]) => add(fn, ms, args, false);
  w.setInterval = (fn: unknown, ms?: unknown, ...args: unknown[]) => add(fn, ms, args, true);
  w.clearTimeout = w.clearInterval = (id: number) => void timers.delete(id);
  w.requestAnimationFrame = (fn: FrameRequestCallback) => (frames.set(next, fn), next++);
  w.cancelAnimationFrame = (id: number) => void frames.delete(id);
  w.__clock = {
    pending: () => timers.size + frames.size,
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        let due: [number, Timer] | undefined;
        for (const entry of timers) if (entry[1].at <= end && (!due || entry[1].at < due[1].at)) due = entry;
        if (!due) break;
        const [id, timer] = due;
        now = timer.at;
        if (timer.every) timer.at += timer.every;
        else timers.delete(id);
        if (typeof timer.fn === 'function') timer.fn(...timer.args);
      }
      now = end;
      // A display frame passes whenever the clock moves.
      if (ms > 0) {
        const due = [...frames.values()];
        frames.clear();
        for (const fn of due) fn(now);
      }
    },
  };
  // The channel answers as the window's does (channel.ts makes it).
  const made = w.__standInChannel as typeof standInChannel;
  w.webkit = { messageHandlers: { tol: made(w.__standinCore as (text: string) => Promise<string>) } };
  w.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) =>
    (w.__violations as string[]).push(`${e.violatedDirective} ${e.blockedURI}`),
  );
  w.__tolPageProbe = {};
}

export interface Opened {
  page: Page;
  errors: string[];
  close(): Promise<void>;
}

// Opens the built page against `core`; `homeHtml` goes into the Home view, standing in
// for panels the page does not have yet (their message lines, gated sections).
export async function openPage(browser: Browser, core: Core, homeHtml = ''): Promise<Opened> {
  const context = await browser.newContext({ viewport: { width: 1100, height: 740 } });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await context.route('http://tol.test/**', async (route) => {
    const file = new URL(route.request().url()).pathname;
    if (file.startsWith('/picture/') || core.pictures.has(file)) {
      core.pictureRequests.push(file);
      const png = core.pictures.get(file);
      return route.fulfill(png ? { status: 200, body: png, contentType: 'image/png' } : { status: 404, body: '' });
    }
    const headers = { 'content-security-policy': policy };
    let body: Buffer;
    try {
      body = readFileSync(path.join(dist, path.normalize(file)));
    } catch {
      return route.fulfill({ status: 404, body: '', headers });
    }
    if (file === '/index.html')
      body = Buffer.from(body.toString('utf8').replace('<section class="view active" id="view-home">', (s) => s + homeHtml));
    const type = file.endsWith('.html') ? 'text/html' : file.endsWith('.js') ? 'text/javascript'
      : file.endsWith('.css') ? 'text/css' : file.endsWith('.woff2') ? 'font/woff2' : 'application/octet-stream';
    return route.fulfill({ status: 200, body, contentType: type, headers });
  });
  await page.exposeBinding('__standinCore', (_source, text: string) => core.answer(text));
  await page.addInitScript(`window.__standInChannel = ${standInChannel}; (${prepare})();`);
  await page.goto('http://tol.test/index.html');
  return { page, errors, close: () => context.close() };
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Waits (a bounded while) until `cond` holds; the test fails with `what` otherwise.
export async function until(cond: () => boolean | Promise<boolean>, what: string): Promise<void> {
  for (let i = 0; i < 500; i++) {
    if (await cond()) return;
    await sleep(10);
  }
  throw new Error(`never happened: ${what}`);
}

// Waits until the page's start-up has run to its end.
export async function started(page: Page): Promise<void> {
  await page.evaluate(() => (window as unknown as { __tolPageProbe: { started: Promise<void> } }).__tolPageProbe.started);
}

// Waits until the page has taken every answer and asks nothing more (held calls aside).
export async function settle(page: Page, core: Core): Promise<void> {
  for (let i = 0; i < 500; i++) {
    const quiet = core.busy === 0;
    // A dialog's answer, like a call's, lets the page go on.
    const n = core.calls.length + core.dialogs.length;
    // One task of the page's own event loop, so continuations of delivered answers have run.
    await page.evaluate(() => new Promise((r) => {
      const c = new MessageChannel();
      c.port1.onmessage = () => r(0);
      c.port2.postMessage(0);
    }));
    if (quiet && core.busy === 0 && core.calls.length + core.dialogs.length === n) return;
    await sleep(5);
  }
  throw new Error('the page never settled');
}

export function advance(page: Page, ms: number): Promise<void> {
  return page.evaluate((n) => (window as unknown as { __clock: { advance(ms: number): void } }).__clock.advance(n), ms);
}

export function pendingTimers(page: Page): Promise<number> {
  return page.evaluate(() => (window as unknown as { __clock: { pending(): number } }).__clock.pending());
}

export function emit(page: Page, name: string, payload: unknown = null): Promise<void> {
  return page.evaluate(([n, p]) => (window as unknown as { __tolEvents(b: unknown[]): void }).__tolEvents([[n, p]]), [
    name,
    payload,
  ] as const);
}

export function text(page: Page, id: string): Promise<string | null> {
  return page.evaluate((i) => document.getElementById(i)?.textContent ?? null, id);
}
