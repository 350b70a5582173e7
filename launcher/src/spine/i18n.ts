// The text lookup: every text the page shows comes from here, in the page language.
// No DOM: the page's tests import it directly. Placeholders are {name}, filled in one
// pass (a value that itself holds "{x}" stays as it is).
import { en } from '../texts/en';
import { ptBR } from '../texts/pt-BR';

export type Lang = 'en' | 'pt-BR';
export type Values = Readonly<Record<string, unknown>>;

export const dictionaries: Readonly<Record<Lang, Readonly<Record<string, string>>>> = { en, 'pt-BR': ptBR };

// Exactly "en" is English; anything else, a missing value included, is Brazilian Portuguese.
export function pageLanguage(value: unknown): Lang {
  return value === 'en' ? 'en' : 'pt-BR';
}

let current: Lang = 'pt-BR';

export function language(): Lang {
  return current;
}

export function setLanguage(value: unknown): Lang {
  current = pageLanguage(value);
  return current;
}

// A number in the page language's form: "1.5" in English, "1,5" in Portuguese; with
// `digits` exactly that many decimals, else as few as it needs, up to two. Made here as
// Intl.NumberFormat makes it without grouping (the shortest decimal that reads back as the
// number, rounded half away from zero; not toFixed, which rounds the binary value and
// writes 1.005 as 1.00): the web view loads its locale data for the first formatter made,
// over a mebibyte of its process for good, and every start draws numbers.
export function numberText(value: number, digits?: number): string {
  if (Number.isNaN(value)) return 'NaN';
  const sign = value < 0 || Object.is(value, -0) ? '-' : '';
  if (!Number.isFinite(value)) return `${sign}∞`;
  let text = rounded(Math.abs(value), digits ?? 2);
  if (digits === undefined) text = text.replace(/\.?0+$/, '');  // the fraction's zeros only: it has a point
  return sign + (current === 'pt-BR' ? text.replace('.', ',') : text);
}

// A number of 0 or more as String writes it (its shortest decimal, perhaps with an
// exponent), rounded to `places` decimals, half up, and written with exactly that many.
function rounded(value: number, places: number): string {
  const [mantissa, exponent = '0'] = String(value).split('e');
  const [whole, fraction = ''] = mantissa.split('.');
  let figures = whole + fraction;
  let point = whole.length + Number(exponent);  // how many of the figures stand before the point
  if (point < 0) {
    figures = '0'.repeat(-point) + figures;
    point = 0;
  }
  const kept = point + places;
  let n = BigInt(figures.slice(0, kept).padEnd(kept, '0') || '0');
  if (figures.length > kept && figures[kept] >= '5') n += 1n;
  const all = n.toString().padStart(places + 1, '0');
  const cut = all.length - places;
  return places > 0 ? `${all.slice(0, cut)}.${all.slice(cut)}` : all;
}

const placeholder = /\{([A-Za-z0-9_]+)\}/g;

// Every {name} replaced by the value turned into text, a fraction in the page language's
// form (numberText); missing, null and undefined give "".
export function fill(text: string, values: Values = {}): string {
  return text.replace(placeholder, (_, name: string) => {
    const v = Object.hasOwn(values, name) ? values[name] : undefined;
    if (typeof v === 'number' && Number.isFinite(v) && !Number.isInteger(v)) return numberText(v);
    return v === undefined || v === null ? '' : String(v);
  });
}

// The key's text in the page language, else in English, else the key itself; then filled.
export function t(key: string, values: Values = {}): string {
  let text = key;
  if (current === 'pt-BR' && Object.hasOwn(ptBR, key)) text = ptBR[key];
  else if (Object.hasOwn(en, key)) text = en[key];
  return text.includes('{') ? fill(text, values) : text;
}
