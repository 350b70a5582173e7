// Runs the page's tests: each tests/**/*.test.ts is bundled by esbuild into
// .test-build/ (the page's own modules with it; playwright-core stays a package import)
// and the bundles run under Node's test runner. The last line says
// "page: N passed, M failed". Arguments after the script are name filters (substrings).
// The core's records the tests answer with come from $TOL_PAGE_FIXTURES when it is set;
// else this script builds the C++ test page_fixtures_test in ../build (configured before)
// and runs it into .test-build/core-records first.
import * as esbuild from 'esbuild';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readdir, rm } from 'node:fs/promises';
import path from 'node:path';

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.dirname(here);
const out = path.join(root, '.test-build');
const filters = process.argv.slice(2);

// Runs a program to its end with its output shown; exits naming it when it fails.
function run(what, program, args, env = process.env) {
  const r = spawnSync(program, args, { cwd: root, stdio: ['ignore', 'inherit', 'inherit'], env });
  if (r.status === 0) return;
  console.log(`page: ${what} failed (${r.error ? r.error.message : `exit ${r.status ?? r.signal}`}): ${program} ${args.join(' ')}`);
  console.log('page: 0 passed, 1 failed');
  process.exit(1);
}

await rm(out, { recursive: true, force: true });

if (!process.env.TOL_PAGE_FIXTURES) {
  const checkout = path.dirname(root);
  const build = path.join(checkout, 'build');
  if (!existsSync(path.join(build, 'CMakeCache.txt'))) {
    console.log(`page: the core's records come from the C++ build, and ${build} is not configured: run`);
    console.log('  cmake -S . -B build -G Ninja   (in the checkout), or set TOL_PAGE_FIXTURES to a folder of records');
    console.log('page: 0 passed, 1 failed');
    process.exit(1);
  }
  run("building the core's records", 'cmake', ['--build', build, '--target', 'page_fixtures_test']);
  const records = path.join(out, 'core-records');
  // In a PID namespace of its own, like every run that looks for the game by name.
  run("the core's records", path.join(checkout, 'scripts', 'own-pids'), [path.join(build, 'tests', 'page_fixtures_test')], {
    ...process.env,
    TOL_PAGE_FIXTURES: records,
  });
  process.env.TOL_PAGE_FIXTURES = records;
}

async function tests(dir) {
  const found = [];
  for (const e of await readdir(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory() && e.name !== 'fixtures') found.push(...(await tests(p)));
    else if (e.name.endsWith('.test.ts') && (!filters.length || filters.some((f) => p.includes(f)))) found.push(p);
  }
  return found.sort();
}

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
