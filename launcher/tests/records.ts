// The records the page's tests answer with: the core's own (written as JSON by the C++
// test page_fixtures_test into $TOL_PAGE_FIXTURES, which tests/run.mjs sets) and the
// hand-written ones in tests/fixtures: commands the core does not have yet, and the fixed
// status scene the browser tests rely on, whose keys a test checks against the core's real
// record. A text "@name" in a record of tests/fixtures stands for the core's record of
// that name.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

// The launcher folder: the tests run from it.
const root = process.cwd();
export const coreFixtures = process.env.TOL_PAGE_FIXTURES ?? '';

type Json = null | boolean | number | string | Json[] | { [k: string]: Json };

export function coreRecord<T = Json>(name: string): T {
  const file = path.join(coreFixtures, `${name}.json`);
  if (!coreFixtures) throw new Error('TOL_PAGE_FIXTURES is not set: run the tests with tests/run.mjs');
  if (!existsSync(file)) throw new Error(`${file} is missing: page_fixtures_test did not write it`);
  return JSON.parse(readFileSync(file, 'utf8')) as T;
}

function resolve(value: Json): Json {
  if (typeof value === 'string' && value.startsWith('@')) return coreRecord(value.slice(1));
  if (Array.isArray(value)) return value.map(resolve);
  if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, resolve(v)]));
  return value;
}

// A record of tests/fixtures as written, "@" references unresolved.
export function rawRecord<T = Json>(name: string): T {
  return JSON.parse(readFileSync(path.join(root, 'tests', 'fixtures', `${name}.json`), 'utf8')) as T;
}

export function record<T = Json>(name: string): T {
  return resolve(rawRecord(name)) as T;
}

// The fields of an interface of src/spine/records.ts, in order.
export function interfaceFields(name: string): string[] {
  const src = readFileSync(path.join(root, 'src', 'spine', 'records.ts'), 'utf8');
  const m = new RegExp(`export interface ${name} \\{([^}]*)\\}`).exec(src);
  if (!m) throw new Error(`no interface ${name}`);
  return [...m[1].matchAll(/^\s*([A-Za-z0-9]+)\??:/gm)].map((f) => f[1]);
}
