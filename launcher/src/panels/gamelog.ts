// The Log tab: the end of the log of the last game this launcher started, its error and
// warning lines coloured, filtered on request, followed every 2 s while the tab shows and
// Follow is ticked (drawn again only when the file changed), copied or shown in the file
// manager. Nothing is read before the tab opens.
import { invoke } from '../spine/bridge';
import { byId, setText, shown } from '../spine/dom';
import { errorText } from '../spine/failures';
import { localDateText, sizeText } from '../spine/format';
import { language, t } from '../spine/i18n';
import { READ_SIZE, lineClass, shownLines } from './logview';
import { reveal } from '../spine/openers';
import type { GameLog } from '../spine/records';
import { page } from '../spine/shell';

export const FOLLOW_MS = 2000;

const view = {
  log: null as GameLog | null,
  drawn: '', // path|size|modified of the log last drawn; empty after a reload request
  failed: false, // the last read failed: its text stands in the state line, the pane keeps its lines
  timer: undefined as ReturnType<typeof setInterval> | undefined,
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

// The lines as nodes: runs of plain lines as one text, each error or warning line in its own span.
function fill(pane: HTMLElement, lines: string[]): void {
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
  pane.replaceChildren(frag);
}

function draw(toEnd: boolean): void {
  const log = view.log;
  const pane = byId('glog');
  setText('glog-path', log?.path ?? '');
  if (!pane) return;
  // Without a log there is no pane: the state line saying so stands under the path.
  shown(pane, !!log?.exists);
  if (!log || !log.exists) {
    pane.replaceChildren();
    setText('glog-state', t('log.empty'));
    return;
  }
  const filter = byId<HTMLInputElement>('glog-filter')?.value ?? '';
  const problems = byId<HTMLInputElement>('glog-errors')?.checked === true;
  const lines = shownLines(log.text, filter, problems);
  const atBottom = pane.scrollHeight - pane.scrollTop - pane.clientHeight <= 30;
  fill(pane, lines);
  if (atBottom || toEnd) pane.scrollTop = pane.scrollHeight;
  let state = t('log.meta', {
    n: lines.length,
    size: sizeText(log.size),
    date: log.modified ? localDateText(log.modified, language()) : '',
  });
  if (log.truncated) state += ' ' + t('log.truncated', { size: sizeText(READ_SIZE) });
  setText('glog-state', state);
}

// Reads the log; draws it when it changed, or always after a reload request.
async function read(reload: boolean): Promise<void> {
  if (reload) view.drawn = '';
  try {
    view.log = await invoke<GameLog>('read_game_log', { maxBytes: READ_SIZE });
  } catch (e) {
    view.log = null;
    view.failed = true;
    setText('glog-state', errorText(e));
    updateTimer();
    return;
  }
  view.failed = false;
  const sig = signature(view.log);
  if (sig !== view.drawn) {
    draw(reload);
    view.drawn = sig;
  }
  updateTimer();
}

// Opening the tab, and the game's end while it is the Advanced tab: the log read again
// and drawn.
export function reloadGameLog(): Promise<void> {
  return read(true);
}

// At every language switch: the texts of the state line.
export function drawGameLog(): void {
  if (!view.failed) draw(false);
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
