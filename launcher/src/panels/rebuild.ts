// The rebuild card (Advanced > Install, card 3) and the page's one job: every job that
// reports through "rebuild-line" feeds `job` (main.ts redraws its views at most once per
// display frame), the pane holding only the last lines. Also the job starts other panels
// use: a rebuild, the sources pull and the online-menus build.
import { refusalLine } from '../spine/autosave';
import { confirmed, invoke } from '../spine/bridge';
import { bindTyped, updateSettings, wholeNumber } from '../spine/controls';
import { byId, sayFailure, setNumberField, setProgress, setText, shown, turnOff } from '../spine/dom';
import { failureText } from '../spine/failures';
import { durationText } from '../spine/format';
import { t } from '../spine/i18n';
import { ALL_STEPS, GIT_STALLED, GIT_TIMED_OUT, JobProgress, etaWholeMinutes, type JobKind } from './jobs';
import { LogPane } from './logpane';
import { prereqResult } from './prereqs';
import { page } from '../spine/shell';
import { switchView } from '../spine/views';

export const job = new JobProgress();

// The log pane: the end of the job's output, drawn as it grows.
const pane = new LogPane('log');

// The log pane and the job view.
export function drawJob(): void {
  pane.draw(job);
  drawRun();
}

// The job's end ("rebuild-exit", after the job-running flag is cleared): its outcome in the
// card's message, the model finished, the view drawn.
export function jobEnded(code: number): void {
  const msg = byId('install-msg');
  if (msg) {
    let text: string;
    if (job.cancelled) text = t('install.cancelled');
    else if (code === 0) text = job.kind === 'pull' ? t('update.pulled') : t('install.done');
    else if (code === GIT_TIMED_OUT && job.kind === 'pull') text = t('update.pullTimedOut');
    else if (code === GIT_STALLED && job.kind === 'pull') text = t('update.gitStalled');
    else text = t('install.failed', { code });
    msg.textContent = text;
    msg.classList.toggle('ok', code === 0);
    msg.classList.toggle('bad', code !== 0);
  }
  job.finish(code === 0);
  drawJob();
}

// --- Drawing.

function stepsChosen(): string[] {
  const steps = page.settings.rebuildSteps;
  return Array.isArray(steps) ? steps.filter((s) => (ALL_STEPS as readonly string[]).includes(s)) : [];
}

// The steps picker, from the settings.
function drawPicker(): void {
  const box = byId('steps-pick');
  if (!box) return;
  const chosen = stepsChosen();
  box.replaceChildren(
    ...ALL_STEPS.map((id) => {
      const label = document.createElement('label');
      label.className = 'check-pick';
      const input = document.createElement('input');
      input.type = 'checkbox';
      input.value = id;
      input.checked = chosen.length === 0 || chosen.includes(id);
      input.addEventListener('change', pickChanged);
      const name = document.createElement('span');
      name.textContent = t(`step.${id}`);
      label.append(input, name);
      return label;
    }),
  );
  const jobs = byId<HTMLInputElement>('jobs');
  if (jobs) setNumberField(jobs, page.settings.jobs ?? 0);
}

function pickChanged(): void {
  const ticked = [...document.querySelectorAll<HTMLInputElement>('#steps-pick input:checked')].map((i) => i.value);
  updateSettings({ rebuildSteps: ticked.length === ALL_STEPS.length ? [] : ticked });
}

// The job view: step list, bar, progress text, buttons. Before any job, a line saying so
// stands in place of an empty step list and log.
export function drawRun(now = Date.now()): void {
  const any = page.jobRunning || job.started !== 0 || job.log.length > 0;
  for (const [id, on] of [['run-none', !any], ['run-output', any], ['run-steps', job.steps.length > 0]] as const) {
    const box = byId(id);
    if (box) shown(box, on);
  }
  const list = byId('steps');
  if (list) {
    list.replaceChildren(
      ...job.steps.map((s) => {
        const li = document.createElement('li');
        li.className = `step-${s.state}`;
        const name = document.createElement('span');
        name.className = 'step-num';
        name.textContent = t(`step.${s.id}`);
        const state = document.createElement('span');
        state.className = 'step-state';
        state.textContent = t(`state.${s.state}`) + (s.secs !== 0 ? ` · ${durationText(s.secs)}` : '');
        li.append(name, state);
        return li;
      }),
    );
  }
  const f = job.fraction(now);
  const bar = byId('bar');
  if (bar) setProgress(bar, f);
  let progress = '';
  if (page.jobRunning) {
    progress = `${Math.floor(f * 100)}%`;
    const eta = job.etaMinutes(now);
    if (eta !== null) progress += ` · ${t('install.eta', { min: etaWholeMinutes(eta) })}`;
  }
  setText('progress-text', progress);
  drawRunButtons();
  const cancel = byId('cancel');
  if (cancel) shown(cancel, page.jobRunning);
}

