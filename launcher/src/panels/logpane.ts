// A job's log pane (a <pre>): the end of the output, at most PANE_LINES lines and about
// PANE_CHARS characters. Each draw appends only the lines that came since the last one
// and drops the oldest from the top, so a draw costs what changed, not what is shown.
// The pane follows the end while its reader is there (or has not scrolled it yet),
// including when it is shown again after new lines arrived while it was hidden.
import { byId } from '../spine/dom';
import { language, t } from '../spine/i18n';

export const PANE_LINES = 2000;
export const PANE_CHARS = 256 * 1024;

// Within this many pixels of the bottom, the reader is at the end.
const AT_END = 30;

// A job line's text: the line; when the core had to leave lines out because the page was
// behind, the words saying how many; when the job's start first ended the job a stopped
// launcher had left running, the words saying so; when a pull first waits for the
// launcher's other git in the checkout, the words saying so.
export function jobLineText(payload: unknown): string {
  if (typeof payload === 'string') return payload;
  const group = (payload as { leftEnded?: unknown } | null)?.leftEnded;
  if (typeof group === 'number') return t('install.leftEnded', { group });
  const waits = (payload as { gitWaits?: unknown } | null)?.gitWaits;
  if (typeof waits === 'number') return t('install.gitWaits', { max: waits });
  const n = (payload as { notShown?: unknown } | null)?.notShown;
  return t('install.notShown', { n: typeof n === 'number' ? n.toLocaleString(language()) : '?' });
}

// What a pane draws from: the lines fed since the last reset (`lines`), the last `n` of
// those kept (`tail`), and a number that changes with each reset (`generation`).
export interface LineSource {
  readonly generation: number;
  readonly lines: number;
  tail(n: number): string[];
}

interface Chunk {
  node: Text;
  lines: number;
  chars: number;
}

export class LogPane {
  // Each append is one text node; every chunk but the first begins with its line break.
  private chunks: Chunk[] = [];
  private lineCount = 0;
  private charCount = 0;
  private follow = true;
  private el: HTMLElement | null = null;
  // The source's generation and line count at the last draw.
  private generation = -1;
  private drawn = 0;

  constructor(
    private readonly id: string,
    private readonly maxLines = PANE_LINES,
    private readonly maxChars = PANE_CHARS,
  ) {}

  // The pane, its scroll and size watched from the first use on.
  private pane(): HTMLElement | null {
    const el = byId(this.id);
    if (el && el !== this.el) {
      this.el = el;
      this.chunks = [];
      this.lineCount = this.charCount = 0;
      el.textContent = '';
      // Only a shown pane says where its reader is: a hidden one measures 0 everywhere.
      el.addEventListener('scroll', () => {
        if (el.clientHeight > 0) this.follow = el.scrollHeight - el.scrollTop - el.clientHeight <= AT_END;
      });
      // Shown again (its size comes back): to the end, when following.
      if (typeof ResizeObserver !== 'undefined')
        new ResizeObserver(() => {
          if (this.follow && el.clientHeight > 0) el.scrollTop = el.scrollHeight;
        }).observe(el);
    }
    return el;
  }

  // Empties the pane; it follows the end again.
  clear(): void {
    const el = this.pane();
    if (el) el.textContent = '';
    this.chunks = [];
    this.lineCount = this.charCount = 0;
    this.follow = true;
  }

  // Draws the source's lines that came since the last draw (all of them after a reset).
  draw(source: LineSource): void {
    const fresh = source.generation !== this.generation ? source.lines : source.lines - this.drawn;
    if (source.generation !== this.generation || fresh >= this.maxLines) {
      const follow = source.generation !== this.generation || this.follow;
      this.clear();
      this.follow = follow;
    }
    this.generation = source.generation;
    this.drawn = source.lines;
    if (fresh > 0) this.append(source.tail(Math.min(fresh, this.maxLines)));
  }

  // Adds lines at the end.
  append(lines: readonly string[]): void {
    const el = this.pane();
    if (!el || lines.length === 0) return;
    const text = (this.lineCount > 0 ? '\n' : '') + lines.join('\n');
    const node = document.createTextNode(text);
    el.appendChild(node);
    this.chunks.push({ node, lines: lines.length, chars: text.length });
    this.lineCount += lines.length;
    this.charCount += text.length;
    if (this.follow) {
      this.trim();
      el.scrollTop = el.scrollHeight;
    } else {
      // What the reader looks at stays in place while the top goes.
      const before = el.scrollHeight;
      this.trim();
      el.scrollTop -= before - el.scrollHeight;
    }
  }

  // Drops whole lines from the top until the pane is within its bounds (one line stays).
  private trim(): void {
    while (this.lineCount > 1 && (this.lineCount > this.maxLines || this.charCount > this.maxChars)) {
      const first = this.chunks[0];
      const data = first.node.data;
      const excessLines = this.lineCount - this.maxLines;
      const excessChars = this.charCount - this.maxChars;
      // The last chunk keeps its last line.
      const most = this.chunks.length > 1 ? first.lines : first.lines - 1;
      let k = 0;
      let cut = 0;
      while (k < most && (k < excessLines || cut < excessChars)) {
        const nl = data.indexOf('\n', cut);
        cut = nl < 0 ? data.length : nl + 1;
        k++;
      }
      if (k === 0) return;
      this.lineCount -= k;
      if (k === first.lines) {
        first.node.remove();
        this.chunks.shift();
        this.charCount -= first.chars;
        const next = this.chunks[0];
        next.node.deleteData(0, 1); // its line break now leads nothing
        next.chars -= 1;
        this.charCount -= 1;
      } else {
        first.node.deleteData(0, cut);
        first.lines -= k;
        first.chars -= cut;
        this.charCount -= cut;
      }
    }
  }
}
