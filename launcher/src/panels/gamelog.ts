// The Log tab: the end of the log of the last game this launcher started, its error and
// warning lines coloured, filtered on request, followed every 2 s while the tab shows and
// Follow is ticked, copied or shown in the file manager. Nothing is read before the tab
// opens. A read that follows the log asks for what came since the last one; the page holds
// the rows the pane shows and puts in the document only those in view and a margin, so a
// poll costs what is on the screen whatever the log brings, and scrolling adds or removes
// rows at the ends of what is there.
import { invoke } from '../spine/bridge';
import { byId, sayStandingFailure, setText, shown } from '../spine/dom';
import { errorText } from '../spine/failures';
import { localDateText, sizeText } from '../spine/format';
import { language, t } from '../spine/i18n';
import { LogLines, READ_SIZE, SHOWN_LINES, lineClass, lineFilter, shownLines, shownPart, utf8Bytes } from './logview';
import { reveal } from '../spine/openers';
import type { GameLog } from '../spine/records';
import { Latest } from '../spine/latest';
import { page } from '../spine/shell';

export const FOLLOW_MS = 2000;

// Rows put in the document above and below those in view: the pane holds the lines of
// the screen and this margin, never all it shows, so that a poll costs what is in view
// whatever the log brings, and the page's memory follows the screen. A pane at its end
// has no margin above its view: a poll of a busy log would replace it unseen, so a poll
// makes the rows in view only (a scroll away from the end adds the margin then; a scroll
// of a page or more adds the rows it reaches before they are painted).
const MARGIN = 20;

const view = {
  log: null as GameLog | null,
  held: new LogLines(),
  drawn: '', // path|size|modified of the log last drawn; empty after a reload request
  failed: false, // the last read failed: its text stands in the state line, the pane keeps its lines
  timer: undefined as ReturnType<typeof setInterval> | undefined,
  rows: [] as string[], // the lines the pane shows, oldest first, the unfinished one last when shown
  tall: [] as number[], // the pane's lines each row takes, from its characters, or as measured once drawn
  cols: 100, // characters a pane line holds
  width: 0, // the pane's width they were counted for
  open: false, // the last row is the unfinished line
  first: 0, // the rows in the document: from `first` up to `last`
  last: 0,
  reads: new Latest(), // only the latest read applies: an older one follows from a stale mark
};

const signature = (log: GameLog) => `${log.path}|${log.size}|${log.modified}`;

function tabShown(): boolean {
  return page.view === 'advanced' && page.lastTab === 'log';
}

// The follow timer runs exactly while the tab shows and Follow is ticked.
function updateTimer(): void {
  const run = tabShown() && byId<HTMLInputElement>('glog-follow')?.checked === true;
  if (run && view.timer === undefined) view.timer = setInterval(tick, FOLLOW_MS);
  else if (!run && view.timer !== undefined) {
    clearInterval(view.timer);
    view.timer = undefined;
  }
}

function tick(): void {
  if (tabShown()) void read(false);
  else updateTimer();
}

// One row: the line in a span of its class, a long one cut with its mark after it. A row
// wraps at any character (the font is monospace), so the pane lines it takes follow from
// its length and a row's place from the rows above it.
// The row's text is a copy made for it, never a part of the read's text: a text of the
// document that shares the whole read's characters held them in the web process long
// after the row had gone (the memory rose by about a read each poll while following).
function rowOf(line: string): HTMLElement {
  const part = shownPart(line);
  const row = document.createElement('span');
  row.className = `glog-line ${lineClass(part.text)}`.trimEnd();
  row.textContent = part.text + '\n';
  const text = row.firstChild as Text;
  const end = text.splitText(part.text.length);
  if (part.cut) end.before(cutMark(line));
  return row;
}

// The mark after a long line's drawn part: how long the whole line is, and a button that
// copies it whole.
function cutMark(line: string): HTMLElement {
  const mark = document.createElement('button');
  mark.type = 'button';
  mark.className = 'link glog-cut';
  mark.textContent = t('log.cutLine', { size: sizeText(utf8Bytes(line)) });
  mark.addEventListener('click', () => void navigator.clipboard?.writeText(line).catch(() => undefined));
  return mark;
}

function keep(): (line: string) => boolean {
  const filter = byId<HTMLInputElement>('glog-filter')?.value ?? '';
  return lineFilter(filter, byId<HTMLInputElement>('glog-errors')?.checked === true);
}

