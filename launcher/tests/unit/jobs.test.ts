// The job progress model from tables: which steps a job shows, what each kind of output
// line does, the weighted fraction and its creep, the time estimate, the bounded log and
// the install failure classes.
import assert from 'node:assert/strict';
import test from 'node:test';
import { ALL_STEPS, JobProgress, MAX_ERRORS, MAX_LOG_CHARS, MAX_LOG_LINES, classifyFailure, etaWholeMinutes, jobSteps } from '../../src/panels/jobs';

const states = (job: JobProgress) => job.steps.map((s) => `${s.id}:${s.state}`).join(' ');

test('the steps of each kind of job', () => {
  const cases: [string[], 'install' | 'rebuild' | 'pull', string][] = [
    [[], 'install', 'sources deps toolkit venv decrypt analyse lift spu build'],
    [[], 'rebuild', 'toolkit venv decrypt analyse lift spu build'],
    [['lift'], 'rebuild', 'toolkit venv lift'],
    [['build', 'deps'], 'rebuild', 'deps toolkit venv build'],
    [['sources', 'decrypt'], 'rebuild', 'toolkit venv decrypt'],
    [['eboot'], 'rebuild', 'toolkit venv eboot'],
    [['eboot'], 'install', 'sources deps toolkit venv decrypt analyse lift spu build eboot'],
    [[...ALL_STEPS], 'pull', ''],
  ];
  for (const [requested, kind, want] of cases) assert.equal(jobSteps(requested, kind).join(' '), want, `${kind} ${requested}`);
});

test('output lines: markers, counters, errors and escapes', () => {
  const job = new JobProgress();
  job.reset([], 'rebuild', 0);
  const script: [string, number, string][] = [
    ['==> [3/10] before any step', 1000, 'toolkit:pending venv:pending decrypt:pending analyse:pending lift:pending spu:pending build:pending'],
    ['==> toolkit', 2000, 'toolkit:running venv:pending decrypt:pending analyse:pending lift:pending spu:pending build:pending'],
    ['==> deps (not in this job)', 3000, 'toolkit:running venv:pending decrypt:pending analyse:pending lift:pending spu:pending build:pending'],
    ['==> nothing-we-know', 3500, 'toolkit:running venv:pending decrypt:pending analyse:pending lift:pending spu:pending build:pending'],
    ['\x1b[1;32m==> build\x1b[0m', 12000, 'toolkit:done venv:skipped decrypt:skipped analyse:skipped lift:skipped spu:skipped build:running'],
    ['ERROR:   the linker failed  ', 13000, 'toolkit:done venv:skipped decrypt:skipped analyse:skipped lift:skipped spu:skipped build:running'],
    ['==> done', 14000, 'toolkit:done venv:skipped decrypt:skipped analyse:skipped lift:skipped spu:skipped build:done'],
  ];
  for (const [line, now, want] of script) {
    job.feed(line, now);
    assert.equal(states(job), want, line);
  }
  assert.equal(job.steps[0].secs, 10);
  assert.equal(job.steps[6].secs, 2);
  assert.deepEqual(job.errors, ['the linker failed']);
  assert.equal(job.log[4], '==> build');
  assert.equal(job.log.length, 7);
});

test('counters set the running step’s share', () => {
  const job = new JobProgress();
  job.reset(['lift'], 'rebuild', 0);
  job.feed('==> lift', 0);
  const cases: [string, number][] = [['==> [3/10] functions', 0.2], ['==> [1/1] one', 0], ['==>  [5/0] odd', 4], ['==> [11/20]', 0.5]];
  for (const [line, want] of cases) {
    job.feed(line, 0);
    assert.equal(job.current()?.sub, want, line);
  }
});

test('the fraction: weights, the creep of a step without counters, a counter that carries further', () => {
  const job = new JobProgress();
  job.reset(['lift'], 'rebuild', 0); // toolkit 2, venv 3, lift 35: total 40
  assert.equal(job.fraction(0), 0);
  job.feed('==> lift', 0); // toolkit and venv skipped: 5 of 40
  const creep: [number, number][] = [[0, 5 / 40], [120_000, (5 + 35 * 0.5) / 40], [360_000, (5 + 35 * 0.75) / 40],
    [1e12, (5 + 35 * 0.9) / 40]];
  for (const [now, want] of creep) assert.ok(Math.abs(job.fraction(now) - want) < 1e-9, `${now}: ${job.fraction(now)}`);
  job.feed('==> [20/21]', 1e12);
  assert.ok(Math.abs(job.fraction(1e12) - (5 + 35 * (19 / 21)) / 40) < 1e-9);
  job.finish(false, 1e12);
  assert.equal(job.fraction(1e12), 5 / 40, 'a failed step adds nothing');
  assert.equal(job.stage()?.id, 'lift');

  const pull = new JobProgress();
  pull.reset([], 'pull', 0);
  assert.equal(pull.fraction(1e9), 0);
  assert.equal(pull.etaMinutes(1e9), null);
});

test('finish: success turns waiting steps skipped, failure marks the running step', () => {
  const job = new JobProgress();
  job.reset([], 'install', 0);
  job.feed('==> deps', 0);
  job.finish(true, 4000);
  assert.equal(states(job), 'sources:skipped deps:done toolkit:skipped venv:skipped decrypt:skipped analyse:skipped lift:skipped spu:skipped build:skipped');
  assert.equal(job.fraction(4000), 1);
  job.reset([], 'install', 0);
  job.feed('==> sources', 0);
  job.finish(false, 1000);
  assert.equal(states(job).split(' ').slice(0, 2).join(' '), 'sources:error deps:pending');
});

