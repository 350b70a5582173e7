// The install card on Home: checks the machine, asks, waits for the developer tools when
// they are missing, and runs the core's install job with one bar, a plain stage line and,
// when it stops, a plain failure text with the last error line. Its progress is the
// page's job (rebuild.ts), which the install feeds like every other job.
import { confirmed, invoke } from '../spine/bridge';
import { mirrorSettings } from '../spine/controls';
import { chooseDiscImage } from './disc';
import { byId, say, sayFailure, setProgress, setText, shown, shownKeepingFocus, turnOff, unsay } from '../spine/dom';
import { failureText } from '../spine/failures';
import { homeRelative } from '../spine/format';
import { t } from '../spine/i18n';
import { classifyFailure, etaWholeMinutes } from './jobs';
import { openLink, reveal } from '../spine/openers';
import { drawRun, job, startJob } from './rebuild';
import type { LogPaths, Prereqs } from '../spine/records';
import { page } from '../spine/shell';
import { redrawStatusParts } from '../spine/status';

export type Outcome = 'done' | 'failed' | 'cancelled' | null;

const MINUTES = '10–30';
export const CLT_WAIT_MS = 5000;

const card = {
  outcome: null as Outcome,
  busy: false,
  cltTimer: undefined as ReturnType<typeof setInterval> | undefined,
  cltDone: undefined as ((ok: boolean) => void) | undefined,
  prereqs: null as Prereqs | null,
};

function installing(): boolean {
  return job.kind === 'install' && page.jobRunning;
}

// The Home install card stands instead of a blocker: no usable build, or the last job of
// this page session is an install, running or ended.
export function installCardApplies(): boolean {
  const s = page.status;
  if (!s) return false;
  if (!s.builds || s.builds.ok !== true) return true;
  return job.kind === 'install' && (page.jobRunning || card.outcome !== null);
}

async function askPrereqs(): Promise<Prereqs | null> {
  try {
    card.prereqs = await invoke<Prereqs>('check_prereqs');
  } catch {
    // a failed request keeps the previous result
  }
  return card.prereqs;
}
// The prerequisites the card reads (asked at start-up while the card applies).
export async function refreshInstallPrereqs(): Promise<void> {
  await askPrereqs();
  drawInstall();
}

function needGb(): number {
  return card.prereqs?.needGb || 4;
}

function discInUse(): string {
  const s = page.status;
  return page.settings.discImage || s?.disc.image || s?.disc.root || '';
}