// The pane's parts: a box as tall as every row it shows, and in it the rows in the
// document, put where they belong.
function parts(pane: HTMLElement): { space: HTMLElement; shown: HTMLElement } {
  let space = pane.firstElementChild as HTMLElement | null;
  if (!space?.classList.contains('glog-space')) {
    space = document.createElement('div');
    space.className = 'glog-space';
    const shown = document.createElement('div');
    shown.className = 'glog-rows';
    space.append(shown);
    pane.replaceChildren(space);
  }
  return { space, shown: space.firstElementChild as HTMLElement };
}

// The pane lines a row takes, counted from its characters (its cut mark's words about 50).
function tallOf(line: string): number {
  const part = shownPart(line);
  return Math.max(1, Math.ceil((part.text.length + (part.cut ? 50 : 0)) / view.cols));
}

// The characters a pane line holds, counted again (and every row's lines) when the pane's
// width changed; a pane not laid out keeps the last count.
function fitColumns(pane: HTMLElement): void {
  if (pane.clientWidth === 0 || pane.clientWidth === view.width) return;
  const probe = document.createElement('span');
  probe.style.cssText = 'position: absolute; visibility: hidden; white-space: pre';
  probe.textContent = '0'.repeat(64);
  pane.append(probe);
  const char = probe.getBoundingClientRect().width / 64;
  probe.remove();
  const style = getComputedStyle(pane);
  const inner = pane.clientWidth - parseFloat(style.paddingLeft || '0') - parseFloat(style.paddingRight || '0');
  if (!(char > 0) || !(inner > 0)) return;
  view.width = pane.clientWidth;
  view.cols = Math.max(1, Math.floor(inner / char + 1e-6));
  view.tall = view.rows.map(tallOf);
}

// The pane lines the rows before `row` take.
function linesBefore(row: number): number {
  let lines = 0;
  for (let i = 0; i < row; i++) lines += view.tall[i];
  return lines;
}

// The pane at its end (within 30 px).
const atEnd = (pane: HTMLElement) => pane.scrollHeight - pane.scrollTop - pane.clientHeight <= 30;

// A pane line's height in pixels.
function rowHeight(pane: HTMLElement): number {
  const style = getComputedStyle(pane);
  // In pixels as engines answer it; a bare number is times the font's size.
  const h = parseFloat(style.lineHeight) * (style.lineHeight.endsWith('px') ? 1 : parseFloat(style.fontSize));
  return Number.isFinite(h) && h > 0 ? h : 17.25;
}

// The rows in view and MARGIN more each side in the document, what was there already kept
// (a selection in it stays): rows added or removed at either end only. The rows drawn are
// measured, so that a row whose lines were counted wrong (wide characters, tabs, a word
// wrapped whole) takes its true place from then on. Rows found taller than counted make
// the pane taller below its reader: a pane at its end is kept there; rows found shorter
// bring rows above into view, which are made then.
function place(pane: HTMLElement): void {
  const end = pane.clientHeight > 0 && atEnd(pane);
  // Each pass measures the rows it brought into view; those already measured stay put.
  for (let pass = 0, moved = placeRows(pane, end); end && pass < 4; pass++) {
    if (atEnd(pane) && !moved) break;
    pane.scrollTop = pane.scrollHeight;
    moved = placeRows(pane, end);
  }
}

