// Cards 1 and 2 of Advanced > Install: what this computer needs (the prerequisites, the
// developer tools, the build-tools setup job with its own output pane) and the port
// folder (the one in use, the others found on disk, choosing one). Only the answer to
// the latest prerequisites request is applied.
import { refusalLine } from '../spine/autosave';
import { confirmed, invoke, picked } from '../spine/bridge';
import { bindTyped, typedPath, updateSettings } from '../spine/controls';
import { byId, oncePerFrame, say, sayFailure, setText, shown } from '../spine/dom';
import { failureText } from '../spine/failures';
import { homeRelative, localDateText } from '../spine/format';
import { language, t } from '../spine/i18n';
import { chooseDiscImage } from './disc';
import { Latest } from '../spine/latest';
import { jobLineText, LogPane, PANE_CHARS, PANE_LINES } from './logpane';
import type { Builds, CheckItem, Prereqs } from '../spine/records';
import { page } from '../spine/shell';
import { refreshStatus } from '../spine/status';
import { switchView } from '../spine/views';

let result: Prereqs | null = null;
const requests = new Latest();
let recheckTimer: ReturnType<typeof setInterval> | undefined;
let setupRunning = false;
let found: Builds[] = [];

export function prereqResult(): Prereqs | null {
  return result;
}

const RECHECK_MS = 15000;

// Asks for the prerequisites; the answer applies only while no newer request was made.
// `quiet` keeps the message line as it is (after a setup job).
export async function refreshPrereqs(quiet = false): Promise<void> {
  const latest = requests.next();
  if (!quiet) say('prereq-msg', () => t('prereq.checking'));
  let answer: Prereqs;
  try {
    answer = await invoke<Prereqs>('check_prereqs');
  } catch {
    return; // it does not fail; the previous result stays
  }
  if (!latest()) return;
  result = answer;
  if (!quiet) setText('prereq-msg', '');
  drawPrereqs();
  if (answer.clt) stopRecheck();
}

function stopRecheck(): void {
  if (recheckTimer !== undefined) clearInterval(recheckTimer);
  recheckTimer = undefined;
}

const ICONS: Record<string, string> = { ok: '✓', warn: '!', fail: '✕', info: 'i', optional: '–' };
const ORDER: Record<string, number> = { fail: 0, warn: 1 };

// A text of the dictionaries, or `fallback` when the key is not there.
function known(key: string, fallback: string, values: Record<string, unknown> = {}): string {
  const text = t(key, values);
  return text === key ? fallback : text;
}

// The rows in the order shown: fail rows, then warn rows, then the others, each in the core's order.
export function orderedChecks(checks: readonly CheckItem[]): CheckItem[] {
  return checks
    .map((c, i) => [c, i] as const)
    .sort(([a, i], [b, j]) => (ORDER[a.level] ?? 2) - (ORDER[b.level] ?? 2) || i - j)
    .map(([c]) => c);
}

function detailOf(c: CheckItem): string {
  if (!c.key) return c.path ? '' : c.message;
  return known(`prereq.msg.${c.key}`, c.message, c.vars);
}

function actionOf(c: CheckItem): HTMLButtonElement | null {
  if (c.level !== 'warn' && c.level !== 'fail') return null;
  let key: string;
  let act: () => void;
  if (c.name === 'xcode-clt') [key, act] = ['prereq.installClt', () => void installClt()];
  else if (c.name === 'disc') [key, act] = ['disc.mount', () => void chooseDiscImage()];
  else if (c.name === 'rebuild' || c.name === 'builds') [key, act] = ['port.pickShort', () => void pickPortDir()];
  else return null;
  const b = document.createElement('button');
  b.textContent = t(key);
  b.addEventListener('click', act);
  return b;
}

