// The page's spine: the page-wide state, the status refresh (only the latest request's
// answer is applied), the autosave of the settings (250 ms, one pending) and its saved
// flash, the launch preview, the view and tab switches, the language switch and the
// failure display. What is drawn after a status or a language switch and what opening a
// view or a tab asks for are the panels' own functions, called in order by main.ts
// (`connectPanels`): the panels below can reach each other's drawing only through here.
// Everything runs on the page's one script thread.
import { invoke } from './bridge';
import { byId, fillShownFields, redrawLines, say, setText } from './dom';
import { CoreFailure, errorKind, errorText, failureText, kindText } from './failures';
import { setLanguage, t } from './i18n';
import { Latest } from './latest';
import type { LinkName } from './links';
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
  // A Play being prepared: no game runs yet, and Stop stops the start.
  gameStarting: boolean;
  jobRunning: boolean;
  view: ViewName;
  lastTab: TabName;
}

export const page: PageState = {
  settings: {},
  status: null,
  gameRunning: false,
  gameStarting: false,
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

// The disc given with --game that the launcher could not use (take_game_failure), said
// in the home view's line in the page's language.
export interface GameFailure {
  path: string;
  why: string;
  detail: string;
  text: string;
  kind?: string; // the kind's name of the error in `detail`, where it has one
}
const gameWhys: Readonly<Record<string, string>> = {
  missing: 'settings.gameMissing',
  'not-a-disc': 'settings.gameNotADisc',
  'no-sfo': 'settings.gameNoSfo',
  'other-game': 'settings.gameOtherGame',
  mount: 'settings.gameMount',
  save: 'settings.gameSave',
};

export function gameFailureText(f: GameFailure): string {
  // The mount's own words already say the image could not be mounted: its tool's words follow.
  const mount = () => (f.kind === 'mount-failed' ? f.detail : failureText('mount_image', new CoreFailure(f.detail, f.kind ?? '')));
  const save = () => (f.kind === 'not-a-file' ? t('settings.notAFile', { path: f.detail }) : f.detail);
  const e = f.why === 'mount' ? mount() : f.why === 'save' ? save() : f.text;
  return t(Object.hasOwn(gameWhys, f.why) ? gameWhys[f.why] : 'settings.gameOther', { path: f.path, detail: f.detail, e });
}

export function showGameFailure(f: GameFailure | null): void {
  if (f && typeof f === 'object' && typeof f.path === 'string') say('home-msg', () => gameFailureText(f));
}

// Where an action's outcome is written: a panel's message line by its id, or a function
// that writes it where its button is (a list row's line).
export type Line = string | ((text: () => string) => void);

export function tell(where: Line, text: () => string): void {
  if (typeof where === 'string') say(where, text);
  else where(text);
}

// Shows a file or folder in the file manager; `path` may first have to be asked for. A
// failure of either is told on `where`.
export async function reveal(path: string | (() => Promise<string>), where: Line): Promise<void> {
  let target: string;
  try {
    target = typeof path === 'string' ? path : await path();
  } catch (e) {
    tell(where, () => errorText(e));
    return;
  }
  await invoke('reveal', { path: target }).catch((e: unknown) => tell(where, () => failureText('reveal', e)));
}

// Opens a link of the core's table (`link`), or an address the core gave the page (a
// release's page), in the browser; a failure shows in the panel's message line.
export async function openLink(link: LinkName | { url: string }, lineId: string): Promise<void> {
  const args = typeof link === 'string' ? { link } : { url: link.url };
  await invoke('open_url', args).catch((e: unknown) => showFailure(lineId, 'open_url', e));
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
  page.gameStarting = status.gameStarting === true && !page.gameRunning;
  if (status.rebuildRunning === true) page.jobRunning = true;
  setText('app-version', `v${status.version}`);
  panels.statusDrawn(true);
}

// --- Autosave, its refusals and the saved flash.

type FollowUp = () => void | Promise<void>;
let saveTimer: ReturnType<typeof setTimeout> | undefined;
let followUp: FollowUp | undefined;
let flashTimer: ReturnType<typeof setTimeout> | undefined;
// The keys changed since they were last stored (a refused one stays until it is stored).
const unsaved = new Set<string>();
// The save being answered: the next one waits for it, so two saves never cross.
let saving: Promise<void> = Promise.resolve();
// The other files the page stores at once (input.toml) and those whose last write failed.
const writes = new Set<Promise<unknown>>();
const failedWrites = new Set<string>();
// What the core refused to store, by key (a refusal of launcher.json's own content has
// the key ''); a failed save as a whole.
export interface Refusal {
  key: string;
  code: string;
  text: string;
  subject?: string;
}
// Refusals of what launcher.json held (the next stored save replaces them), and of the
// file as a whole.
const inFile = (r: Refusal) => r.code === 'bad-setting' || wholeFile(r);
const wholeFile = (r: Refusal) => r.code === 'bad-settings-file' || r.code === 'not-a-file';
// The copy kept of a file that could not be read whole: said until the page is reloaded.
const keptAside = (r: Refusal) => r.code === 'kept-aside';
const refused = new Map<string, Refusal>();
let saveFailure: unknown = null;

// Where a key's refusal is shown: its panel's message line and the name of its field.
const fieldLines = new Map<string, { line: string; label: () => string }>();
export function refusalLine(key: string, line: string, label: () => string): void {
  fieldLines.set(key, { line, label });
}

// Every settings control ends its change here, naming the keys it changed. Changes within
// 250 ms make one save, which sends the whole record and names the keys changed since
// the last stored save; only the last change's follow-up runs, after a successful save.
export function autosave(next?: FollowUp, keys: readonly string[] = []): void {
  for (const k of keys) unsaved.add(k);
  if (saveTimer !== undefined) clearTimeout(saveTimer);
  followUp = next;
  saveTimer = setTimeout(startSave, 250);
}

function startSave(): void {
  if (saveTimer !== undefined) clearTimeout(saveTimer);
  saveTimer = undefined;
  saving = saving.then(save).catch((e: unknown) => console.error('autosave:', e));
}

// Another file the page stores as soon as it changes (`file` names it): its write is
// waited for on closing, and the saved flash shows only while every file's last write
// was stored.
export async function storeFile<T>(file: string, write: Promise<T>): Promise<T> {
  writes.add(write);
  try {
    const value = await write;
    failedWrites.delete(file);
    stored();
    return value;
  } catch (e) {
    failedWrites.add(file);
    stopFlash();
    throw e;
  } finally {
    writes.delete(write);
  }
}

// Closing: the pending autosave goes now, and every write under way is answered before
// this settles (the window waits for it, for a bounded time, before it goes). Follow-ups
// of the save do not run.
export async function flushSaves(): Promise<void> {
  if (saveTimer !== undefined) {
    followUp = undefined;
    startSave();
  }
  await Promise.allSettled([saving, ...writes]);
}

// The values of launcher.json the core could not use when the page started.
export function fileRefusals(list: readonly Refusal[]): void {
  for (const r of list) refused.set(r.key, r);
  drawSaveState();
}

async function save(): Promise<void> {
  const next = followUp;
  followUp = undefined;
  const changed = [...unsaved];
  unsaved.clear();
  let answer: { refused?: Refusal[] } | null;
  try {
    answer = await invoke<{ refused?: Refusal[] } | null>('save_settings', { settings: page.settings, changed });
  } catch (e) {
    // Nothing was stored: the keys stay unsaved for the next change to send again.
    for (const k of changed) unsaved.add(k);
    saveFailure = e;
    stopFlash();
    drawSaveState();
    return;
  }
  saveFailure = null;
  const now = new Map((answer?.refused ?? []).map((r) => [r.key, r]));
  // launcher.json now holds a whole record: what it held that could not be read is gone.
  for (const [key, r] of [...refused]) if (inFile(r)) refused.delete(key);
  for (const k of changed) if (!now.has(k)) refused.delete(k);
  for (const [k, r] of now) {
    refused.set(k, r);
    if (!keptAside(r)) unsaved.add(k);
  }
  stored();
  void refreshPreview();
  if (next) await next();
}

// What a refusal says, at its field, in the page's language: worded by its kind.
function refusalText(r: Refusal): string {
  const path = r.subject ?? (r.code === 'relative-path' ? String(page.settings[r.key as keyof Settings] ?? '') : 'launcher.json');
  return kindText('save_settings', r.code, { path, key: r.key, e: r.text }) ?? t('settings.fileUnreadable', { e: r.text });
}

// A save that stored nothing: a folder, pipe or device at launcher.json is worded here.
function saveFailureText(e: unknown): string {
  if (errorKind(e) === 'not-a-file' && e instanceof CoreFailure)
    return t('settings.notAFile', { path: e.subject || 'launcher.json' });
  return t('settings.saveFailed', { e: errorText(e) });
}

const fieldLabel = (key: string) => fieldLines.get(key)?.label() ?? key;

// The sidebar's save line and the lines of the refused fields.
const linesRefusing = new Set<string>();
function drawSaveState(): void {
  for (const [key, { line }] of fieldLines) {
    const r = refused.get(key);
    if (r) {
      say(line, () => refusalText(r));
      linesRefusing.add(line);
    } else if (linesRefusing.delete(line)) setText(line, '');
  }
  const all = [...refused.values()];
  const notStored = all.filter((r) => !inFile(r) && !keptAside(r));
  const unread = all.filter(inFile);
  const kept = all.find(keptAside);
  const whole = unread.find(wholeFile);
  byId('save-state')?.classList.toggle('refused', saveFailure !== null || all.length > 0);
  if (saveFailure !== null) say('save-state-text', () => saveFailureText(saveFailure));
  else if (notStored.length > 0)
    say('save-state-text', () => t('settings.notSaved', { fields: notStored.map((r) => fieldLabel(r.key)).join(', ') }));
  else if (kept) say('save-state-text', () => refusalText(kept));
  else if (whole) say('save-state-text', () => refusalText(whole));
  else if (unread.length > 0) say('save-state-text', () => t('settings.fileValues', { keys: unread.map((r) => r.key).join(', ') }));
  else if (flashTimer === undefined) say('save-state-text', () => t('ui.autosave'));
}

function flashing(on: boolean): void {
  byId('save-state')?.classList.toggle('saving', on);
  for (const chip of document.querySelectorAll('.autosave-chip')) chip.classList.toggle('flash', on);
  say('save-state-text', () => t(on ? 'settings.saved' : 'ui.autosave'));
}

function stopFlash(): void {
  if (flashTimer !== undefined) clearTimeout(flashTimer);
  flashTimer = undefined;
  byId('save-state')?.classList.remove('saving');
  for (const chip of document.querySelectorAll('.autosave-chip')) chip.classList.remove('flash');
}

// After a store answered: the sidebar's line drawn again, and "Saved" only when nothing
// stands refused or unstored.
function stored(): void {
  drawSaveState();
  if (refused.size === 0 && saveFailure === null && failedWrites.size === 0) savedFlash();
  else stopFlash();
}

function savedFlash(): void {
  if (flashTimer !== undefined) clearTimeout(flashTimer);
  flashing(true);
  flashTimer = setTimeout(() => {
    flashTimer = undefined;
    flashing(false);
  }, 1200);
}

// The shell line the page settings would start the game with. The answers come from a
// pool and may cross: only the last asked is shown.
let previewAsked = 0;
export async function refreshPreview(): Promise<void> {
  const asked = ++previewAsked;
  let text: string;
  try {
    text = await invoke<string>('launch_preview', { settings: page.settings });
  } catch (e) {
    text = failureText('launch_preview', e);
  }
  if (asked === previewAsked) setText('preview', text);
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
}