// Answers whether a row drawn measured other than counted (the rows in view may be others).
function placeRows(pane: HTMLElement, end: boolean): boolean {
  const { space, shown } = parts(pane);
  fitColumns(pane);
  const h = rowHeight(pane);
  const n = view.rows.length;
  const top = Math.max(0, pane.scrollTop - parseFloat(getComputedStyle(pane).paddingTop || '0')) / h;
  // A pane not laid out yet (its tab hidden) counts as a tall one.
  const bottom = top + (pane.clientHeight > 0 ? pane.clientHeight / h : 60);
  // The rows in view: from the first that ends below the top to the first that starts
  // below the bottom.
  let from = n;
  let to = n;
  for (let i = 0, y = 0; i < n; i++) {
    if (y >= bottom) {
      to = i;
      break;
    }
    y += view.tall[i];
    if (from === n && y > top) from = i;
  }
  // At the end, rows that turned out above the view (taller below than counted) go too.
  const above = end ? 0 : MARGIN;
  const covered = view.first <= Math.max(0, from - above / 2) && (!end || view.first >= from) &&
    view.last >= Math.min(n, to + MARGIN / 2) && view.last <= n;
  if (!covered) {
    const first = Math.max(0, Math.min(n, from - above));
    const last = Math.max(first, Math.min(n, to + MARGIN));
    if (last <= view.first || first >= view.last) {
      shown.replaceChildren(...view.rows.slice(first, last).map(rowOf));
    } else {
      for (let i = view.first; i < first; i++) shown.firstElementChild?.remove();
      for (let i = last; i < view.last; i++) shown.lastElementChild?.remove();
      if (first < view.first) shown.prepend(...view.rows.slice(first, view.first).map(rowOf));
      if (last > view.last) shown.append(...view.rows.slice(view.last, last).map(rowOf));
    }
    view.first = first;
    view.last = last;
  }
  shown.style.top = `${linesBefore(view.first) * h}px`;
  let measured = false;
  if (pane.clientHeight > 0) {
    let i = view.first;
    for (const row of shown.children) {
      const tall = Math.max(1, Math.round(row.getBoundingClientRect().height / h));
      measured ||= tall !== view.tall[i];
      view.tall[i++] = tall;
    }
  }
  space.style.height = `${linesBefore(n) * h}px`;
  return measured;
}

// Takes rows out of the document: those from `at` on (at the end), or the first `count`
// of the pane (at its top), the rows' numbers moving down with them.
function dropFrom(pane: HTMLElement, at: number): void {
  const { shown } = parts(pane);
  for (let i = Math.max(at, view.first); i < view.last; i++) shown.lastElementChild?.remove();
  view.last = Math.max(view.first, Math.min(view.last, at));
}

function dropTop(pane: HTMLElement, count: number): void {
  const { shown } = parts(pane);
  for (let i = view.first; i < Math.min(count, view.last); i++) shown.firstElementChild?.remove();
  view.first = Math.max(0, view.first - count);
  view.last = Math.max(view.first, view.last - count);
  shown.style.top = `${linesBefore(view.first) * rowHeight(pane)}px`;
}

// Whether `row`, which showed the unfinished line `was`, now shows `line`, the same line
// grown, with only the new part drawn: false when it must be drawn anew (another line,
// another class).
function grewFrom(line: string, was: string, row: Element): boolean {
  const now = shownPart(line);
  const then = shownPart(was);
  if (line.length < was.length || !line.startsWith(then.text) || row.className !== `glog-line ${lineClass(now.text)}`.trimEnd()) return false;
  const text = row.firstChild;
  if (!(text instanceof Text)) return false;
  if (now.text.length > then.text.length) text.appendData(now.text.slice(then.text.length));
  row.querySelector('.glog-cut')?.remove();
  if (now.cut) text.after(cutMark(line));
  return true;
}

// The last SHOWN_LINES rows the filter keeps, the unfinished line last when it shows.
function keptRows(keeps: (line: string) => boolean): string[] {
  const open = view.held.open;
  view.open = !!open && keeps(open);
  const rows = shownLines(view.held.lines, keeps);
  if (view.open) rows.push(open);
  if (rows.length > SHOWN_LINES) rows.splice(0, rows.length - SHOWN_LINES);
  return rows;
}

// The whole pane from the lines held.
function draw(end: boolean): void {
  const log = view.log;
  const pane = byId('glog');
  setText('glog-path', log?.path ?? '');
  if (!pane) return;
  // Without a log there is no pane: the state line saying so stands under the path.
  shown(pane, !!log?.exists);
  const following = atEnd(pane);
  parts(pane).shown.replaceChildren();
  view.first = view.last = 0;
  view.rows = log?.exists ? keptRows(keep()) : [];
  if (!log || !log.exists) view.open = false;
  fitColumns(pane);
  view.tall = view.rows.map(tallOf);
  // The pane as tall as its rows, scrolled, then the rows at that place made: none made
  // for a place scrolled away from at once.
  parts(pane).space.style.height = `${linesBefore(view.rows.length) * rowHeight(pane)}px`;
  if (following || end) pane.scrollTop = pane.scrollHeight;
  place(pane);
  drawState();
}