export function drawPrereqs(): void {
  const list = byId('prereqs');
  const summary = byId('prereq-summary');
  const fix = byId<HTMLButtonElement>('prereq-fix');
  list?.replaceChildren();
  if (!result) {
    if (summary) summary.textContent = '';
    if (fix) shown(fix, false);
    return;
  }
  const rows = orderedChecks(result.checks);
  list?.replaceChildren(
    ...rows.map((c) => {
      const li = document.createElement('li');
      li.className = `check check-${c.level}`;
      const icon = document.createElement('span');
      icon.className = 'check-icon';
      icon.textContent = ICONS[c.level] ?? '·';
      const body = document.createElement('div');
      body.className = 'check-body';
      const title = document.createElement('strong');
      title.textContent = known(`prereq.name.${c.name}`, c.name);
      body.append(title);
      if (c.optional) {
        const tag = document.createElement('span');
        tag.className = 'pill muted-pill';
        tag.textContent = t('prereq.optionalTag');
        body.append(' ', tag);
      }
      const detail = detailOf(c);
      if (detail) {
        const p = document.createElement('div');
        p.className = 'small muted';
        p.textContent = detail;
        body.append(p);
      }
      if (c.path) {
        const p = document.createElement('div');
        p.className = 'small muted path';
        p.textContent = homeRelative(c.path);
        p.title = c.path;
        body.append(p);
      }
      li.append(icon, body);
      const action = actionOf(c);
      if (action) li.append(action);
      return li;
    }),
  );
  const fails = rows.filter((c) => c.level === 'fail').length;
  const warns = rows.filter((c) => c.level === 'warn').length;
  if (summary) {
    if (fails) [summary.className, summary.textContent] = ['pill bad', t('prereq.missingN', { n: fails })];
    else if (warns)
      [summary.className, summary.textContent] = ['pill warn', warns === 1 ? t('prereq.readyWarning') : t('prereq.readyWarnings', { n: warns })];
    else [summary.className, summary.textContent] = ['pill', t('prereq.allOk')];
  }
  byId('card-prereqs')?.classList.toggle('done', result.ok);
  if (fix) {
    shown(fix, !result.clt || (!result.deps && result.sources !== null));
    fix.disabled = setupRunning || page.jobRunning;
    fix.textContent = t(result.clt ? 'prereq.fixDeps' : 'prereq.installClt');
  }
  const cancel = byId('setup-cancel');
  if (cancel) shown(cancel, setupRunning);
}

async function installClt(): Promise<void> {
  const yes = await confirmed(t('prereq.askClt'), { title: t('prereq.installClt'), kind: 'info', okLabel: t('prereq.installClt') }, 'prereq-msg');
  if (!yes) return;
  try {
    await invoke('install_clt');
  } catch (e) {
    sayFailure('prereq-msg', () => failureText('install_clt', e));
    return;
  }
  say('prereq-msg', () => t('prereq.cltStarted'));
  if (recheckTimer === undefined) recheckTimer = setInterval(() => void refreshPrereqs(), RECHECK_MS);
}

async function installDeps(): Promise<void> {
  if (!result || result.deps) return;
  const yes = await confirmed(t('prereq.askDeps', { dir: homeRelative(result.depsDir) }), {
    title: t('prereq.fixDeps'),
    kind: 'info',
    okLabel: t('prereq.fixDeps'),
  }, 'prereq-msg');
  if (!yes) return;
  setupPane.clear();
  setupLines = [];
  setupChars = 0;
  const box = byId('setup-log');
  if (box) shown(box, true);
  try {
    await invoke('install_deps');
    setupRunning = true;
    say('prereq-msg', () => t('prereq.depsRunning'));
  } catch (e) {
    sayFailure('prereq-msg', () => failureText('install_deps', e));
  }
  drawPrereqs();
}

// The setup job's output: lines wait here for the next display frame, about a pane's
// worth at most (the pane would drop the older ones anyway).
const setupPane = new LogPane('setup-log');
let setupLines: string[] = [];
let setupChars = 0;
const drawSetupSoon = oncePerFrame(() => {
  setupPane.append(setupLines);
  setupLines = [];
  setupChars = 0;
});

// A line of the setup job ("setup-line").
export function setupLine(payload: unknown): void {
  const line = jobLineText(payload);
  setupLines.push(line);
  setupChars += line.length;
  if (setupLines.length > 2 * PANE_LINES || setupChars > 2 * PANE_CHARS) {
    setupLines = setupLines.slice(-PANE_LINES);
    setupChars = setupLines.reduce((n, l) => n + l.length, 0);
    while (setupChars > PANE_CHARS && setupLines.length > 1) setupChars -= setupLines.shift()!.length;
  }
  drawSetupSoon();
}

// The setup job's end ("setup-exit").
export function setupEnded(code: number): void {
  setupRunning = false;
  say('prereq-msg', () => (code === 0 ? t('prereq.depsDone') : t('prereq.depsFailed', { code })));
  drawPrereqs();
  void refreshPrereqs(true);
}

