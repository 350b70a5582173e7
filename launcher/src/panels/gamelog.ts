// The Log tab: the end of the log of the last game this launcher started, its error and
// warning lines coloured, filtered on request, followed every 2 s while the tab shows and
// Follow is ticked, copied or shown in the file manager. Nothing is read before the tab
// opens. A read that follows the log asks for what came since the last one and draws only
// that (the pane's oldest lines going), so a poll costs what was appended, never the whole
// text; the pane is drawn whole only when it opens, after a reload, when the filter changes,
// or when the file is another one or grew by more than a read.
import { invoke } from '../spine/bridge';
import { afterFrame, byId, sayStandingFailure, setText, shown } from '../spine/dom';
import { errorText } from '../spine/failures';
import { localDateText, sizeText } from '../spine/format';
import { language, t } from '../spine/i18n';
import { LogLines, READ_SIZE, SHOWN_LINES, lineClass, lineFilter, shownLines } from './logview';
import { reveal } from '../spine/openers';
import type { GameLog } from '../spine/records';
import { Latest } from '../spine/latest';
import { page } from '../spine/shell';

export const FOLLOW_MS = 2000;

// Lines of a block of the pane at most, which is also what a display frame adds while
// following: laying out a line costs about 0.1 ms here, so a block is laid out within a
// frame's time.
const BLOCK_LINES = 100;

