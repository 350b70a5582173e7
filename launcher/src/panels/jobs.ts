// The page's one model of a long job (install, rebuild, sources pull, online-menus build):
// output lines in, step states, a weighted completion fraction, a time estimate and the
// error lines out. No DOM and no clock of its own (the caller passes `now`): the page's
// tests drive it from tables under Node.

export const JOB_STEPS = ['sources', 'deps', 'toolkit', 'venv', 'decrypt', 'analyse', 'lift', 'spu', 'build', 'eboot'] as const;
export type StepId = (typeof JOB_STEPS)[number];
// The rebuild steps a player can pick (the same list the core checks).
export const ALL_STEPS = ['toolkit', 'decrypt', 'analyse', 'lift', 'spu', 'build'] as const;

export const STEP_WEIGHTS: Readonly<Record<StepId, number>> = {
  sources: 1, deps: 8, toolkit: 2, venv: 3, decrypt: 2, analyse: 6, lift: 35, spu: 6, build: 37, eboot: 80,
};

export type JobKind = 'install' | 'rebuild' | 'pull';

// The exit code of a job whose git the launcher ended at its time limit.
export const GIT_TIMED_OUT = 124;
// The exit code of a job whose git the launcher ended when the remote sent nothing for a while.
export const GIT_STALLED = 125;
export type StepState = 'pending' | 'running' | 'done' | 'error' | 'skipped';

export interface Step {
  id: StepId;
  state: StepState;
  start: number; // ms when it began running, 0 before
  secs: number; // its duration once closed, 0 before
  sub?: number; // the fraction done by its counters
}

export const MAX_LOG_LINES = 20000;
// ... and at most this many characters of them: a job printing without line feeds sends
// pieces of up to 64 KiB each.
export const MAX_LOG_CHARS = 4 * 1024 * 1024;
// The error lines kept: the last of them (a job printing nothing but errors stays bounded).
export const MAX_ERRORS = 1000;