test('time left: none in the first half minute or below 5 %, else elapsed / f × (1 − f)', () => {
  const job = new JobProgress();
  job.reset(['build'], 'rebuild', 0); // toolkit 2, venv 3, build 37
  job.feed('==> build', 0); // 5 of 42 done
  job.feed('==> [11/20]', 0); // half of build: (5 + 18.5) / 42
  const f = (5 + 18.5) / 42;
  assert.equal(job.etaMinutes(29_000), null);
  const at = 120_000;
  assert.ok(Math.abs((job.etaMinutes(at) ?? 0) - (2 / f) * (1 - f)) < 1e-9);
  const early = new JobProgress();
  early.reset([], 'install', 0);
  early.feed('==> sources', 0);
  assert.equal(early.etaMinutes(60_000), null, 'below 5 %');
  const minutes: [number, number][] = [[0.2, 1], [0.5, 1], [1.49, 1], [1.5, 2], [12.4, 12]];
  for (const [m, want] of minutes) assert.equal(etaWholeMinutes(m), want, String(m));
});

test('the log keeps the last 20000 lines in order', () => {
  const job = new JobProgress();
  job.reset([], 'rebuild', 0);
  for (let i = 0; i < MAX_LOG_LINES + 2500; i++) job.feed(`line ${i}`, 0);
  const log = job.log;
  assert.equal(log.length, MAX_LOG_LINES);
  assert.equal(log[0], 'line 2500');
  assert.equal(log[log.length - 1], `line ${MAX_LOG_LINES + 2499}`);
  assert.deepEqual(job.tail(2), [`line ${MAX_LOG_LINES + 2498}`, `line ${MAX_LOG_LINES + 2499}`]);
  assert.equal(job.lines, MAX_LOG_LINES + 2500);
  job.reset([], 'rebuild', 0);
  assert.deepEqual(job.log, []);
});

test('the log keeps at most MAX_LOG_CHARS characters, the newest line always, and the last error lines', () => {
  const job = new JobProgress();
  job.reset([], 'rebuild', 0);
  const piece = (i: number) => `${i}:` + '#'.repeat(64 * 1024);
  const n = Math.ceil((3 * MAX_LOG_CHARS) / (64 * 1024));
  for (let i = 0; i < n; i++) job.feed(piece(i), 0);
  const log = job.log;
  assert.ok(log.join('').length <= MAX_LOG_CHARS);
  assert.ok(log.length >= MAX_LOG_CHARS / (64 * 1024 + 8) - 1);
  assert.equal(log.at(-1), piece(n - 1));
  assert.equal(job.lines, n);
  // A line over the whole budget still stays, alone.
  job.feed('x'.repeat(MAX_LOG_CHARS + 1), 0);
  assert.deepEqual(job.tail(3).map((l) => l.length), [MAX_LOG_CHARS + 1]);
  for (let i = 0; i < 5 * MAX_ERRORS; i++) job.feed(`ERROR: number ${i}`, 0);
  assert.ok(job.errors.length <= 2 * MAX_ERRORS);
  assert.equal(job.errors.at(-1), `number ${5 * MAX_ERRORS - 1}`);
});

test('install failures: disk before network, then the failed stage, else generic', () => {
  const cases: [string[], string, string][] = [
    [['==> sources', 'fatal: Could not resolve host: example', 'ERROR: no space', 'write: No space left on device'], 'inst.err.disk', 'no space'],
    [['==> deps', 'curl: (7) Failed to connect to host'], 'inst.err.net', ''],
    [['==> lift', '\x1b[31mERROR: lifter crashed\x1b[0m'], 'inst.err.lift', 'lifter crashed'],
    [['nothing yet'], 'inst.err.generic', ''],
    // A clone failure worded by git's cause: the folder's, not the network's.
    [['==> sources', "fatal: '/d/src.partial/.git' too big", "ERROR: the port's sources could not be cloned: the data folder's path is too long for git. Name a data folder with a shorter path (TOL_LAUNCHER_DATA) and try again."], 'inst.err.longPath', "the port's sources could not be cloned: the data folder's path is too long for git. Name a data folder with a shorter path (TOL_LAUNCHER_DATA) and try again."],
    [['==> sources', 'fatal: Permission denied', "ERROR: the port's sources could not be cloned: the data folder cannot be written. Check that it is yours and writable, then try again."], 'inst.err.unwritable', "the port's sources could not be cloned: the data folder cannot be written. Check that it is yours and writable, then try again."],
    [['==> sources', 'fatal: write error: No space left on device', "ERROR: the port's sources could not be cloned: No space left on device: the disk is full. Free some space and try again."], 'inst.err.disk', "the port's sources could not be cloned: No space left on device: the disk is full. Free some space and try again."],
  ];
  for (const [lines, key, detail] of cases) {
    const job = new JobProgress();
    job.reset([], 'install', 0);
    for (const l of lines) job.feed(l, 0);
    job.finish(false, 0);
    assert.deepEqual(classifyFailure(job), { key, detail }, lines.join(' | '));
  }
  // Only the last 400 lines are read.
  const old = new JobProgress();
  old.reset([], 'install', 0);
  old.feed('==> build', 0);
  old.feed('No space left on device', 0);
  for (let i = 0; i < 400; i++) old.feed('compiling', 0);
  old.finish(false, 0);
  assert.equal(classifyFailure(old).key, 'inst.err.build');
});
