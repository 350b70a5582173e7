// The Updates tab (the port's sources and the launcher itself) and Home's update bar: the
// update check (at start-up, online by the setting; on "Check again"; offline after every
// job), the launcher's install with its progress events, the restart, and the job starts
// for new sources and a rebuild. What they say comes from releases.ts.
import { invoke, listen } from '../spine/bridge';
import { byId, sayFailure, setProgress, setText, shown } from '../spine/dom';
import { failureText } from '../spine/failures';
import { language } from '../spine/i18n';
import { openLink } from '../spine/openers';
import { pullSources, startRebuild } from './rebuild';
import type { UpdateInfo, UpdateProgress } from '../spine/records';
import { mergeRelease, updatesView, type Button, type Install, type Line } from './releases';
import { page } from '../spine/shell';
import { switchView } from '../spine/views';

const state = {
  info: null as UpdateInfo | null,
  checkedOnline: false,
  checking: false,
  install: { state: 'idle', version: '', progress: null, error: '' } as Install,
};

function model() {
  const busy: 'game' | 'rebuild' | null = page.gameRunning ? 'game' : page.jobRunning ? 'rebuild' : null;
  const canRebuild = !page.jobRunning && !page.gameRunning && !!page.status?.builds?.rebuildSh;
  return { ...state, busy, canRebuild, lang: language() };
}

function lines(id: string, list: Line[]): void {
  const box = byId(id);
  if (!box) return;
  box.replaceChildren(
    ...list.map((l) => {
      const p = document.createElement('p');
      if (l.cls) p.className = l.cls;
      p.textContent = l.text;
      return p;
    }),
  );
}

function button(id: string, b: Button): void {
  const el = byId<HTMLButtonElement>(id);
  if (!el) return;
  shown(el, b.shown);
  el.disabled = b.disabled;
}

function drawProgress(view = updatesView(model())): void {
  for (const block of document.querySelectorAll<HTMLElement>('.update-progress')) {
    shown(block, view.progress.shown);
    const bar = block.querySelector<HTMLElement>('.update-bar');
    if (bar) {
      bar.classList.toggle('indeterminate', view.progress.width === null);
      setProgress(bar, view.progress.width === null ? null : parseFloat(view.progress.width) / 100);
    }
    const text = block.querySelector('.update-progress-text');
    if (text) text.textContent = view.progress.text;
  }
}

// Both cards, the buttons and Home's bar.
export function drawUpdates(): void {
  const view = updatesView(model());
  lines('src-info', view.sources);
  lines('app-info', view.app);
  const info = byId('app-info');
  if (info && view.notes !== null) {
    const notes = document.createElement('div');
    notes.className = 'update-notes';
    notes.textContent = view.notes;
    info.append(notes);
  }
  const check = byId<HTMLButtonElement>('update-check');
  if (check) {
    check.textContent = view.check.label;
    check.disabled = view.check.disabled;
  }
  button('src-pull', view.pull);
  button('src-rebuild', view.srcRebuild);
  button('app-rebuild', view.appRebuild);
  button('home-update-rebuild', view.homeRebuild);
  for (const id of ['app-install', 'home-update-install']) button(id, view.install);
  for (const id of ['app-restart', 'home-update-restart']) button(id, view.restart);
  button('app-open', view.open);
  setText('home-update-text', view.bar);
  const bar = byId('home-update');
  if (bar) shown(bar, view.bar !== '' || view.progress.shown);
  drawProgress(view);
}

// The update check: at start-up (online by the setting), on "Check again", offline after
// every job.
export async function checkUpdates(online: boolean): Promise<void> {
  if (state.checking) return;
  state.checking = true;
  drawUpdates();
  try {
    const info = await invoke<UpdateInfo>('check_updates', { online });
    info.app = mergeRelease(state.info?.app, info.app, online);
    state.info = info;
    if (online) state.checkedOnline = true;
  } catch {
    state.info = null;
  }
  state.checking = false;
  drawUpdates();
}

async function installUpdate(): Promise<void> {
  const latest = state.info?.app.newer ? state.info.app.latest : null;
  if (state.install.state === 'running' || !latest) return;
  state.install = { state: 'running', version: latest, progress: null, error: '' };
  drawUpdates();
  try {
    const version = await invoke<string>('install_update');
    state.install = { ...state.install, state: 'done', version };
  } catch (e) {
    state.install = { ...state.install, state: 'failed', error: failureText('install_update', e) };
  }
  drawUpdates();
}

async function restart(): Promise<void> {
  try {
    await invoke('restart_app');
  } catch (e) {
    sayFailure('home-update-text', () => failureText('restart_app', e));
  }
}

async function rebuild(): Promise<void> {
  switchView('advanced', 'install');
  await startRebuild();
}

export function setUpUpdates(): void {
  listen<UpdateProgress>('update-progress', (progress) => {
    if (state.install.state !== 'running') return;
    state.install.progress = progress;
    drawProgress();
  });
  byId('update-check')?.addEventListener('click', () => void checkUpdates(true));
  byId('src-pull')?.addEventListener('click', () => void pullSources());
  for (const id of ['src-rebuild', 'app-rebuild', 'home-update-rebuild']) byId(id)?.addEventListener('click', () => void rebuild());
  for (const id of ['app-install', 'home-update-install']) byId(id)?.addEventListener('click', () => void installUpdate());
  for (const id of ['app-restart', 'home-update-restart']) byId(id)?.addEventListener('click', () => void restart());
  byId('app-open')?.addEventListener('click', () => {
    const url = state.info?.app.url;
    if (url) void openLink({ url }, 'app-msg');
  });
}