// The start button and the missing-script hint, from the status build.
export function drawRunButtons(): void {
  const start = byId<HTMLButtonElement>('start');
  const script = page.status?.builds?.rebuildSh;
  // Off while a Play is being prepared, saying why.
  const preparing = page.gameStarting && !page.gameRunning;
  if (start) turnOff(start, page.jobRunning || page.gameRunning || preparing || !script, preparing ? () => t('home.playPreparing') : undefined);
  const picker = byId('steps-pick');
  let hint = byId('run-need-repo');
  if (!script && picker && !hint) {
    hint = document.createElement('p');
    hint.id = 'run-need-repo';
    hint.className = 'hint warn-text';
    picker.before(hint);
  } else if (script && hint) {
    hint.remove();
    hint = null;
  }
  if (hint) hint.textContent = t('run.needRepo');
}

// --- Job starts.

function clearPane(): void {
  pane.clear();
  const msg = byId('install-msg');
  if (msg) {
    msg.textContent = '';
    msg.classList.remove('ok', 'bad');
  }
}

// Resets the job for `requested` steps of `kind`, empties the pane, then starts it with
// `call`; the job-running flag is set only after a successful start. A refusal is shown
// in the rebuild card's message unless `quiet` (the caller shows it); it is the result,
// null after a start.
export async function startJob(
  kind: JobKind,
  requested: readonly string[],
  call: () => Promise<unknown>,
  quiet = false,
  command = '', // the core command `call` invokes, which words its refusals (failures.ts)
): Promise<unknown> {
  job.reset(requested, kind);
  clearPane();
  let refused: unknown = null;
  try {
    await call();
    page.jobRunning = true;
  } catch (e) {
    refused = e;
    if (!quiet) sayFailure('install-msg', () => failureText(command, e));
  }
  drawRun();
  return refused;
}

async function confirm(text: string, kind: 'info' | 'warning'): Promise<boolean> {
  return confirmed(text, { title: t('run.title'), kind, okLabel: t('run.start') }, 'install-msg');
}

export async function startRebuild(): Promise<void> {
  const chosen = stepsChosen();
  if (chosen.length === 0 && !(await confirm(t('run.askAll'), 'info'))) return;
  const pre = prereqResult();
  if (pre && !pre.ok && !(await confirm(t('install.askMissing'), 'warning'))) return;
  const requested = pre && pre.deps === false ? [...(chosen.length ? chosen : ALL_STEPS), 'deps'] : chosen;
  const jobs = page.settings.jobs ?? 0;
  await startJob('rebuild', requested, () => invoke('start_rebuild', { req: { steps: chosen, jobs: jobs || null } }));
}

export async function pullSources(): Promise<void> {
  switchView('advanced', 'install');
  await startJob('pull', [], () => invoke('pull_sources'), false, 'pull_sources');
}

export async function buildOnlineMenus(): Promise<void> {
  switchView('advanced', 'install');
  await startJob('rebuild', ['eboot'], () => invoke('build_online_menus'));
}

// The whole card, at every language switch.
export function drawRebuildCard(): void {
  drawPicker();
  drawJob();
}

export function setUpRebuild(): void {
  drawPicker();
  byId('start')?.addEventListener('click', () => void startRebuild());
  byId('cancel')?.addEventListener('click', () => {
    job.cancelled = true;
    void invoke('cancel_rebuild').catch(() => undefined);
  });
  byId('copy-log')?.addEventListener('click', () => void navigator.clipboard?.writeText(job.log.join('\n')).catch(() => undefined));
  const jobs = byId<HTMLInputElement>('jobs');
  if (jobs) bindTyped(jobs, 'jobs', wholeNumber(jobs), undefined, () => setNumberField(jobs, page.settings.jobs ?? 0));
  refusalLine('jobs', 'jobs-msg', () => t('run.jobs'));
}
