// Debug mode: the current debug session (report_info, at start-up, after Play, after the
// game ends, and every 2 s while a session of this page is live), the card of the Debug
// mode tab (its Play in debug mode is play.ts's) and the two capture buttons (here and on
// Home's hero), and the list of past sessions with their triage, .zip, folder and delete.
// What a row says comes from sessionview.ts.
import { confirmed, invoke } from '../spine/bridge';
import { alertOf, byId, el, holdFocus, say, sayFailure, setText, shown, turnOff } from '../spine/dom';
import { failureText } from '../spine/failures';
import { durationText, homeRelative, sizeText } from '../spine/format';
import { language, t } from '../spine/i18n';
import { Latest } from '../spine/latest';
import { openLink, reveal } from '../spine/openers';
import type { ReportInfo, ReportListing } from '../spine/records';
import { rowMeta, sessionButtons, sessionTime, statePill, triageView, type Action } from './sessionview';
import { page } from '../spine/shell';
import { redrawStatusParts } from '../spine/status';

export const LIVE_MS = 2000;

const debug = {
  current: null as ReportInfo | null,
  timer: undefined as ReturnType<typeof setInterval> | undefined,
  list: [] as ReportInfo[],
  unlisted: 0, // report folders left out of the list
  older: 0, // older sessions past the list's end
  actions: new Map<string, Action>(),
  crashAsked: false,
  crashMissing: null as string | null, // what the system lacks to keep crash reports
  // Play's focus, owed to the session's row once the game runs and the row is drawn.
  rowFocusOwed: false,
};

// The first button of the current session's row, when the list shows it.
function sessionRowControl(): HTMLElement | null {
  const id = debug.current?.id;
  const row = id ? [...document.querySelectorAll<HTMLElement>('#report-sessions > li')].find((li) => li.dataset.id === id) : undefined;
  const button = row?.querySelector<HTMLButtonElement>('.session-buttons button');
  return button && button.getClientRects().length > 0 ? button : null;
}

// Play's focus goes to the session's row (never the notes, where the next key would
// type): at once when the row is drawn, else once it is, while the focus is on nothing
// else (fallen to the page, or on Play gone).
function payRowFocus(): void {
  if (!debug.rowFocusOwed) return;
  const now = document.activeElement;
  const play = byId('report-play');
  const free = !now || now === document.body || now === play || now.getClientRects().length === 0;
  if (!free || !page.gameRunning) {
    debug.rowFocusOwed = false;
    return;
  }
  const row = sessionRowControl();
  if (!row) return;
  row.focus();
  debug.rowFocusOwed = false;
}

// A debug session of this page is running.
export function sessionLive(): boolean {
  return debug.current?.live === true && page.gameRunning;
}

export function drawCapture(): void {
  const b = byId('hero-capture');
  if (b) shown(b, sessionLive());
}

// The Debug mode card (also part of Home's redraw).
export function drawSessionCard(): void {
  const live = sessionLive();
  const hint = live ? 'report.hintLive' : page.gameRunning ? 'report.hintNotDiag' : 'report.hintIdle';
  setText('report-hint', t(hint));
  const capture = byId('report-capture');
  if (capture) shown(capture, live);
  const playButton = byId<HTMLButtonElement>('report-play');
  if (playButton) {
    const preparing = page.gameStarting;
    turnOff(playButton, page.jobRunning || preparing || page.status?.builds?.ok !== true, preparing ? () => t('home.playPreparing') : undefined);
    // Once the game runs, Play's focus goes to the session's row (payRowFocus).
    if (page.gameRunning && playButton.contains(document.activeElement)) debug.rowFocusOwed = true;
    shown(playButton, !page.gameRunning);
    payRowFocus();
  }
  const c = debug.current;
  let state = '';
  if (live && c) {
    state = t('report.state', { id: c.id, captures: c.captures, passes: c.passes, size: sizeText(c.bytes) });
    if (c.pending) state += t('report.pending');
  }
  setText('report-state', state);
  drawCapture();
  const note = byId('report-crash-note');
  if (note) {
    note.textContent = debug.crashMissing ? t('report.noCrashReports', { name: debug.crashMissing }) : '';
    shown(note, debug.crashMissing !== null);
  }
}

function listChosen(): boolean {
  return page.view === 'advanced' && page.lastTab === 'diagnostics';
}

