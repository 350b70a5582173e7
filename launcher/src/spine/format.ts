// Small texts the panels share: numbers and sizes in the page language's form, durations,
// dates and paths shortened to "~". No DOM: the page's tests import it directly.
import { numberText, type Lang } from './i18n';

// Numbers are written by the lookup's numberText, which fills texts with them too.
export { numberText };

const units = ['B', 'KB', 'MB', 'GB'];

// 500 gives "500 B", 1536 "1.5 KB" ("1,5 KB" in Portuguese), 10240 "10 KB": one decimal
// below 10 of a unit above bytes.
export function sizeText(bytes: number): string {
  let value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  const digits = unit > 0 && value < 10 ? 1 : 0;
  return `${numberText(Number(value.toFixed(digits)), digits)} ${units[unit]}`;
}

// h:mm:ss from an hour on, else m:ss; "-" without a value.
export function durationText(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return '-';
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

// A path under a user's home folder with "~" for that folder: /Users/<name> on the Mac,
// /home/<name> on Linux.
export function homeRelative(path: string): string {
  return path.replace(/^\/(?:Users|home)\/[^/]+(?=\/|$)/, '~');
}

// Unix seconds as a local date and time in the page language, as toLocaleString writes
// them. One formatter per language, made once: the window's engine takes about a
// millisecond to make one, which a list of hundreds of dates would pay for each.
const dateFormats = new Map<string, Intl.DateTimeFormat>();
const dateParts = { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' } as const;
export function localDateText(seconds: number, lang: Lang): string {
  const date = new Date(seconds * 1000);
  if (Number.isNaN(date.getTime())) return date.toLocaleString(lang);
  let format = dateFormats.get(lang);
  if (!format) dateFormats.set(lang, (format = new Intl.DateTimeFormat(lang, dateParts)));
  return format.format(date);
}