// What a read that follows the log added, at the pane's end, the unfinished line after it,
// the oldest rows gone past SHOWN_LINES. A pane at its end stays there; what a reader
// scrolled up looks at stays in place while the top goes.
function drawAdded(added: readonly string[]): void {
  const pane = byId('glog');
  if (!pane) return;
  const keeps = keep();
  const following = atEnd(pane);
  // The unfinished line of the last read as it is now: the first line this read added, or
  // still unfinished. Its row grows in place by what was appended to it when it can.
  const continued = added.length > 0 ? added[0] : view.held.open;
  if (view.open) {
    const was = view.rows.pop() ?? '';
    view.tall.pop();
    const row = view.last > view.rows.length ? parts(pane).shown.lastElementChild : null;
    if (!(row && keeps(continued) && grewFrom(continued, was, row))) dropFrom(pane, view.rows.length);
  }
  for (const line of added) if (keeps(line)) view.rows.push(line);
  const open = view.held.open;
  view.open = !!open && keeps(open);
  if (view.open) view.rows.push(open);
  for (let i = view.tall.length; i < view.rows.length; i++) view.tall.push(tallOf(view.rows[i]));
  const excess = view.rows.length - SHOWN_LINES;
  const gone = excess > 0 ? linesBefore(excess) : 0;
  if (excess > 0) {
    view.rows.splice(0, excess);
    view.tall.splice(0, excess);
    dropTop(pane, excess);
  }
  parts(pane).space.style.height = `${linesBefore(view.rows.length) * rowHeight(pane)}px`;
  if (following) pane.scrollTop = pane.scrollHeight;
  else if (gone > 0) pane.scrollTop -= gone * rowHeight(pane);
  place(pane);
  drawState();
}

function drawState(): void {
  const log = view.log;
  if (!log?.exists) {
    if (log) setText('glog-state', t('log.empty'));
    return;
  }
  let state = t('log.meta', {
    n: view.rows.length,
    size: sizeText(log.size),
    date: log.modified ? localDateText(log.modified, language()) : '',
  });
  if (log.truncated) state += ' ' + t('log.truncated', { size: sizeText(READ_SIZE) });
  setText('glog-state', state);
}

// Reads the log: what came since the last read while following the same file, else its
// end; draws what changed, or the whole pane after a reload request.
async function read(reload: boolean): Promise<void> {
  if (reload) view.drawn = '';
  const before = reload || view.failed ? null : view.log;
  const since = before?.exists ? { file: before.file, next: before.next } : {};
  const latest = view.reads.next();
  let log: GameLog;
  try {
    log = await invoke<GameLog>('read_game_log', { maxBytes: READ_SIZE, ...since });
  } catch (e) {
    if (!latest()) return;
    view.log = null;
    view.failed = true;
    sayStandingFailure('glog-state', () => errorText(e));
    updateTimer();
    return;
  }
  if (!latest()) return;
  view.failed = false;
  view.log = log;
  const sig = signature(log);
  const follows = !!before && log.exists && log.path === before.path && log.file === before.file && log.from === before.next;
  if (sig !== view.drawn && follows) drawAdded(view.held.take(log.text, true));
  else if (sig !== view.drawn) {
    view.held.take(log.text, false);
    draw(reload);
  }
  view.drawn = sig;
  updateTimer();
}

// Opening the tab, and the game's end while it is the Advanced tab: the log read again
// and drawn.
export function reloadGameLog(): Promise<void> {
  return read(true);
}

// At every language switch: the texts of the state line.
export function drawGameLog(): void {
  if (!view.failed) drawState();
}

export function setUpGameLog(): void {
  byId('glog-refresh')?.addEventListener('click', () => void read(true));
  const redraw = () => {
    if (!view.failed) draw(false);
  };
  byId('glog-filter')?.addEventListener('input', redraw);
  byId('glog-errors')?.addEventListener('change', redraw);
  byId('glog-follow')?.addEventListener('change', updateTimer);
  // Copy takes every row the pane shows, long lines whole, not only those in the document.
  byId('glog-copy')?.addEventListener('click', () =>
    void navigator.clipboard?.writeText(view.rows.map((line) => line + '\n').join('')).catch(() => undefined));
  const pane = byId('glog');
  pane?.addEventListener('scroll', () => place(pane), { passive: true });
  // Another width wraps the rows anew: their lines counted again.
  if (pane && typeof ResizeObserver !== 'undefined')
    new ResizeObserver(() => {
      if (pane.clientWidth > 0 && pane.clientWidth !== view.width) place(pane);
    }).observe(pane);
  byId('glog-open')?.addEventListener('click', () => {
    if (view.log) void reveal(view.log.path, 'glog-state');
  });
}
