// The page's modules import each other in one direction only. The folders are floors:
// views/ (whole views) reach panels/ (the parts of views) and spine/ (the page-wide state,
// the way to the core, the texts' lookup and the helpers every part uses), panels/ reach
// spine/, spine/ reaches only itself and texts/; main.ts reaches everything. Within a
// floor, no chain of imports comes back to where it started.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import test from 'node:test';

const src = path.join(process.cwd(), 'src');

// What each folder may import besides itself; '' is src/ itself (main.ts).
const floors: Record<string, string[]> = {
  '': ['views', 'panels', 'spine', 'texts'],
  views: ['panels', 'spine', 'texts'],
  panels: ['spine', 'texts'],
  spine: ['texts'],
  texts: [],
};

// Each module's imports of other modules of the page, by their paths under src/ without
// the extension.
function imports(): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of readdirSync(src, { recursive: true, encoding: 'utf8' }).filter((f) => f.endsWith('.ts')).sort()) {
    const text = readFileSync(path.join(src, file), 'utf8');
    const names = [...text.matchAll(/^import [^;]*? from '(\.\.?\/[\w/.-]+)';$/gms)].map((m) =>
      path.posix.join(path.posix.dirname(file), m[1]),
    );
    graph.set(file.slice(0, -3), names);
  }
  return graph;
}

const folderOf = (name: string) => (name.includes('/') ? name.slice(0, name.indexOf('/')) : '');

// The imports that go up a floor or outside the page's folders, as "from → to".
function upward(graph: Map<string, string[]>): string[] {
  const found: string[] = [];
  for (const [name, names] of graph) {
    const mine = folderOf(name);
    for (const to of names)
      if (folderOf(to) !== mine && !(floors[mine] ?? []).includes(folderOf(to))) found.push(`${name} → ${to}`);
  }
  return found;
}

// The first chain of imports that comes back to its start, or null.
function cycle(graph: Map<string, string[]>): string[] | null {
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (name: string): string[] | null => {
    const at = path.indexOf(name);
    if (at >= 0) return [...path.slice(at), name];
    if (done.has(name) || !graph.has(name)) return null;
    path.push(name);
    for (const next of graph.get(name)!) {
      const found = visit(next);
      if (found) return found;
    }
    path.pop();
    done.add(name);
    return null;
  };
  for (const name of graph.keys()) {
    const found = visit(name);
    if (found) return found;
  }
  return null;
}

test('the cycle finder finds a loop of three and passes a chain', () => {
  assert.deepEqual(cycle(new Map([['a', ['b']], ['b', ['c']], ['c', ['a']]])), ['a', 'b', 'c', 'a']);
  assert.equal(cycle(new Map([['a', ['b', 'c']], ['b', ['c']], ['c', []]])), null);
});

test('the floor check finds an import up a floor and one outside the folders', () => {
  const graph = new Map([
    ['spine/dom', ['spine/i18n', 'texts/en', 'panels/saves']],
    ['panels/saves', ['spine/dom', 'views/home']],
    ['views/home', ['panels/saves', 'spine/dom', 'old']],
    ['main', ['views/home', 'spine/dom']],
  ]);
  assert.deepEqual(upward(graph), ['spine/dom → panels/saves', 'panels/saves → views/home', 'views/home → old']);
});

test('no module of the page imports up a floor or comes back to itself through its imports', () => {
  const graph = imports();
  assert.ok(
    graph.get('main')!.includes('spine/shell') && graph.get('panels/rebuild')!.includes('panels/prereqs'),
    'the imports are read',
  );
  assert.deepEqual(upward(graph), []);
  assert.equal(cycle(graph)?.join(' → ') ?? null, null);
});
