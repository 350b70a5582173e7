// The autosave of the settings: every settings control ends its change here, naming the
// keys it changed (a field being typed in at each keystroke); changes within 250 ms make
// one save of the whole record, and two saves never cross (the next waits for the one
// being answered). What the core refused to store is named at its field and in the
// sidebar's save line, worded by its kind like any failure, once the field is left;
// "Saved" flashes only once everything is stored. Other files the page stores at once
// (input.toml) join the flash and the close. Closing the window stores what waits first
// (`flushSaves`); Reset's save takes its turn behind the others and is the last
// (`saveLast`). After each save the launch preview follows. A text a field holds that is
// not stored (refused, or held back by the field itself) is noted by the core as it
// stands (the last note written as the window closes), and named at its field at the
// next start.
import { invoke } from './bridge';
import { byId, say, sayStandingFailure, setText } from './dom';
import { CoreFailure, errorKind, errorText, failureText } from './failures';
import { t } from './i18n';
import type { SettingRefusal } from './records';
import { page } from './shell';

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
// Once Reset's save is asked for, no autosave starts: the page starts again once it is
// stored.
let last = false;
// What the core refused to store, by key (a refusal of launcher.json's own content has
// the key ''): a failure like any other, with its key; a failed save as a whole.
interface Refusal {
  key: string;
  failure: CoreFailure;
}
const refusal = (r: SettingRefusal): Refusal => ({ key: r.key, failure: new CoreFailure(r.err, r.kind, r.subject) });
const kindOf = (r: Refusal) => errorKind(r.failure);
// Refusals of what launcher.json held (the next stored save replaces them), and of the
// file as a whole.
const inFile = (r: Refusal) => kindOf(r) === 'bad-setting' || wholeFile(r);
const wholeFile = (r: Refusal) => ['bad-settings-file', 'not-json', 'not-a-file'].includes(kindOf(r));
// The copy kept of a file that could not be read whole: said until the page is reloaded.
const keptAside = (r: Refusal) => kindOf(r) === 'kept-aside';
const refused = new Map<string, Refusal>();
let saveFailure: unknown = null;
// The keys whose fields the player is typing in: what the core refuses of them is said
// once the field is left, not at each key (and nothing refused is stored).
const typing = new Set<string>();
// The texts fields hold back from the settings (a number out of its range, a path field
// emptied while typing), by key.
const held = new Map<string, string>();
// What a field's line says of it besides a refusal (why its text was not stored, what it
// held when the launcher closed), until the field is typed in again.
const notes = new Map<string, () => string>();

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
  if (last) return;
  if (saveTimer !== undefined) clearTimeout(saveTimer);
  followUp = next;
  saveTimer = setTimeout(startSave, 250);
}

// A field bound to `key` is being typed in (`on`), or was left: then what the core
// refused of it is said.
export function typingIn(key: string, on: boolean): void {
  if (on) {
    typing.add(key);
    // A note goes with the first key typed (a refusal stays until the field is left).
    const line = fieldLines.get(key)?.line;
    if (notes.delete(key) && line && !refused.has(key) && linesRefusing.delete(line)) setText(line, '');
  } else if (typing.delete(key)) drawSaveState();
}

// The field of `key` holds `text` back from the settings (null: it holds nothing back).
export function holding(key: string, text: string | null): void {
  if (held.get(key) === (text ?? undefined)) return;
  if (text === null) held.delete(key);
  else held.set(key, text);
  keepNote();
}

// Says `note` at the field of `key` until it is typed in again.
export function fieldNote(key: string, note: () => string): void {
  notes.set(key, note);
  drawSaveState();
}

// Texts fields held that were not stored, by key.
export type Unkept = Record<string, string>;

// What the fields hold that is not stored: held back, or refused by the core.
function unkeptTexts(): Unkept {
  const out: Unkept = Object.fromEntries(held);
  for (const [key, r] of refused)
    if (!held.has(key) && !inFile(r) && !keptAside(r)) out[key] = String(page.settings[key as keyof typeof page.settings] ?? '');
  return out;
}

