// The page's start: the settings, the texts in their language, every panel set up and
// drawn once, the first status, the start-up requests, then the Play, Play-online and
// start-view requests the launcher's start arguments left (each read once).
import { invoke } from './bridge';
import { requests, runSetups } from './hooks';
import { play, playOnline } from './play';
import type { Settings } from './records';
import { byId } from './dom';
import { pageLanguage } from './i18n';
import { installCardApplies, isView, page, refreshStatus, setTexts, switchLanguage, switchView } from './shell';

async function take<T>(cmd: string, fallback: T): Promise<T> {
  try {
    return await invoke<T>(cmd);
  } catch {
    return fallback;
  }
}

export async function startUp(): Promise<void> {
  try {
    page.settings = (await invoke<Partial<Settings>>('get_settings')) ?? {};
  } catch {
    // It does not fail; without an answer the page runs on the defaults of its controls.
  }
  const lang = page.settings.uiLang;
  const select = byId<HTMLSelectElement>('ui-lang');
  if (select) select.value = pageLanguage(lang);
  setTexts(lang);
  runSetups();
  switchLanguage(lang);

  await refreshStatus();

  if (installCardApplies()) void requests.prereqs();
  void requests.sessionRefresh();
  void requests.shaderCache();
  void requests.updatesCheck(page.settings.autoUpdateCheck !== false);
  if (page.status && !page.status.builds) void requests.portSearch();

  const playRequest = await take('take_play_request', false);
  const onlineRequest = await take('take_online_request', false);
  const startView = await take<unknown>('take_start_view', null);

  const ready = page.status?.builds?.ok === true && !page.gameRunning && !page.jobRunning;
  if (onlineRequest === true && ready) await playOnline();
  else if (playRequest === true && ready) await play(false);
  else if (isView(startView)) switchView(startView);
}
