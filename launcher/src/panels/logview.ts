// The game log as the Log tab holds and shows it: the lines held (the end of the file, what
// each read that follows it adds), which lines are errors and warnings, and which the
// filter keeps. No DOM: the page's tests import it directly; gamelog.ts draws the result.

// At most this many lines are drawn.
export const SHOWN_LINES = 4000;

// How much of the end of the file is read, and about how much is held: 512 KB.
export const READ_SIZE = 524288;

// A line longer than this many characters is drawn cut there, with a mark saying how long
// it is and a way to copy it whole: 4,096 characters fill more than the whole pane (about
// 40 of its lines), and laying out a row costs about a microsecond a character in the
// web view, so a longer drawn part shows a reader nothing more and costs a follower a
// frame or more (three 16 KB rows took 45 ms).
export const LONG_LINE = 4096;

// The bytes of a text in UTF-8, as the file holds it. A line of plain ASCII, what a game
// mostly writes, is told by one search, far quicker than a walk over a long line's
// characters.
export function utf8Bytes(text: string): number {
  if (!/[^\x00-\x7f]/.test(text)) return text.length;
  let n = text.length;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0xdc00 && c < 0xe000) continue; // the second half of a pair: counted with the first
    if (c >= 0x80) n += c < 0x800 ? 1 : 2;
  }
  return n;
}

// The characters of a line that are drawn: its first LONG_LINE (a character cut in two
// left out), and whether it was cut.
export function shownPart(line: string): { text: string; cut: boolean } {
  if (line.length <= LONG_LINE) return { text: line, cut: false };
  const end = line.charCodeAt(LONG_LINE - 1) >= 0xd800 && line.charCodeAt(LONG_LINE - 1) < 0xdc00 ? LONG_LINE - 1 : LONG_LINE;
  return { text: line.slice(0, end), cut: true };
}

// What a line costs the pane: what of it is drawn, and its line break.
const cost = (line: string) => Math.min(line.length, LONG_LINE) + 1;

// Characters of whole lines held at most, long ones counted whole (so a long line can be
// copied whole): 16 MiB.
const HELD_MOST = 16777216;

const ERROR = /\b(error|fail(ed|ure)?|fatal|abort(ed)?|panic|exception|crash(ed)?|assert(ion)?)\b/i;
const WARNING = /\b(warn(ing)?|stub|unimplemented|missing)\b/i;

// "l-err" for an error line, "l-warn" for a warning line, "" for any other.
export function lineClass(line: string): '' | 'l-err' | 'l-warn' {
  if (ERROR.test(line)) return 'l-err';
  if (WARNING.test(line)) return 'l-warn';
  return '';
}

// Which lines show: those that hold the filter (trimmed, without regard to case) and, with
// `problemsOnly`, are errors or warnings.
export function lineFilter(filter: string, problemsOnly: boolean): (line: string) => boolean {
  const needle = filter.trim().toLowerCase();
  return (line) => (!needle || line.toLowerCase().includes(needle)) && (!problemsOnly || lineClass(line) !== '');
}

// The lines held: the complete ones, oldest first, about READ_SIZE characters of what the
// pane draws of them at most (a line at least; a long line counts what is drawn of it, so
// it pushes out no more than a short one) and HELD_MOST characters in all, and the
// unfinished last line after them ('' when the text ends with a line break: a closing line
// break adds no line).
export class LogLines {
  lines: string[] = [];
  open = '';
  private chars = 0;
  private whole = 0;

  // Takes a read's text in place of what is held or, with `after`, as what follows the held
  // complete lines (a read that follows the log starts with the unfinished line again,
  // whole). Answers the complete lines it added.
  take(text: string, after: boolean): string[] {
    if (!after) {
      this.lines = [];
      this.chars = this.whole = 0;
    }
    const added = text.split('\n');
    this.open = added.pop() ?? '';
    for (const line of added) {
      this.lines.push(line);
      this.chars += cost(line);
      this.whole += line.length + 1;
    }
    let drop = 0;
    while ((this.chars > READ_SIZE || this.whole > HELD_MOST) && drop < this.lines.length - 1) {
      const line = this.lines[drop++];
      this.chars -= cost(line);
      this.whole -= line.length + 1;
    }
    if (drop > 0) this.lines.splice(0, drop);
    return added;
  }

  // Every line held, the unfinished one last.
  all(): string[] {
    return this.open ? [...this.lines, this.open] : this.lines;
  }
}

// The last SHOWN_LINES of `lines` that `keep` keeps.
export function shownLines(lines: readonly string[], keep: (line: string) => boolean): string[] {
  const shown: string[] = [];
  for (let i = lines.length - 1; i >= 0 && shown.length < SHOWN_LINES; i--) if (keep(lines[i])) shown.push(lines[i]);
  return shown.reverse();
}
