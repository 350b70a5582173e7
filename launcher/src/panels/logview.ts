// The game log as the Log tab shows it: which lines are errors and warnings, the lines
// kept by the filter, and the sizes of the tail a reader may ask for. No DOM: the page's
// tests import it directly; gamelog.ts draws the result.

// At most this many lines are drawn.
export const SHOWN_LINES = 4000;

// How much of the end of the file is read: 512 KB.
export const READ_SIZE = 524288;

const ERROR = /\b(error|fail(ed|ure)?|fatal|abort(ed)?|panic|exception|crash(ed)?|assert(ion)?)\b/i;
const WARNING = /\b(warn(ing)?|stub|unimplemented|missing)\b/i;

// "l-err" for an error line, "l-warn" for a warning line, "" for any other.
export function lineClass(line: string): '' | 'l-err' | 'l-warn' {
  if (ERROR.test(line)) return 'l-err';
  if (WARNING.test(line)) return 'l-warn';
  return '';
}

// The lines of the text (a closing line break adds no empty line) that hold the filter
// (trimmed, without regard to case) and, with `problemsOnly`, are errors or warnings: the
// last 4000 of them.
export function shownLines(text: string, filter: string, problemsOnly: boolean): string[] {
  const needle = filter.trim().toLowerCase();
  if (!needle && !problemsOnly) return lastLines(text, SHOWN_LINES);
  let lines = text.split('\n');
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  if (needle) lines = lines.filter((l) => l.toLowerCase().includes(needle));
  if (problemsOnly) lines = lines.filter((l) => lineClass(l) !== '');
  return lines.length > SHOWN_LINES ? lines.slice(lines.length - SHOWN_LINES) : lines;
}

// The last `n` lines without splitting the whole text (a tail of megabytes has many more).
function lastLines(text: string, n: number): string[] {
  if (text === '') return [];
  const end = text.endsWith('\n') ? text.length - 1 : text.length;
  let start = 0;
  let pos = end;
  for (let taken = 0; taken < n; taken++) {
    const i = pos > 0 ? text.lastIndexOf('\n', pos - 1) : -1;
    if (i < 0) {
      start = 0;
      break;
    }
    start = i + 1;
    pos = i;
  }
  return text.slice(start, end).split('\n');
}