export function drawInstall(now = Date.now()): void {
  const el = byId('home-install');
  if (!el) return;
  const applies = installCardApplies() && !page.gameRunning;
  shown(el, applies);
  if (!applies) return;
  const running = installing();
  const waiting = card.cltTimer !== undefined;
  const pill = byId('inst-pill');
  if (pill) {
    [pill.className, pill.textContent] = running ? ['pill warm', t('inst.pillRunning')] : ['pill', t('inst.pillDone')];
    shown(pill, running || card.outcome === 'done');
  }
  // Installed: the card keeps its outcome and the log's buttons, not the text before it.
  const installed = card.outcome === 'done' && !running && page.status?.builds?.ok === true;
  setText('inst-lead', installed ? '' : running ? t('inst.leadRunning') : t('inst.lead', { min: MINUTES, gb: needGb() }));
  const disc = discInUse();
  setText('inst-disc', installed ? '' : disc ? t('inst.disc', { img: homeRelative(disc) }) : card.prereqs?.elfs ? '' : t('inst.noDisc'));
  for (const id of ['inst-lead', 'inst-disc']) {
    const line = byId(id);
    if (line) shown(line, !installed);
  }

  const live = byId('inst-live');
  if (live) shown(live, running || card.outcome === 'failed' || card.outcome === 'cancelled');
  const stage = job.stage();
  setText('inst-stage', waiting ? t('inst.cltWaiting') : stage ? t(`inst.stage.${stage.id}`) : t('inst.starting'));
  const f = job.kind === 'install' && (running || card.outcome) ? job.fraction(now) : 0;
  const bar = byId('inst-bar');
  if (bar) setProgress(bar, f);
  let text = '';
  if (running) {
    const i = stage ? job.steps.indexOf(stage) + 1 : 0;
    text = `${t('inst.stepN', { i, n: job.steps.length })} · ${Math.floor(f * 100)}%`;
    const eta = job.etaMinutes(now);
    if (eta !== null) text += ` · ${t('install.eta', { min: etaWholeMinutes(eta) })}`;
  }
  setText('inst-text', text);

  const failed = card.outcome === 'failed' && !page.jobRunning;
  const banner = byId('inst-error');
  if (banner) shown(banner, failed);
  if (failed) {
    const { key, detail } = classifyFailure(job);
    setText('inst-error-text', t(key));
    setText('inst-error-detail', detail);
  }
  const start = byId<HTMLButtonElement>('inst-start');
  const startShown = !running && !waiting && card.outcome !== 'done';
  const cancel = byId('inst-cancel');
  const cancelShown = running || waiting;
  if (start) {
    // Off while its own install gets under way, keeping a focus it has for Stop.
    turnOff(start, card.busy || page.gameRunning || page.jobRunning);
    start.textContent = t(card.outcome === 'failed' || card.outcome === 'cancelled' ? 'inst.retry' : 'inst.start');
  }
  // The one that appears first, then the one that goes, handing it the focus: Install's to
  // Stop as the install starts, Stop's to Try again as it stops.
  if (start && startShown) shown(start, true);
  if (cancel && cancelShown) shown(cancel, true);
  if (start && !startShown) shownKeepingFocus(start, false, cancel);
  if (cancel && !cancelShown) shownKeepingFocus(cancel, false, start);
  const pick = byId('inst-pick');
  if (pick) {
    shown(pick, startShown);
    pick.textContent = t(disc ? 'inst.pickOther' : 'inst.pickDisc');
  }
  const hasLog = job.kind === 'install' && job.lines > 0;
  for (const id of ['inst-copy', 'inst-showlog']) {
    const b = byId(id);
    if (b) shown(b, hasLog);
  }
  const report = byId('inst-report');
  if (report) shown(report, failed);
}

// The job's end ("rebuild-exit", after the job view took it): an install's outcome. The
// answer, run once Home is drawn from the status that follows, puts a focus the card lost
// (its Stop gone) on the next thing to press: Play once installed, else Try again.
export function installEnded(code: number): () => void {
  if (job.kind !== 'install') return () => undefined;
  card.outcome = job.cancelled ? 'cancelled' : code === 0 ? 'done' : 'failed';
  const outcome = card.outcome;
  say('inst-msg', () => (outcome === 'done' ? t('inst.done') : outcome === 'cancelled' ? t('inst.cancelled') : ''));
  const lost = () => {
    const now = document.activeElement;
    return !now || now === document.body || (!!byId('home-install')?.contains(now) && now.getClientRects().length === 0);
  };
  const owed = lost() || !!byId('inst-cancel')?.contains(document.activeElement);
  drawInstall();
  return () => {
    if (!owed || !lost()) return;
    const next = byId<HTMLButtonElement>(outcome === 'done' ? 'play' : 'inst-start');
    if (next && !next.disabled && next.getClientRects().length > 0) next.focus();
  };
}

// Waits until the developer tools are there (true) or the wait is cancelled (false).
function waitForClt(): Promise<boolean> {
  return new Promise((resolve) => {
    card.cltDone = resolve;
    card.cltTimer = setInterval(async () => {
      let p: Prereqs | null = null;
      try {
        p = await invoke<Prereqs>('check_prereqs');
      } catch {
        // counts as not installed yet
      }
      if (!p?.clt || card.cltTimer === undefined) return;
      card.prereqs = p;
      endCltWait(true);
    }, CLT_WAIT_MS);
    drawInstall();
  });
}

function endCltWait(ok: boolean): void {
  if (card.cltTimer !== undefined) clearInterval(card.cltTimer);
  card.cltTimer = undefined;
  const done = card.cltDone;
  card.cltDone = undefined;
  done?.(ok);
}

