// The game log as the Log tab holds and shows it: the lines held (the end of the file, what
// each read that follows it adds), which lines are errors and warnings, and which the
// filter keeps. No DOM: the page's tests import it directly; gamelog.ts draws the result.

// At most this many lines are drawn.
export const SHOWN_LINES = 4000;

// How much of the end of the file is read, and about how much is held: 512 KB.
export const READ_SIZE = 524288;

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

// The lines held: the complete ones, oldest first, about READ_SIZE characters of them at
// most (a line at least), and the unfinished last line after them ('' when the text ends
// with a line break: a closing line break adds no line).
export class LogLines {
  lines: string[] = [];
  open = '';
  private chars = 0;

  // Takes a read's text in place of what is held or, with `after`, as what follows the held
  // complete lines (a read that follows the log starts with the unfinished line again,
  // whole). Answers the complete lines it added.
  take(text: string, after: boolean): string[] {
    if (!after) {
      this.lines = [];
      this.chars = 0;
    }
    const added = text.split('\n');
    this.open = added.pop() ?? '';
    for (const line of added) {
      this.lines.push(line);
      this.chars += line.length + 1;
    }
    let drop = 0;
    while (this.chars > READ_SIZE && drop < this.lines.length - 1) this.chars -= this.lines[drop++].length + 1;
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