// --- The port folder card.

function buildLine(b: Builds, okClass: string): HTMLElement {
  const p = document.createElement('div');
  p.className = b.ok ? 'ok-text small' : okClass;
  if (b.ok) {
    let text = t('port.ok', { date: b.builtAt ? localDateText(b.builtAt, language()) : '?' });
    if (b.v17) text += ' ' + t('port.v17');
    if (b.legacy) text += ' ' + t('port.legacy');
    p.textContent = text;
  } else p.textContent = t('port.missing', { missing: b.missing.join(', ') });
  return p;
}

export function drawPort(): void {
  const field = byId<HTMLInputElement>('port-dir');
  if (field && document.activeElement !== field) field.value = page.settings.portDir ?? '';
  const builds = page.status?.builds ?? null;
  const block = byId('port-builds');
  const pill = byId('port-summary');
  if (block) {
    shown(block, !!builds);
    block.replaceChildren();
    if (builds) {
      const root = document.createElement('div');
      root.className = 'path';
      root.textContent = (page.settings.portDir ? '' : t('port.autoFound') + ' ') + homeRelative(builds.root);
      const script = document.createElement('div');
      script.className = 'small muted';
      script.textContent = t(builds.rebuildSh ? 'port.canRebuild' : 'port.noRebuild');
      block.append(root, buildLine(builds, 'warn-text small'), script);
    }
  }
  if (pill) {
    if (builds) [pill.className, pill.textContent] = builds.ok ? ['pill', t('port.ready')] : ['pill warn', t('port.notReady')];
    else [pill.className, pill.textContent] = ['pill warn', t('port.none')];
  }
  byId('card-port')?.classList.toggle('done', builds?.ok === true);
  const list = byId('port-list');
  list?.replaceChildren(
    ...found
      .filter((b) => b.root !== builds?.root)
      .map((b) => {
        const li = document.createElement('li');
        const text = document.createElement('div');
        const root = document.createElement('div');
        root.className = 'path';
        root.textContent = homeRelative(b.root);
        text.append(root, buildLine(b, 'small muted'));
        const use = document.createElement('button');
        use.textContent = t('port.use');
        use.addEventListener('click', () => choosePortDir(b.root));
        li.append(text, use);
        return li;
      }),
  );
}

// After a port folder is chosen and stored: what it holds.
async function portDirChosen(): Promise<void> {
  await refreshStatus();
  await refreshPrereqs();
}

export function choosePortDir(dir: string): void {
  updateSettings({ portDir: dir }, portDirChosen);
  const field = byId<HTMLInputElement>('port-dir');
  if (field) field.value = dir;
}

export async function pickPortDir(): Promise<void> {
  switchView('advanced', 'install');
  // On the folder in use: the chosen one, else the one found by itself.
  const start = page.settings.portDir || page.status?.builds?.root;
  const dir = await picked({ title: t('port.title'), directory: true, ...(start ? { defaultPath: start } : {}) }, 'port-dir-msg');
  if (dir) choosePortDir(dir);
}

export async function searchPortDirs(): Promise<void> {
  const pill = byId('port-summary');
  if (pill) pill.textContent = t('port.searching');
  try {
    found = (await invoke<Builds[]>('find_port_dirs')) ?? [];
  } catch {
    found = [];
  }
  drawPort();
  if (pill && found.length === 0) pill.textContent = t('port.none');
}

// Opening Advanced > Install: the port card drawn, the prerequisites asked for.
export function enterInstallTab(): Promise<void> {
  drawPort();
  return refreshPrereqs();
}

export function setUpPrereqs(): void {
  byId('prereq-recheck')?.addEventListener('click', () => void refreshPrereqs());
  byId('prereq-fix')?.addEventListener('click', () => void (result && !result.clt ? installClt() : installDeps()));
  byId('setup-cancel')?.addEventListener('click', () => void invoke('cancel_setup').catch(() => undefined));
  byId('pick-port-dir')?.addEventListener('click', () => void pickPortDir());
  byId('find-port-dirs')?.addEventListener('click', () => void searchPortDirs());
  const field = byId<HTMLInputElement>('port-dir');
  if (field)
    bindTyped(field, 'portDir', (text) => text.trim(), portDirChosen, () => {
      field.value = page.settings.portDir ?? '';
    }, typedPath);
  refusalLine('portDir', 'port-dir-msg', () => t('port.title'));
}
