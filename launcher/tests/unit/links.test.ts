// The links the page opens are the core's: every name the page can ask for is in the
// core's table (page_fixtures_test writes it from the table the core opens from), and the
// page's modules hold no address of their own besides the release page the core gives.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { LINKS } from '../../src/spine/links';
import { coreRecord } from '../records';

test("every link the page opens is in the core's table, and the page holds no address", () => {
  const table = coreRecord<Record<string, string>>('links');
  for (const name of LINKS) assert.ok(Object.hasOwn(table, name), `${name} is not in the core's table ${JSON.stringify(table)}`);
  const src = path.join(process.cwd(), 'src');
  for (const file of readdirSync(src, { recursive: true, encoding: 'utf8' }).filter((f) => f.endsWith('.ts'))) {
    const found = readFileSync(path.join(src, file), 'utf8').match(/https?:\/\/[^\s'"`]+/g) ?? [];
    assert.deepEqual(found, [], `${file} holds an address`);
  }
});
