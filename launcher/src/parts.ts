// A long answer of the core crosses in parts: its long texts are taken out (null in their
// place) and come in pieces the page asks for, each fragment with the path (keys and
// indices) of the text it belongs to. No DOM: the page's tests import it directly.

export type Path = (string | number)[];

// What the first answer says of its parts.
export interface Parts {
  id: number;
  count: number;
  at: Path[];
}

// The value with `fragment` joined to the text at `path` (a null there being the text's
// start). Only places the value holds as its own are written: a path never reaches an
// object's prototype.
export function placeFragment(value: unknown, path: Path, fragment: string): unknown {
  if (path.length === 0) return typeof value === 'string' ? value + fragment : fragment;
  let at: unknown = value;
  for (const step of path.slice(0, -1)) {
    if (at === null || typeof at !== 'object' || !Object.hasOwn(at, step)) throw new Error('a part of the answer has no place');
    at = (at as Record<string | number, unknown>)[step];
  }
  const last = path[path.length - 1];
  if (at === null || typeof at !== 'object' || !Object.hasOwn(at, last)) throw new Error('a part of the answer has no place');
  const holder = at as Record<string | number, unknown>;
  const now = holder[last];
  holder[last] = typeof now === 'string' ? now + fragment : fragment;
  return value;
}