// Asks for the current session; Home and the card show it (Home's status list reads it too).
export async function refreshSession(): Promise<void> {
  try {
    debug.current = (await invoke<ReportInfo | null>('report_info')) ?? null;
  } catch {
    debug.current = null;
  }
  redrawStatusParts();
  const live = sessionLive();
  if (live && debug.timer === undefined) debug.timer = setInterval(() => void refreshSession(), LIVE_MS);
  else if (!live && debug.timer !== undefined) {
    clearInterval(debug.timer);
    debug.timer = undefined;
  }
  if (listChosen()) await refreshSessionList();
}

// A capture's outcome, in the tab's line and Home's; a failure as an alert.
async function capture(): Promise<void> {
  try {
    const info = await invoke<ReportInfo>('report_capture');
    debug.current = info;
    for (const id of ['report-msg', 'home-msg']) say(id, () => t('report.captured', { n: info.captures }));
  } catch (e) {
    for (const id of ['report-msg', 'home-msg']) sayFailure(id, () => failureText('report_capture', e));
  }
  drawSessionCard();
}

// --- The list.

// Only the latest list request's answer applies, and an action's answer outdates every
// list asked for before it came (that list may predate the action's files).
const listRequests = new Latest();

export async function refreshSessionList(): Promise<void> {
  const latest = listRequests.next();
  if (!debug.crashAsked) {
    // What the system lacks to keep crash reports does not change while the page shows.
    debug.crashAsked = true;
    void invoke<{ missing: string | null }>('crash_reports')
      .then((r) => {
        debug.crashMissing = r.missing;
        drawSessionCard();
      })
      .catch(() => undefined);
  }
  let listing: ReportListing;
  try {
    listing = await invoke<ReportListing>('report_list');
  } catch (e) {
    if (latest()) sayFailure('report-msg', () => failureText('report_list', e));
    return;
  }
  if (!latest()) return;
  debug.list = listing.sessions;
  debug.unlisted = listing.unlisted;
  debug.older = listing.older;
  drawList();
}

// Each session row's own message line, for its buttons' outcomes (a failure as an alert):
// the same line kept across the list's redraws, so an alert is not made again and read
// out again at each; its text drawn again only when it changed (the language switched).
interface RowLine {
  text: () => string;
  failure: boolean;
  line: HTMLElement;
}
const rowLines = new Map<string, RowLine>();

function drawRowLine(r: RowLine): HTMLElement {
  const text = r.text();
  if (r.line.textContent !== text) {
    if (r.failure) r.line.replaceChildren(alertOf(text));
    else r.line.textContent = text;
  }
  return r.line;
}

function rowSay(id: string, text: () => string, failure = false): void {
  const line = rowLines.get(id)?.line ?? el('p', 'msg session-msg');
  // A failure said anew is a new alert, though its words be the same.
  if (failure) line.textContent = '';
  const r = { text, failure, line };
  rowLines.set(id, r);
  drawRowLine(r);
}
const rowFailure = (id: string) => (text: () => string) => rowSay(id, text, true);
function rowLine(id: string): HTMLElement {
  let r = rowLines.get(id);
  if (!r) rowLines.set(id, (r = { text: () => '', failure: false, line: el('p', 'msg session-msg') }));
  return drawRowLine(r);
}

const show = (r: ReportInfo, path: string) => void reveal(path, rowFailure(r.id));

function link(text: string, onClick: () => void, cls = 'link'): HTMLButtonElement {
  const b = el('button', cls, text);
  b.addEventListener('click', onClick);
  return b;
}

