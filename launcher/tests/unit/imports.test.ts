// The page's modules import each other in one direction only: the panels reach the spine
// (shell.ts and the modules it names) and the helpers below them, main.ts reaches everything, and no chain of
// imports comes back to where it started.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import test from 'node:test';

const src = path.join(process.cwd(), 'src');

// Each module's imports of other modules of the page, by name.
function imports(): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of readdirSync(src).filter((f) => f.endsWith('.ts'))) {
    const text = readFileSync(path.join(src, file), 'utf8');
    const names = [...text.matchAll(/^import [^;]*? from '\.\/([\w-]+)';$/gms)].map((m) => m[1]);
    graph.set(file.slice(0, -3), names);
  }
  return graph;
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

test('no module of the page comes back to itself through its imports', () => {
  const graph = imports();
  assert.ok(graph.get('main')!.includes('shell') && graph.get('rebuild')!.includes('prereqs'), 'the imports are read');
  assert.equal(cycle(graph)?.join(' → ') ?? null, null);
});