function confirm(text: string, okLabel: string): Promise<boolean> {
  return confirmed(text, {
    title: t('inst.title'),
    kind: okLabel === t('inst.anyway') ? 'warning' : 'info',
    okLabel,
    cancelLabel: t('install.cancel'),
  }, 'inst-msg');
}

export async function startInstall(): Promise<void> {
  if (card.busy || page.jobRunning) return;
  card.busy = true;
  unsay('disc');
  say('inst-msg', () => t('prereq.checking'));
  drawInstall();
  try {
    let p = await askPrereqs();
    if (p && !p.disc && !p.elfs && !page.settings.discImage) {
      await chooseDiscImage();
      p = await askPrereqs();
      if (!p?.disc) {
        // The disc line above says what is missing, and a failed mount says why on Home.
        setText('inst-msg', '');
        return;
      }
    }
    const gb = needGb();
    let go = true;
    if (p && p.freeGb !== null && p.freeGb < p.needGb)
      go = await confirm(t('inst.diskLow', { free: p.freeGb, gb }), t('inst.anyway'));
    else if (card.outcome === null) go = await confirm(t('inst.ask', { min: MINUTES, gb }), t('inst.start'));
    if (!go) {
      setText('inst-msg', '');
      return;
    }
    if (p && !p.clt) {
      say('inst-msg', () => t('inst.clt'));
      await invoke('install_clt').catch(() => undefined);
      if (!(await waitForClt())) return;
    }
    setText('inst-msg', '');
    card.outcome = null;
    const noPortFolder = !card.prereqs?.sources;
    const refused = await startJob('install', [], () => invoke('start_install'), true);
    if (refused !== null) sayFailure('inst-msg', () => failureText('start_install', refused));
    else if (noPortFolder) mirrorSettings({ portDir: '' }); // the core cleared its stored value
  } catch (e) {
    sayFailure('inst-msg', () => failureText('start_install', e));
  } finally {
    card.busy = false;
    drawRun();
    redrawStatusParts();
  }
}

async function cancelInstall(): Promise<void> {
  if (card.cltTimer !== undefined) {
    endCltWait(false);
    setText('inst-msg', '');
    drawInstall();
    return;
  }
  // It stops the work under way: Enter keeps installing.
  const yes = await confirmed(t('inst.askCancel'), {
    title: t('inst.stop'),
    kind: 'warning',
    okLabel: t('inst.stop'),
    cancelLabel: t('inst.keepGoing'),
    destructive: true,
  }, 'inst-msg');
  // Kept installing: the focus goes back to Stop, the button asked from.
  if (!yes) return byId('inst-cancel')?.focus();
  job.cancelled = true;
  await invoke('cancel_rebuild').catch(() => undefined);
}

async function copy(text: string): Promise<void> {
  await navigator.clipboard?.writeText(text).catch(() => undefined);
}

function showLogFile(): Promise<void> {
  return reveal(() => invoke<LogPaths>('log_paths').then((p) => p.install), 'inst-msg');
}

async function reportProblem(): Promise<void> {
  await copy(job.tail(300).join('\n'));
  say('inst-msg', () => t('inst.reportCopied'));
  await openLink('issue', 'inst-msg');
}

async function pickFromCard(): Promise<void> {
  await chooseDiscImage();
  if (installCardApplies()) await askPrereqs();
  drawInstall();
}

export function setUpInstall(): void {
  byId('inst-start')?.addEventListener('click', () => void startInstall());
  byId('inst-pick')?.addEventListener('click', () => void pickFromCard());
  byId('inst-cancel')?.addEventListener('click', () => void cancelInstall());
  byId('inst-copy')?.addEventListener('click', async () => {
    await copy(job.log.join('\n'));
    say('inst-msg', () => t('inst.copied'));
  });
  byId('inst-showlog')?.addEventListener('click', () => void showLogFile());
  byId('inst-report')?.addEventListener('click', () => void reportProblem());
}
