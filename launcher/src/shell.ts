// The page's spine: the page-wide state, the status refresh (only the latest request's
// answer is applied), the autosave of the settings (250 ms, one pending) and its saved
// flash, the launch preview, the view and tab switches, the language switch and the
// failure display. What is drawn after a status or a language switch and what opening a
// view or a tab asks for are the panels' own functions, called in order by main.ts
// (`connectPanels`): the panels below can reach each other's drawing only through here.
// Everything runs on the page's one script thread.
import { invoke } from './bridge';
import { byId, fillShownFields, redrawLines, say, setText } from './dom';
import { errorText, failureText, refusedPathText } from './failures';
import { setLanguage, t } from './i18n';
import { Latest } from './latest';
import { applyTexts } from './localise';
import type { Settings, Status } from './records';

export type ViewName = 'home' | 'graphics' | 'performance' | 'game' | 'controls' | 'advanced';
export type TabName = 'install' | 'updates' | 'log' | 'diagnostics' | 'env';

export const VIEWS: readonly ViewName[] = ['home', 'graphics', 'performance', 'game', 'controls', 'advanced'];
export const TABS: readonly TabName[] = ['install', 'updates', 'log', 'diagnostics', 'env'];

export interface PageState {
  // The working copy, loaded once by get_settings; changed only by updateSettings and
  // mirrorSettings (controls.ts).
  settings: Readonly<Partial<Settings>>;
  status: Status | null; // the last applied status
  gameRunning: boolean;
  jobRunning: boolean;
  view: ViewName;
  lastTab: TabName;
}

export const page: PageState = {
  settings: {},
  status: null,
  gameRunning: false,
  jobRunning: false,
  view: 'home',
  lastTab: 'install',
};

// The panels' parts the spine runs, filled in once by main.ts before the start-up.
export interface Panels {
  // After every applied status; `steam` adds the question to Steam at the end.
  statusDrawn(steam: boolean): void;
  // After every language switch, once the document has its texts.
  languageDrawn(): void;
  // A view switch: the view's entry refresh (Advanced opens `tab`, else the last tab).
  viewOpened(view: ViewName, tab?: TabName): void;
  // A tab switch: the tab's entry refresh.
  tabOpened(tab: TabName): void;
}

const nothing = () => undefined;
let panels: Panels = { statusDrawn: nothing, languageDrawn: nothing, viewOpened: nothing, tabOpened: nothing };

export function connectPanels(p: Panels): void {
  panels = p;
}

// Shows a command's failure in a panel's message line, codes turned into the page's texts.
export function showFailure(lineId: string, command: string, error: unknown): void {
  say(lineId, () => failureText(command, error));
}

// Shows a file or folder in the file manager; `path` may first have to be asked for. A
// failure of either shows its text in the panel's message line.
export async function reveal(path: string | (() => Promise<string>), lineId: string): Promise<void> {
  let target: string;
  try {
    target = typeof path === 'string' ? path : await path();
  } catch (e) {
    setText(lineId, errorText(e));
    return;
  }
  await invoke('reveal', { path: target }).catch((e: unknown) => showFailure(lineId, 'reveal', e));
}

// Opens a link in the browser; a failure shows in the panel's message line.
export async function openLink(url: string, lineId: string): Promise<void> {
  await invoke('open_url', { url }).catch((e: unknown) => showFailure(lineId, 'open_url', e));
}

const statusRequests = new Latest();

// Asks for the status and applies the answer unless a newer request was made meanwhile.
export async function refreshStatus(): Promise<void> {
  const latest = statusRequests.next();
  let status: Status;
  try {
    status = await invoke<Status>('get_status');
  } catch {
    return; // it does not fail; a core without it leaves the page without a status
  }
  if (latest()) applyStatus(status);
}

// The parts drawn from the status, without asking the core anything.
export function redrawStatusParts(): void {
  panels.statusDrawn(false);
}

function applyStatus(status: Status): void {
  page.status = status;
  page.gameRunning = status.gameRunning === true;
  if (status.rebuildRunning === true) page.jobRunning = true;
  setText('app-version', `v${status.version}`);
  panels.statusDrawn(true);
}