const view = {
  log: null as GameLog | null,
  held: new LogLines(),
  drawn: '', // path|size|modified of the log last drawn; empty after a reload request
  failed: false, // the last read failed: its text stands in the state line, the pane keeps its lines
  timer: undefined as ReturnType<typeof setInterval> | undefined,
  shown: 0, // complete lines in the pane
  blocks: [] as { el: HTMLElement; lines: number }[], // the pane's blocks of complete lines, oldest first
  openNode: null as HTMLElement | null, // the block of the unfinished last line, when the pane shows it
  waiting: [] as string[][], // slices of lines a read that followed added, not drawn yet
  slicing: false, // a slice is to be drawn after the next display frame
  endTop: Infinity, // the scroll offset the pane was last put at its end with, while it stays there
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

// Lines as nodes, each with its line break: runs of plain lines as one text, each error or
// warning line in its own span.
function nodes(lines: readonly string[]): DocumentFragment {
  const frag = document.createDocumentFragment();
  let plain = '';
  for (const line of lines) {
    const cls = lineClass(line);
    if (!cls) {
      plain += line + '\n';
      continue;
    }
    if (plain) frag.append(plain);
    plain = '';
    const span = document.createElement('span');
    span.className = cls;
    span.textContent = line + '\n';
    frag.append(span);
  }
  if (plain) frag.append(plain);
  return frag;
}

function keep(): (line: string) => boolean {
  const filter = byId<HTMLInputElement>('glog-filter')?.value ?? '';
  return lineFilter(filter, byId<HTMLInputElement>('glog-errors')?.checked === true);
}

// A block of the pane: lines laid out apart from the others' and only while in view or
// near it (.glog-block: content-visibility), so that adding one lays out that one alone,
// a block out of view costs no layout, and dropping the oldest lines removes whole blocks.
// Out of view, a block not yet laid out takes the height of its lines unwrapped.
function block(lines: readonly string[]): HTMLElement {
  const el = document.createElement('span');
  el.className = 'glog-block';
  sized(el, lines.length);
  el.append(nodes(lines));
  blockSizes().observe(el);
  return el;
}

function dropBlock(el: HTMLElement): void {
  blockSizes().unobserve(el);
  el.remove();
}

// A block laid out once in view is taller than its stand-in height when its lines wrap,
// and the pane's end moves down after the pane was put there: a pane kept at its end goes
// on to the new one, before the engine paints.
let sizes: ResizeObserver | undefined;
function blockSizes(): ResizeObserver {
  sizes ??= new ResizeObserver(() => {
    const pane = byId('glog');
    if (pane && pane.scrollTop >= view.endTop) toEnd(pane);
  });
  return sizes;
}

function sized(el: HTMLElement, lines: number): void {
  el.style.containIntrinsicSize = `auto ${lines}lh`;
}

// Complete lines at the pane's end, before the unfinished line, in blocks of BLOCK_LINES.
function appendLines(pane: HTMLElement, lines: readonly string[]): void {
  for (let i = 0; i < lines.length; i += BLOCK_LINES) {
    const part = lines.slice(i, i + BLOCK_LINES);
    const el = block(part);
    pane.insertBefore(el, view.openNode);
    view.blocks.push({ el, lines: part.length });
    view.shown += part.length;
  }
}

// The unfinished last line at the pane's end, in place of the one drawn before.
function drawOpen(pane: HTMLElement, keeps: (line: string) => boolean): void {
  if (view.openNode) dropBlock(view.openNode);
  view.openNode = null;
  const open = view.held.open;
  if (!open || !keeps(open)) return;
  view.openNode = block([open]);
  pane.append(view.openNode);
}

// Drops complete lines from the pane's top until it shows SHOWN_LINES at most: whole
// blocks, then lines of the first (runs of plain lines cut, problem lines' spans removed).
function trimTop(): void {
  let excess = view.shown + (view.openNode ? 1 : 0) - SHOWN_LINES;
  while (excess > 0 && view.blocks.length > 0) {
    const first = view.blocks[0];
    const k = Math.min(excess, first.lines);
    if (k === first.lines) {
      dropBlock(first.el);
      view.blocks.shift();
    } else {
      for (let left = k; left > 0 && first.el.firstChild; ) {
        const node = first.el.firstChild;
        const data = node.textContent ?? '';
        let cut = 0;
        for (; left > 0 && cut < data.length; left--) cut = data.indexOf('\n', cut) + 1 || data.length;
        if (cut >= data.length) node.remove();
        else (node as Text).deleteData(0, cut);
      }
      first.lines -= k;
      sized(first.el, first.lines);
    }
    view.shown -= k;
    excess -= k;
  }
}

// The pane at its end, or where it was put at its end and kept since (the blocks that came
// into view since may have moved the end down).
const atEnd = (pane: HTMLElement) => pane.scrollTop >= view.endTop || pane.scrollHeight - pane.scrollTop - pane.clientHeight <= 30;

function toEnd(pane: HTMLElement): void {
  pane.scrollTop = pane.scrollHeight;
  view.endTop = pane.scrollTop;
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
  blockSizes().disconnect();
  pane.replaceChildren();
  view.waiting = [];
  view.blocks = [];
  view.shown = 0;
  view.openNode = null;
  if (!log || !log.exists) {
    drawState();
    return;
  }
  const keeps = keep();
  appendLines(pane, shownLines(view.held.lines, keeps));
  drawOpen(pane, keeps);
  trimTop();
  if (following || end) toEnd(pane);
  else view.endTop = Infinity;
  drawState();
}

// What a read that follows the log added, at the pane's end: a slice of BLOCK_LINES lines
// now and one after each display frame, so that the page answers and paints in between;
// more than the pane shows waiting is the pane drawn whole.
function drawAdded(added: readonly string[]): void {
  const kept = added.filter(keep());
  for (let i = 0; i < kept.length; i += BLOCK_LINES) view.waiting.push(kept.slice(i, i + BLOCK_LINES));
  if (view.waiting.reduce((n, part) => n + part.length, 0) > SHOWN_LINES) draw(false);
  else if (kept.length === 0) drawSlice([]); // the unfinished line alone may have changed
  else if (!view.slicing) nextSlice();
}

function nextSlice(): void {
  const part = view.waiting.shift();
  if (!part) return;
  drawSlice(part);
  if (view.waiting.length === 0) return;
  view.slicing = true;
  afterFrame(() => {
    view.slicing = false;
    nextSlice();
  });
}

// Lines at the pane's end, the unfinished one after them, the oldest gone past SHOWN_LINES.
function drawSlice(lines: readonly string[]): void {
  const pane = byId('glog');
  if (!pane) return;
  const keeps = keep();
  if (lines.length > 0 || (view.openNode?.textContent ?? '') !== (view.held.open && keeps(view.held.open) ? view.held.open + '\n' : '')) {
    const following = atEnd(pane);
    appendLines(pane, lines);
    drawOpen(pane, keeps);
    const height = following ? 0 : pane.scrollHeight;
    trimTop();
    // What a reader scrolled up looks at stays in place while the top goes.
    if (following) toEnd(pane);
    else {
      pane.scrollTop -= height - pane.scrollHeight;
      view.endTop = Infinity;
    }
  }
  drawState();
}

function drawState(): void {
  const log = view.log;
  if (!log?.exists) {
    if (log) setText('glog-state', t('log.empty'));
    return;
  }
  let state = t('log.meta', {
    n: view.shown + (view.openNode ? 1 : 0),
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
  byId('glog-copy')?.addEventListener('click', () =>
    void navigator.clipboard?.writeText(byId('glog')?.textContent ?? '').catch(() => undefined));
  byId('glog-open')?.addEventListener('click', () => {
    if (view.log) void reveal(view.log.path, 'glog-state');
  });
}