// The texts the fields held when the launcher last closed, each said at its field.
export function lastUnkept(texts: Unkept): void {
  for (const [key, text] of Object.entries(texts))
    if (fieldLines.has(key) && typeof text === 'string')
      notes.set(key, () => (text.trim() ? t('settings.notKept', { text }) : t('settings.notKeptEmpty')));
  drawSaveState();
}

// The note for the next start follows what the fields hold that is not stored as it
// changes, so a close the page cannot answer (its script stalled, its process gone) still
// leaves it; the close writes the last one. Each goes at once, numbered (the core drops
// one older than the last it wrote); an unchanged note is not sent again (none at the
// start: the start took the last one).
let noteSent = '{}';
let noteSeq = 0;
const notesGoing = new Set<Promise<unknown>>();
function keepNote(): void {
  const texts = unkeptTexts();
  const text = JSON.stringify(texts);
  if (text === noteSent) return;
  noteSent = text;
  // An empty note removes the record.
  const going = invoke('note_unkept_texts', { texts, seq: ++noteSeq }).catch((e: unknown) => {
    noteSent = '';
    console.error('note of texts not kept:', e);
  });
  notesGoing.add(going);
  void going.finally(() => notesGoing.delete(going));
}

function startSave(): void {
  if (saveTimer !== undefined) clearTimeout(saveTimer);
  saveTimer = undefined;
  saving = saving.then(save).catch((e: unknown) => console.error('autosave:', e));
}

// Reset's save (`write`): what waits for the autosave goes first, then it waits for the
// saves being answered and no autosave starts after it. A failed one gives the autosave
// back, with the changes made meanwhile.
export async function saveLast(write: () => Promise<unknown>): Promise<void> {
  if (saveTimer !== undefined) {
    followUp = undefined;
    startSave();
  }
  last = true;
  const turn = saving.then(write);
  saving = turn.then(nothing, nothing);
  try {
    await turn;
  } catch (e) {
    last = false;
    if (unsaved.size > 0) autosave();
    throw e;
  }
}
const nothing = () => undefined;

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

// The keys the page has been handed. The window hands them on one at a time, each once
// the page took the one before; as it closes it says how many it had, and the close waits
// for those first: a busy page asked to close with keys still waiting would store what a
// field held after some of them ("50" of "500" typed).
let keysSeen = 0;
addEventListener('keydown', () => keysSeen++, true);
// Within the window's own wait (window/window.cpp kCloseWaitMs), leaving it time to store.
const KEYS_WAIT_MS = 6000;

// What the fields take as the window's last save, before it goes (controls.ts: a number
// held until its field is left).
const lastSaveSteps: (() => void)[] = [];
export function beforeLastSave(step: () => void): void {
  lastSaveSteps.push(step);
}

// Closing: the keys the window had handed on (`keysSent`) reach their fields (for a
// bounded time: a key the page is never handed does not keep the window), the fields
// take what is being typed in them, the pending autosave goes now, and every write under
// way is answered before this settles (the window waits for it, for a bounded time,
// before it goes); then the texts fields hold that were not stored are noted for the next
// start. Follow-ups of the save do not run.
export async function flushSaves(keysSent = 0): Promise<void> {
  const until = performance.now() + KEYS_WAIT_MS;
  while (keysSeen < keysSent && performance.now() < until) await new Promise((r) => setTimeout(r, 10));
  if (!last) for (const step of lastSaveSteps) step();
  if (saveTimer !== undefined && !last) {
    followUp = undefined;
    startSave();
  }
  await Promise.allSettled([saving, ...writes]);
  keepNote();
  await Promise.allSettled(notesGoing);
}

// The values of launcher.json the core could not use when the page started.
export function fileRefusals(list: readonly SettingRefusal[]): void {
  for (const r of list) refused.set(r.key, refusal(r));
  drawSaveState();
}

