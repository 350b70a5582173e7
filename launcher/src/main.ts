// The page's script: the event listeners and the skeleton's click handlers are registered
// first, then the start-up runs. The default entry calls come first, then the panels,
// each plugging itself into the hooks as it loads.
import './entries';
import './controls';
import './rebuild';
import './prereqs';
import './disc';
import './install';
import './session';
import './updates';
import './shaders';
import './home';
import './settings';
import './gamelog';
import './saves';
import './bindings';
import './mods';
import { listen } from './bridge';
import { on, requests } from './hooks';
import { t } from './i18n';
import { say } from './dom';
import { autosave, go, isTab, isView, page, refreshStatus, showFailure, switchLanguage, switchTab, switchView } from './shell';
import { startUp } from './startup';
import { job } from './rebuild';

listen<string>('rebuild-line', (line) => on.jobLine?.(line));
listen<number>('rebuild-exit', (code) => {
  page.jobRunning = false;
  on.jobExit?.(code);
  void refreshStatus();
  void requests.updatesCheck(false);
});
listen<string>('setup-line', (line) => on.setupLine?.(line));
listen<number>('setup-exit', (code) => on.setupExit?.(code));
listen<number>('game-exit', (code) => {
  page.gameRunning = false;
  say('home-msg', () => t('home.exited', { code }));
  void refreshStatus();
  void requests.sessionRefresh();
  if (page.lastTab === 'log') on.gameLogReload?.();
});
listen('online-update-ready', () => {
  say('home-msg', () => t('online.updateReady'));
  void refreshStatus();
});
listen('report-changed', () => on.sessionList?.());

for (const button of document.querySelectorAll<HTMLElement>('button.nav'))
  button.addEventListener('click', () => {
    if (isView(button.dataset.view)) switchView(button.dataset.view);
  });
for (const button of document.querySelectorAll<HTMLElement>('button.tab'))
  button.addEventListener('click', () => {
    if (isTab(button.dataset.tab)) switchTab(button.dataset.tab);
  });
document.addEventListener('click', (e) => {
  const link = e.target instanceof Element ? e.target.closest<HTMLElement>('[data-go]') : null;
  if (!link) return;
  e.preventDefault();
  go(link.dataset.go ?? '');
});
document.getElementById('ui-lang')?.addEventListener('change', (e) => {
  const value = (e.target as HTMLSelectElement).value;
  page.settings.uiLang = value;
  switchLanguage(value);
  autosave();
});

const started = startUp().catch((e: unknown) => console.error('start-up failed:', e));

// The page's tests look inside through this object when they define it before the script
// runs; the launcher's own window never does.
declare global {
  interface Window {
    __tolPageProbe?: Record<string, unknown>;
  }
}
const probe = window.__tolPageProbe;
if (probe && typeof probe === 'object') Object.assign(probe, { page, showFailure, autosave, started, job });