// --- Autosave and the saved flash.

type FollowUp = () => void | Promise<void>;
let saveTimer: ReturnType<typeof setTimeout> | undefined;
let followUp: FollowUp | undefined;
let flashTimer: ReturnType<typeof setTimeout> | undefined;

// Every settings control ends its change here. Changes within 250 ms make one save of the
// whole record; only the last change's follow-up runs, after a successful save.
export function autosave(next?: FollowUp): void {
  if (saveTimer !== undefined) clearTimeout(saveTimer);
  followUp = next;
  saveTimer = setTimeout(() => void save(), 250);
}

async function save(): Promise<void> {
  saveTimer = undefined;
  const next = followUp;
  followUp = undefined;
  try {
    await invoke('save_settings', { settings: page.settings });
  } catch (e) {
    // The working copy keeps the change and the next change saves it again; only a typed
    // path the core refuses is named, since only the player can mend it.
    if (refusedPathText(e) !== null) say('save-state-text', () => refusedPathText(e) ?? '');
    byId('save-state')?.classList.toggle('refused', refusedPathText(e) !== null);
    return;
  }
  byId('save-state')?.classList.remove('refused');
  savedFlash();
  void refreshPreview();
  if (next) await next();
}

function flashing(on: boolean): void {
  byId('save-state')?.classList.toggle('saving', on);
  for (const chip of document.querySelectorAll('.autosave-chip')) chip.classList.toggle('flash', on);
  setText('save-state-text', t(on ? 'settings.saved' : 'ui.autosave'));
}

export function savedFlash(): void {
  if (flashTimer !== undefined) clearTimeout(flashTimer);
  flashing(true);
  flashTimer = setTimeout(() => {
    flashTimer = undefined;
    flashing(false);
  }, 1200);
}

// The shell line the page settings would start the game with.
export async function refreshPreview(): Promise<void> {
  let text: string;
  try {
    text = await invoke<string>('launch_preview', { settings: page.settings });
  } catch (e) {
    text = failureText('launch_preview', e);
  }
  setText('preview', text);
}

// --- Views and tabs.

export function isView(name: unknown): name is ViewName {
  return (VIEWS as readonly unknown[]).includes(name);
}

export function isTab(name: unknown): name is TabName {
  return (TABS as readonly unknown[]).includes(name);
}

export function switchView(view: ViewName, tab?: TabName): void {
  for (const el of document.querySelectorAll('section.view')) {
    const on = el.id === `view-${view}`;
    el.classList.toggle('active', on);
    el.classList.toggle('entering', on);
  }
  for (const el of document.querySelectorAll<HTMLElement>('button.nav'))
    el.classList.toggle('active', el.dataset.view === view);
  const main = document.querySelector('main');
  if (main) main.scrollTop = 0;
  page.view = view;
  fillShownFields();
  panels.viewOpened(view, tab);
}

export function switchTab(tab: TabName): void {
  page.lastTab = tab;
  for (const el of document.querySelectorAll<HTMLElement>('button.tab'))
    el.classList.toggle('active', el.dataset.tab === tab);
  for (const el of document.querySelectorAll('.tab-panel')) el.classList.toggle('active', el.id === `tab-${tab}`);
  fillShownFields();
  panels.tabOpened(tab);
}

// A data-go value: a view name, or a view name, a colon and a tab name.
export function go(target: string): void {
  const [view, tab] = target.split(':', 2);
  if (!isView(view)) return;
  switchView(view, isTab(tab) ? tab : undefined);
}

// --- Language.

// Sets the page language (and the document's lang) and puts its texts into the document.
export function setTexts(value: unknown): void {
  document.documentElement.lang = setLanguage(value);
  applyTexts(document);
}

// The language switch: the texts, then every part whose texts the script builds, redrawn.
export function switchLanguage(value: unknown): void {
  setTexts(value);
  panels.languageDrawn();
  redrawLines();
  if (flashTimer !== undefined) flashing(true);
}
