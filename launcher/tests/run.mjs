// Runs the page's tests: each tests/**/*.test.ts is bundled by esbuild into
// .test-build/ (the page's own modules with it; playwright-core stays a package import)
// and the bundles run under Node's test runner. The last line says
// "page: N passed, M failed". Arguments after the script are name filters (substrings).
import * as esbuild from 'esbuild';
import { spawn } from 'node:child_process';
import { readdir, rm } from 'node:fs/promises';
import path from 'node:path';

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.dirname(here);
const out = path.join(root, '.test-build');
const filters = process.argv.slice(2);

async function tests(dir) {
  const found = [];
  for (const e of await readdir(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory() && e.name !== 'fixtures') found.push(...(await tests(p)));
    else if (e.name.endsWith('.test.ts') && (!filters.length || filters.some((f) => p.includes(f)))) found.push(p);
  }
  return found.sort();
}

await rm(out, { recursive: true, force: true });
const entries = await tests(here);
await esbuild.build({
  entryPoints: entries,
  outdir: out,
  outbase: here,
  outExtension: { '.js': '.mjs' },
  bundle: true,
  platform: 'node',
  format: 'esm',
  target: 'node20',
  external: ['playwright-core'],
  logLevel: 'warning',
});
const bundles = entries.map((e) => path.join(out, path.relative(here, e)).replace(/\.ts$/, '.mjs'));

const child = spawn(process.execPath, ['--test', '--test-reporter=tap', '--test-concurrency=1', ...bundles], {
  cwd: root,
  stdio: ['ignore', 'pipe', 'inherit'],
});
let passed = 0;
let failed = 0;
let tail = '';
child.stdout.on('data', (chunk) => {
  process.stdout.write(chunk);
  tail += chunk;
  const lines = tail.split('\n');
  tail = lines.pop();
  for (const line of lines) {
    const m = /^# (pass|fail) (\d+)$/.exec(line);
    if (m) m[1] === 'pass' ? (passed = Number(m[2])) : (failed = Number(m[2]));
  }
});
const code = await new Promise((resolve) => child.on('close', resolve));
if (code !== 0 && failed === 0) failed = 1;
console.log(`page: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