function sessionItem(r: ReportInfo): HTMLLIElement {
  const lang = language();
  const li = el('li', 'session');
  li.dataset.id = r.id;

  const head = el('div', 'row session-head');
  head.append(el('strong', '', sessionTime(r.id, lang)));
  if (r.duration !== null) head.append(el('span', 'muted', durationText(r.duration)));
  const pill = statePill(r);
  head.append(el('span', `pill ${pill.cls}`, pill.text));
  if (r.crashReport) head.append(el('span', 'pill bad', t('report.crashReport')));

  const triage = el('div', 'session-triage');
  if (!r.triage) triage.append(el('p', 'small muted', t('report.triageNone')));
  else {
    const v = triageView(r.triage);
    const pills = el('div', 'row');
    pills.append(el('span', `pill ${v.counts.cls}`, v.counts.text));
    if (v.fps !== null) pills.append(el('span', 'pill muted-pill', v.fps));
    if (v.stale) pills.append(el('span', 'small warn-text', t('report.stale')));
    triage.append(pills);
    if (v.issues.length === 0) triage.append(el('p', 'small muted', t('report.clean')));
    else {
      const ol = el('ol', 'issues');
      for (const i of v.issues) {
        const item = el('li', i.cls);
        item.append(el('span', 'issue-title', i.title), el('span', 'small muted', i.meta));
        ol.append(item);
      }
      triage.append(ol);
    }
  }

  const b = sessionButtons(r, debug.actions.get(r.id));
  const buttons = el('div', 'row session-buttons');
  const analyse = link(b.analyse.label, () => void runAction(r, 'triage'), '');
  analyse.disabled = b.analyse.disabled;
  const zip = link(b.zip.label, () => void runAction(r, 'zip'), '');
  zip.disabled = b.zip.disabled;
  buttons.append(analyse, zip, link(t('report.open'), () => show(r, r.dir)));
  if (b.openTriage && r.triage) {
    const md = r.triage.md;
    buttons.append(link(t('report.openTriage'), () => show(r, md)));
  }
  if (b.showZip && r.zip) {
    const zipPath = r.zip;
    buttons.append(link(t('report.showZip'), () => show(r, zipPath)));
  }
  if (b.delete) buttons.append(link(t('report.delete'), () => void remove(r), 'link danger-link'));

  li.append(head, el('p', 'small muted', rowMeta(r)), triage, buttons, rowLine(r.id));
  return li;
}

function drawList(): void {
  const list = byId('report-sessions');
  const none = byId('report-none');
  if (none) shown(none, debug.list.length === 0);
  if (list) list.replaceChildren(...debug.list.map(sessionItem));
  payRowFocus();
  const unlisted = byId('report-unlisted');
  if (unlisted) {
    shown(unlisted, debug.unlisted > 0);
    unlisted.textContent = debug.unlisted > 0 ? t('report.unlisted', { n: debug.unlisted }) : '';
  }
  const older = byId('report-older');
  if (older) {
    shown(older, debug.older > 0);
    older.textContent = debug.older > 0 ? t('report.older', { n: debug.older, max: debug.list.length }) : '';
  }
}

async function runAction(r: ReportInfo, action: Action): Promise<void> {
  if (debug.actions.has(r.id)) return;
  debug.actions.set(r.id, action);
  rowSay(r.id, () => t(action === 'zip' ? 'report.zipping' : 'report.analysing'));
  drawList();
  try {
    const fresh =
      action === 'zip'
        ? await invoke<ReportInfo>('report_zip', { id: r.id, notes: byId<HTMLTextAreaElement>('report-notes')?.value ?? '' })
        : await invoke<ReportInfo>('report_triage', { id: r.id });
    listRequests.outdate();
    debug.list = debug.list.map((x) => (x.id === fresh.id ? fresh : x));
    if (action === 'zip' && fresh.zip) {
      const zipPath = fresh.zip;
      const created = () => t('report.zipped', { file: homeRelative(zipPath), size: sizeText(fresh.zipBytes) });
      rowSay(r.id, created);
      // The .zip is made whether or not the file manager shows it: both are said.
      void reveal(zipPath, (failed) => rowSay(r.id, () => `${created()} ${failed()}`, true));
    } else rowSay(r.id, () => '');
  } catch (e) {
    rowSay(r.id, () => failureText(action === 'zip' ? 'report_zip' : 'report_triage', e), true);
  }
  debug.actions.delete(r.id);
  drawList();
}

// The focus stays on Delete when the session stays; when it goes, the session now in its
// place takes it, or, with none left, the list's Refresh.
async function remove(r: ReportInfo): Promise<void> {
  const refocus = holdFocus('#report-sessions', ':scope > li', () => byId('report-refresh'));
  const yes = await confirmed(t('report.deleteAsk'), { title: t('report.delete'), kind: 'warning', okLabel: t('report.delete'), destructive: true }, rowFailure(r.id));
  if (!yes) return;
  try {
    await invoke('report_delete', { id: r.id });
  } catch (e) {
    rowSay(r.id, () => failureText('report_delete', e), true);
  }
  await refreshSessionList();
  refocus();
}

// The whole tab: the card and the list.
export function drawSessions(): void {
  drawSessionCard();
  drawList();
}

export function setUpSession(): void {
  for (const id of ['report-capture', 'hero-capture']) byId(id)?.addEventListener('click', () => void capture());
  byId('report-refresh')?.addEventListener('click', () => void refreshSessionList());
  byId('report-issue')?.addEventListener('click', () => void openLink('issue', 'report-msg'));
}