async function save(): Promise<void> {
  const next = followUp;
  followUp = undefined;
  const changed = [...unsaved];
  unsaved.clear();
  let answer: { refused?: SettingRefusal[] } | null;
  try {
    answer = await invoke<{ refused?: SettingRefusal[] } | null>('save_settings', { settings: page.settings, changed });
  } catch (e) {
    // Nothing was stored: the keys stay unsaved for the next change to send again.
    for (const k of changed) unsaved.add(k);
    saveFailure = e;
    stopFlash();
    drawSaveState();
    return;
  }
  saveFailure = null;
  const now = new Map((answer?.refused ?? []).map((r) => [r.key, refusal(r)]));
  // launcher.json now holds a whole record: what it held that could not be read is gone.
  for (const [key, r] of [...refused]) if (inFile(r)) refused.delete(key);
  for (const k of changed) if (!now.has(k)) refused.delete(k);
  for (const [k, r] of now) {
    refused.set(k, r);
    if (!keptAside(r)) unsaved.add(k);
  }
  stored();
  keepNote();
  void refreshPreview();
  if (next) await next();
}

// What a refusal says, at its field, in the page's language: worded by its kind.
const refusalText = (r: Refusal) => failureText('save_settings', r.failure);

// A save that stored nothing: worded by its kind (a folder, pipe or device at
// launcher.json), else its text as the cause.
function saveFailureText(e: unknown): string {
  return errorKind(e) === 'other' ? t('settings.saveFailed', { e: errorText(e) }) : failureText('save_settings', e);
}

const fieldLabel = (key: string) => fieldLines.get(key)?.label() ?? key;

// The sidebar's save line and the lines of the refused fields (or of those with a note of
// a text not stored); a field being typed in keeps its line as it was. What was not
// stored is a failure, said as an alert when its words change.
const linesRefusing = new Set<string>();
function drawSaveState(): void {
  for (const [key, { line }] of fieldLines) {
    if (typing.has(key)) continue;
    const r = refused.get(key);
    const text = r ? () => refusalText(r) : notes.get(key);
    if (text) {
      sayStandingFailure(line, text);
      linesRefusing.add(line);
    } else if (linesRefusing.delete(line)) setText(line, '');
  }
  const all = [...refused.values()].filter((r) => !typing.has(r.key));
  const notStored = all.filter((r) => !inFile(r) && !keptAside(r));
  const unread = all.filter(inFile);
  const kept = all.find(keptAside);
  const whole = unread.find(wholeFile);
  byId('save-state')?.classList.toggle('refused', saveFailure !== null || all.length > 0);
  const failed = (text: () => string) => sayStandingFailure('save-state-text', text);
  if (saveFailure !== null) failed(() => saveFailureText(saveFailure));
  else if (notStored.length > 0) failed(() => t('settings.notSaved', { fields: notStored.map((r) => fieldLabel(r.key)).join(', ') }));
  else if (kept) failed(() => refusalText(kept));
  else if (whole) failed(() => refusalText(whole));
  else if (unread.length > 0) failed(() => t('settings.fileValues', { keys: unread.map((r) => r.key).join(', ') }));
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

// The core's line names a disc not mounted yet by a marker of its own: shown in the
// page's words.
const DISC_MARKER = "'<your mounted disc>'";
export function previewText(line: string): string {
  return line.replaceAll(DISC_MARKER, `'<${t('settings.previewDisc')}>'`);
}

// The shell line the page settings would start the game with. The answers come from a
// pool and may cross: only the last asked is shown.
let previewAsked = 0;
export async function refreshPreview(): Promise<void> {
  const asked = ++previewAsked;
  let text: string;
  try {
    text = previewText(await invoke<string>('launch_preview', { settings: page.settings }));
  } catch (e) {
    text = failureText('launch_preview', e);
  }
  if (asked === previewAsked) setText('preview', text);
}
