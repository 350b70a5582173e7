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

const numberForms = new Map<string, Intl.NumberFormat>();

// A number in the page language's form: "1.5" in English, "1,5" in Portuguese; with
// `digits` exactly that many decimals, else as few as it needs, up to two.
export function numberText(value: number, digits?: number): string {
  const name = `${current} ${digits ?? ''}`;
  let form = numberForms.get(name);
  if (!form) {
    form = new Intl.NumberFormat(current, { minimumFractionDigits: digits ?? 0, maximumFractionDigits: digits ?? 2, useGrouping: false });
    numberForms.set(name, form);
  }
  return form.format(value);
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
