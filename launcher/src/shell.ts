// The page's spine: the page-wide state, the status refresh (only the latest request's
// answer is applied), the autosave of the settings (250 ms, one pending) and its saved
// flash, the launch preview, the view and tab switches, the language switch and the
// failure display. Everything runs on the page's one script thread.
import { invoke } from './bridge';
import { byId, redrawLines, say, setText } from './dom';
import { errorText, failureText, refusedPathText } from './failures';
import { applyFeatureGating } from './gating';
import {
  LANGUAGE_DRAWS,
  STATUS_DRAWS,
  TABS,
  VIEWS,
  on,
  plugDraw,
  runDraws,
  runEntry,
  type TabName,
  type ViewName,
} from './hooks';
import { setLanguage, t } from './i18n';
import { applyTexts } from './localise';
import type { Settings, Status } from './records';

export interface PageState {
  settings: Partial<Settings>; // the working copy, loaded once by get_settings
  status: Status | null; // the last applied status
  gameRunning: boolean;
  jobRunning: boolean;
  statusSeq: number;
  view: ViewName;
  lastTab: TabName;
}

export const page: PageState = {
  settings: {},
  status: null,
  gameRunning: false,
  jobRunning: false,
  statusSeq: 0,
  view: 'home',
  lastTab: 'install',
};

plugDraw('featureGating', () => applyFeatureGating(page.status));

// Shows a command's failure in a panel's message line, codes turned into the page's texts.
export function showFailure(lineId: string, command: string, error: unknown): void {
  say(lineId, () => failureText(command, error));
}

// Asks for the status and applies the answer unless a newer request was made meanwhile.
export async function refreshStatus(): Promise<void> {
  const seq = ++page.statusSeq;
  let status: Status;
  try {
    status = await invoke<Status>('get_status');
  } catch {
    return; // it does not fail; a core without it leaves the page without a status
  }
  if (seq !== page.statusSeq) return;
  applyStatus(status);
}

// The parts drawn from the status, without asking the core anything.
export function redrawStatusParts(): void {
  runDraws(STATUS_DRAWS.filter((d) => d !== 'steam'));
}

function applyStatus(status: Status): void {
  page.status = status;
  page.gameRunning = status.gameRunning === true;
  if (status.rebuildRunning === true) page.jobRunning = true;
  setText('app-version', `v${status.version}`);
  runDraws(STATUS_DRAWS);
}

// The Home install card stands instead of a blocker: no usable build, or an install of
// this page session running or ended.
export function installCardApplies(): boolean {
  const s = page.status;
  if (!s) return false;
  if (!s.builds || s.builds.ok !== true) return true;
  return on.installSession?.() ?? false;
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
    text = errorText(e);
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
  for (const el of document.querySelectorAll('section.view')) el.classList.toggle('active', el.id === `view-${view}`);
  for (const el of document.querySelectorAll<HTMLElement>('button.nav'))
    el.classList.toggle('active', el.dataset.view === view);
  const main = document.querySelector('main');
  if (main) main.scrollTop = 0;
  page.view = view;
  on.viewChanged?.(view);
  if (view === 'home') void refreshStatus();
  else if (view === 'advanced') switchTab(tab ?? page.lastTab);
  else runEntry(view);
}

export function switchTab(tab: TabName): void {
  page.lastTab = tab;
  for (const el of document.querySelectorAll<HTMLElement>('button.tab'))
    el.classList.toggle('active', el.dataset.tab === tab);
  for (const el of document.querySelectorAll('.tab-panel')) el.classList.toggle('active', el.id === `tab-${tab}`);
  if (tab === 'env') void refreshPreview();
  runEntry(tab);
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
  runDraws(LANGUAGE_DRAWS);
  redrawLines();
  if (flashTimer !== undefined) flashing(true);
}
