// Where the panels plug into the page's spine. The shell runs these in a fixed order:
// once at start-up (setups), after every applied status, after every language switch,
// and when a view or tab opens. A panel registers its functions with `plug*`; a slot
// nobody filled is skipped. The five requests the shell itself makes at start-up and
// after events have default bodies that only ask the core; the panels that show their
// answers replace them (assign the property of `requests`). What opening a view or a tab
// calls is a list of named parts per entry (entries.ts registers every part with a
// default body that only asks the core); a panel replaces a part by plugging its name.
import { invoke } from './bridge';

type Fn = () => void | Promise<unknown>;

// Set up at start-up, in this order, before the first language switch.
export const SETUPS = ['settings', 'rebuildSteps', 'bindings', 'texturePacks', 'gameLog', 'saves', 'updates'] as const;
// Redrawn after every applied status, in this order ("steam" asks steam_status first).
export const STATUS_DRAWS = ['home', 'finderIcon', 'portCard', 'discPanel', 'featureGating', 'steam'] as const;
// Redrawn at every language switch, in this order, after the texts of the document.
export const LANGUAGE_DRAWS = [
  'optionLists', 'controlRefresh', 'home', 'finderIcon', 'jobView', 'prereqList', 'installCard', 'portCard',
  'discPanel', 'bindings', 'texturePacks', 'outputLists', 'featureGating', 'saves', 'debug', 'gameLog', 'updates',
] as const;

export type Setup = (typeof SETUPS)[number];
export type Draw = (typeof STATUS_DRAWS)[number] | (typeof LANGUAGE_DRAWS)[number];
export type ViewName = 'home' | 'graphics' | 'performance' | 'game' | 'controls' | 'advanced';
export type TabName = 'install' | 'updates' | 'log' | 'diagnostics' | 'env';

export const VIEWS: readonly ViewName[] = ['home', 'graphics', 'performance', 'game', 'controls', 'advanced'];
export const TABS: readonly TabName[] = ['install', 'updates', 'log', 'diagnostics', 'env'];

const ignore = () => undefined;

// The core requests the shell makes itself, with their default bodies.
export const requests = {
  // The install card's prerequisites (start-up, when the install card applies).
  prereqs: (): Promise<unknown> => invoke('check_prereqs').then(ignore, ignore),
  // The debug session (start-up, after Play and after the game ends).
  sessionRefresh: (): Promise<unknown> => invoke('report_info').then(ignore, ignore),
  // The shader cache line (start-up).
  shaderCache: (): Promise<unknown> => invoke('shader_cache_info').then(ignore, ignore),
  // The update check (start-up with the setting; offline after every job).
  updatesCheck: (online: boolean): Promise<unknown> => invoke('check_updates', { online }).then(ignore, ignore),
  // The port folders found on this machine (start-up without builds).
  portSearch: (): Promise<unknown> => invoke('find_port_dirs').then(ignore, ignore),
};

// The panels' answers to events and questions of the shell.
export interface EventHooks {
  jobLine?: (line: string) => void; // rebuild-line
  jobExit?: (code: number) => void; // rebuild-exit, after the job-running flag is cleared
  setupLine?: (line: string) => void;
  setupExit?: (code: number) => void;
  sessionList?: () => void; // report-changed
  gameLogReload?: () => void; // game-exit while log is the Advanced tab
  installSession?: () => boolean; // the last job of this page is an install, running or ended
  viewChanged?: (view: ViewName) => void; // every view switch
}
export const on: EventHooks = {};

const setups = new Map<Setup, Fn>();
const draws = new Map<Draw, Map<string, Fn>>();
const entries = new Map<ViewName | TabName, Map<string, Fn>>();

export function plugSetup(name: Setup, fn: Fn): void {
  setups.set(name, fn);
}
// A redraw of a slot: the slot's parts run in the order they were first plugged; plugging
// a part name again replaces its body in place.
export function plugDraw(name: Draw, fn: Fn, part = 'main'): void {
  let parts = draws.get(name);
  if (!parts) draws.set(name, (parts = new Map()));
  parts.set(part, fn);
}
// What opening a view (other than Home and Advanced) or a tab refreshes: the entry's parts
// run in the order they were first plugged; plugging a part name again replaces its body
// in place.
export function plugEntry(name: ViewName | TabName, fn: Fn, part = 'main'): void {
  let parts = entries.get(name);
  if (!parts) entries.set(name, (parts = new Map()));
  parts.set(part, fn);
}

function run(fn: Fn | undefined, what: string): void {
  if (!fn) return;
  try {
    const r = fn();
    if (r instanceof Promise) r.catch((e: unknown) => console.error(`${what} failed:`, e));
  } catch (e) {
    console.error(`${what} failed:`, e);
  }
}

export function runSetups(): void {
  for (const name of SETUPS) run(setups.get(name), `setting up ${name}`);
}
export function runDraws(order: readonly Draw[]): void {
  for (const name of order) for (const [part, fn] of draws.get(name) ?? []) run(fn, `drawing ${name} (${part})`);
}
export function runEntry(name: ViewName | TabName): void {
  for (const [part, fn] of entries.get(name) ?? []) run(fn, `opening ${name} (${part})`);
}
