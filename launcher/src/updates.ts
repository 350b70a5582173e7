// The answer of the update check (at start-up, online by the setting, and offline after
// every job) and Home's update bar drawn from it.
import { invoke } from './bridge';
import { byId, setText, shown } from './dom';
import { requests } from './hooks';
import { t } from './i18n';
import type { UpdateInfo } from './records';

let info: UpdateInfo | null = null;

export function updateBarText(u: UpdateInfo | null): string {
  if (!u) return '';
  const parts: string[] = [];
  if (u.sources && u.sources.behind > 0) parts.push(t('update.behind', { n: u.sources.behind, up: u.sources.upstream ?? '' }));
  if (u.rebuildNeeded) parts.push(t('update.rebuildShort'));
  if (u.app?.newer) parts.push(t('update.newRelease', { v: u.app.latest ?? '', cur: u.app.current }));
  return parts.join(' ');
}

export function drawUpdateBar(): void {
  const text = updateBarText(info);
  setText('home-update-text', text);
  const bar = byId('home-update');
  if (bar) shown(bar, text !== '');
}

requests.updatesCheck = async (online: boolean) => {
  try {
    info = await invoke<UpdateInfo>('check_updates', { online });
  } catch {
    info = null;
  }
  drawUpdateBar();
};
