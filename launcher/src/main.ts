// The page's script and its table of contents. When it loads: the core's events and the
// skeleton's click handlers are registered and the panels' parts connected to the spine
// (shell.ts and the modules it names); then the start-up runs. Each panel is a module
// with its own set-up, drawing and refresh functions; this file calls them, in the order
// the page shows them.
import { autosave, fileRefusals, flushSaves, lastUnkept, refreshPreview, type Unkept } from './spine/autosave';
import { invoke, listen } from './spine/bridge';
import { drawOptionLists, mirrorSettings, refreshControls, updateSettings } from './spine/controls';
import { drawDisc, enterDisc, refreshSteam, setUpDisc } from './panels/disc';
import { byId, oncePerFrame, say } from './spine/dom';
import { type GameFailure, showFailure, showGameFailure } from './spine/failurelines';
import { CoreFailure } from './spine/failures';
import { drawGameLog, reloadGameLog, setUpGameLog } from './panels/gamelog';
import { applyFeatureGating } from './spine/gating';
import { drawHome, setUpHome } from './views/home';
import { pageLanguage, setLanguage, t } from './spine/i18n';
import { jobLineText } from './panels/logpane';
import { drawInstall, installCardApplies, installEnded, refreshInstallPrereqs, setUpInstall } from './panels/install';
import { drawMods, refreshMods, setUpMods } from './panels/mods';
import { drawBindings, endCapture, loadInputMap, setUpBindings } from './panels/bindings';
import { gameEnded, play, playOnline, setUpPlay } from './panels/play';
import { drawPort, drawPrereqs, enterInstallTab, searchPortDirs, setUpPrereqs, setupEnded, setupLine } from './panels/prereqs';
import { drawJob, drawRebuildCard, drawRunButtons, job, jobEnded, setUpRebuild } from './panels/rebuild';
import type { SettingRefusal, Settings } from './spine/records';
import { drawSaves, refreshSaves, setUpSaves } from './panels/saves';
import { drawShownColumns } from './panels/keyedcolumns';
import { drawSessionCard, drawSessions, refreshSession, refreshSessionList, setUpSession } from './panels/session';
import { drawFinderIcon, drawOutputs, listAudioOutputs, listScreens, setUpSettings } from './views/settings';
import { drawShaderCache, refreshShaderCache, setUpShaders } from './panels/shaders';
import { connectPanels, isTab, isView, page } from './spine/shell';
import { refreshStatus } from './spine/status';
import { checkUpdates, drawUpdates, setUpUpdates } from './panels/updates';
import { go, switchLanguage, switchTab, switchView, tabKeys, warmViews } from './spine/views';

// --- The core's events, registered before the core may send any.

// The job's two views, the rebuild card and Home's install card, at most once per frame.
const drawJobSoon = oncePerFrame(() => {
  drawJob();
  drawInstall();
});

listen('rebuild-line', (line) => {
  job.feed(jobLineText(line));
  drawJobSoon();
});
listen<number>('rebuild-exit', (code) => {
  page.jobRunning = false;
  jobEnded(code);
  const refocus = installEnded(code);
  void refreshStatus().then(refocus);
  void checkUpdates(false);
});
listen('setup-line', setupLine);
listen<number>('setup-exit', setupEnded);
listen<number>('game-exit', (code) => {
  const stopped = gameEnded();
  page.gameRunning = false;
  say('home-msg', () => (stopped ? t('home.stopped') : t('home.exited', { code })));
  void refreshStatus();
  void refreshSession();
  if (page.lastTab === 'log') void reloadGameLog();
});
listen('online-update-ready', () => {
  say('home-msg', () => t('online.updateReady'));
  void refreshStatus();
});
listen('report-changed', () => void refreshSessionList());
// The page's process crashed and this page replaced it: what it was waiting for was lost.
listen<{ calls: number }>('page-lost', ({ calls }) => say('home-msg', () => t('fail.pageLost', { n: calls })));
// The build features were scanned in the background: the status now names them.
listen('features-ready', () => void refreshStatus());

// --- The skeleton: the sidebar, the tabs, the data-go links and the language select.

for (const button of document.querySelectorAll<HTMLElement>('button.nav'))
  button.addEventListener('click', () => {
    if (isView(button.dataset.view)) switchView(button.dataset.view);
  });
for (const button of document.querySelectorAll<HTMLElement>('button.tab'))
  button.addEventListener('click', () => {
    if (isTab(button.dataset.tab)) switchTab(button.dataset.tab);
  });
document.querySelector('[role="tablist"]')?.addEventListener('keydown', (e) => tabKeys(e as KeyboardEvent));
document.addEventListener('click', (e) => {
  const link = e.target instanceof Element ? e.target.closest<HTMLElement>('[data-go]') : null;
  if (!link) return;
  e.preventDefault();
  go(link.dataset.go ?? '');
});
byId('ui-lang')?.addEventListener('change', (e) => {
  const value = (e.target as HTMLSelectElement).value;
  updateSettings({ uiLang: value });
  switchLanguage(value);
});

// --- What the spine draws and asks for, panel by panel.