const escapes = /\x1b\[[0-9;]*[A-Za-z]/g;
const counter = /^==>\s+\[(\d+)\/(\d+)\]/;
const marker = /^==>\s+([a-z]+)/;

function isStep(word: string): word is StepId {
  return (JOB_STEPS as readonly string[]).includes(word);
}

// The steps a job of `kind` shows for the requested ones (empty: every step).
export function jobSteps(requested: readonly string[], kind: JobKind): StepId[] {
  if (kind === 'pull') return [];
  return JOB_STEPS.filter((id) => {
    if (id === 'eboot') return requested.includes('eboot');
    if (kind === 'install') return true;
    if (id === 'deps') return requested.includes('deps');
    if (id === 'sources') return false;
    return requested.length === 0 || requested.includes(id) || id === 'toolkit' || id === 'venv';
  });
}

export class JobProgress {
  kind: JobKind = 'rebuild';
  steps: Step[] = [];
  // The output, oldest first: kept[first..] holds at most MAX_LOG_LINES lines of at most
  // MAX_LOG_CHARS characters (the oldest drop first, the newest line always stays), so a
  // job of any length costs bounded memory; the dropped head is cut off now and then.
  private kept: string[] = [];
  private first = 0;
  private chars = 0;
  lines = 0; // every line fed since the reset, kept or not
  generation = 0; // changes with each reset
  errors: string[] = [];
  cancelled = false;
  started = 0;

  reset(requested: readonly string[] = [], kind: JobKind = 'rebuild', now = Date.now()): void {
    this.kind = kind;
    this.kept = [];
    this.first = 0;
    this.chars = 0;
    this.lines = 0;
    this.generation++;
    this.errors = [];
    this.cancelled = false;
    this.started = now;
    this.steps = jobSteps(requested, kind).map((id) => ({ id, state: 'pending', start: 0, secs: 0 }));
  }

  get log(): string[] {
    return this.tail(MAX_LOG_LINES);
  }

  // The last `n` lines kept, oldest first.
  tail(n: number): string[] {
    return this.kept.slice(Math.max(this.first, this.kept.length - n));
  }

  feed(raw: string, now = Date.now()): void {
    const line = raw.replace(escapes, '');
    this.kept.push(line);
    this.chars += line.length;
    while (this.kept.length - this.first > MAX_LOG_LINES || (this.chars > MAX_LOG_CHARS && this.kept.length - this.first > 1)) {
      this.chars -= this.kept[this.first].length;
      this.kept[this.first++] = '';
    }
    if (this.first >= 4096 && this.first * 2 >= this.kept.length) {
      this.kept = this.kept.slice(this.first);
      this.first = 0;
    }
    this.lines++;
    if (line.startsWith('ERROR:')) {
      this.errors.push(line.slice(6).trim());
      if (this.errors.length > 2 * MAX_ERRORS) this.errors = this.errors.slice(-MAX_ERRORS);
    }
    const c = counter.exec(line);
    if (c) {
      const running = this.current();
      if (running) running.sub = (Number(c[1]) - 1) / Math.max(1, Number(c[2]));
      return;
    }
    const m = marker.exec(line);
    if (!m) return;
    const word = m[1];
    if (word === 'done') {
      this.close('done', now);
      return;
    }
    if (!isStep(word)) return;
    const at = this.steps.findIndex((s) => s.id === word);
    if (at < 0) return;
    this.close('done', now);
    for (let i = 0; i < at; i++) if (this.steps[i].state === 'pending') this.steps[i].state = 'skipped';
    this.steps[at].state = 'running';
    this.steps[at].start = now;
  }

  close(state: StepState, now = Date.now()): void {
    const running = this.current();
    if (!running) return;
    running.state = state;
    running.secs = (now - running.start) / 1000;
  }

  finish(succeeded: boolean, now = Date.now()): void {
    this.close(succeeded ? 'done' : 'error', now);
    if (succeeded) for (const s of this.steps) if (s.state === 'pending') s.state = 'skipped';
  }

  current(): Step | undefined {
    return this.steps.find((s) => s.state === 'running');
  }

  // The first step that runs or failed.
  stage(): Step | undefined {
    return this.steps.find((s) => s.state === 'running' || s.state === 'error');
  }

  fraction(now = Date.now()): number {
    let total = 0;
    let done = 0;
    for (const s of this.steps) {
      const w = STEP_WEIGHTS[s.id];
      total += w;
      if (s.state === 'done' || s.state === 'skipped') done += w;
      else if (s.state === 'running') {
        const t = Math.max(0, (now - s.start) / 1000);
        done += w * Math.max(s.sub ?? 0, Math.min(0.9, t / (t + 120)));
      }
    }
    return total === 0 ? 0 : done / total;
  }

  etaMinutes(now = Date.now()): number | null {
    const f = this.fraction(now);
    const a = (now - this.started) / 60000;
    if (f < 0.05 || a < 0.5) return null;
    return (a / f) * (1 - f);
  }
}

// The whole minutes shown for an estimate: at least 1.
export function etaWholeMinutes(minutes: number): number {
  return Math.max(1, Math.round(minutes));
}

// The install failure's message key and detail, from the end of the log.
export function classifyFailure(job: JobProgress): { key: string; detail: string } {
  const text = job.tail(400).join('\n');
  const detail = job.errors.length ? job.errors[job.errors.length - 1] : '';
  let key: string;
  if (/No space left on device|not enough free disk space/i.test(text)) key = 'inst.err.disk';
  // A clone the data folder refused (the core's clone causes, install/install_job.h).
  else if (/path is too long for git/i.test(text)) key = 'inst.err.longPath';
  else if (/the data folder cannot be written/i.test(text)) key = 'inst.err.unwritable';
  else if (/could not download|Could not resolve host|Failed to connect|unable to access|Connection timed out|Network is unreachable/i.test(text))
    key = 'inst.err.net';
  else {
    const failed = job.stage();
    key = failed ? `inst.err.${failed.id}` : 'inst.err.generic';
  }
  return { key, detail };
}