connectPanels({
  // Home (with the debug card, the install card, the Steam links and the update bar), the
  // Finder-icon row, the port card with the rebuild card's buttons, the disc panel, the
  // feature gating; then Steam is asked.
  statusDrawn(steam) {
    drawSessionCard();
    drawHome();
    drawFinderIcon();
    drawPort();
    drawRunButtons();
    drawDisc();
    applyFeatureGating(page.status);
    if (steam) void refreshSteam();
  },
  // Every part whose texts the script builds.
  languageDrawn() {
    drawOptionLists();
    refreshControls();
    drawShaderCache();
    drawSessionCard();
    drawHome();
    drawFinderIcon();
    drawRebuildCard();
    drawPrereqs();
    drawInstall();
    drawPort();
    drawRunButtons();
    drawDisc();
    drawBindings();
    drawMods();
    drawOutputs();
    applyFeatureGating(page.status);
    drawSaves();
    drawSessions();
    drawGameLog();
    drawUpdates();
  },
  viewOpened(view, tab) {
    if (view !== 'controls') endCapture();
    if (view === 'home') void refreshStatus();
    else if (view === 'graphics') {
      void listScreens();
      void refreshMods();
    } else if (view === 'performance') void refreshShaderCache();
    else if (view === 'game') {
      drawShownColumns();
      void enterDisc();
      void refreshSaves();
      void listAudioOutputs();
    } else if (view === 'controls') void loadInputMap();
    else switchTab(tab ?? page.lastTab);
  },
  tabOpened(tab) {
    if (tab === 'install') void enterInstallTab();
    else if (tab === 'updates') drawUpdates();
    else if (tab === 'log') void reloadGameLog();
    else if (tab === 'diagnostics') void refreshSession();
    else void refreshPreview();
  },
});

// --- The start-up: the settings, the texts in their language, every panel set up and
// drawn once, the first status, the start-up requests, then the Play, Play-online and
// start-view requests the launcher's start arguments left (each read once).

async function take<T>(cmd: string, fallback: T): Promise<T> {
  try {
    return await invoke<T>(cmd);
  } catch {
    return fallback;
  }
}

async function startUp(): Promise<void> {
  try {
    page.settings = (await invoke<Partial<Settings>>('get_settings')) ?? {};
  } catch {
    // It does not fail; without an answer the page runs on the defaults of its controls.
  }
  const lang = page.settings.uiLang;
  const select = byId<HTMLSelectElement>('ui-lang');
  if (select) select.value = pageLanguage(lang);
  // The texts go in once, with the language switch after the set-up.
  setLanguage(lang);
  // The settings controls, the rebuild steps, the binding editor, the texture packs (which
  // ask for their list at once), the game log, the saves and the updates, in this order;
  // then the other panels' buttons.
  setUpSettings();
  setUpRebuild();
  setUpBindings();
  setUpMods();
  setUpGameLog();
  setUpSaves();
  setUpUpdates();
  setUpHome();
  setUpPlay();
  setUpDisc();
  setUpInstall();
  setUpPrereqs();
  setUpSession();
  setUpShaders();
  switchLanguage(lang);
  void take<SettingRefusal[]>('settings_refused', []).then((list) => fileRefusals(Array.isArray(list) ? list : []));
  void take<Unkept>('take_unkept_texts', {}).then((texts) => lastUnkept(texts && typeof texts === 'object' ? texts : {}));

  await refreshStatus();

  if (installCardApplies()) void refreshInstallPrereqs();
  void refreshSession();
  void refreshShaderCache();
  void checkUpdates(page.settings.autoUpdateCheck !== false);
  if (page.status && !page.status.builds) void searchPortDirs();

  await takeStartRequests(false);
  warmViews();
}

// The start requests, each read once: at start-up those of the launcher's own start, which
// start nothing unless the builds are ready and neither the game nor a job runs; `handed`,
// those of a later start the open window was handed, which Home answers in words when
// they cannot start (the core's refusal, or the job under way).
async function takeStartRequests(handed: boolean): Promise<void> {
  showGameFailure(await take<GameFailure | null>('take_game_failure', null));
  const playRequest = await take('take_play_request', false);
  const onlineRequest = await take('take_online_request', false);
  const startView = await take<unknown>('take_start_view', null);

  const asked = onlineRequest === true || playRequest === true;
  const ready = page.status?.builds?.ok === true && !page.gameRunning && !page.jobRunning;
  if (asked && handed) switchView('home');
  if (asked && handed && page.jobRunning) say('home-msg', () => t('home.playAfterJob'));
  else if (onlineRequest === true && (ready || handed)) await playOnline();
  else if (playRequest === true && (ready || handed)) await play(false);
  else if (isView(startView)) switchView(startView);
}

const started = startUp().catch((e: unknown) => console.error('start-up failed:', e));

// A later start of the launcher handed this window what it was asked, once the page's own
// start-up is done: a disc it recorded (mirrored from the settings, as the core stored
// it), then its requests.
listen<{ disc?: unknown }>('start-requests', ({ disc }) => {
  void started.then(async () => {
    if (disc === true) {
      const stored = await take<Partial<Settings>>('get_settings', {});
      mirrorSettings({ discImage: stored.discImage ?? '', discPath: stored.discPath ?? '' });
      await refreshStatus();
    }
    await takeStartRequests(true);
  });
});

// The window calls this when it is closed, with the number of keys it has handed to the
// page, and goes once it settles: what the page has not stored yet is stored first.
Object.defineProperty(window, '__tolClose', {
  value: (keysSent?: unknown) => flushSaves(typeof keysSent === 'number' ? keysSent : 0),
  writable: false,
  configurable: false,
  enumerable: false,
});

// The page's tests look inside through this object when they define it before the script
// runs; the launcher's own window never does.
declare global {
  interface Window {
    __tolPageProbe?: Record<string, unknown>;
  }
}
const probe = window.__tolPageProbe;
if (probe && typeof probe === 'object') Object.assign(probe, { page, showFailure, autosave, started, job, CoreFailure });
