// The debug session as Home sees it: the answer of report_info (at start-up, after Play
// and after the game ends), which says whether a debug session of this page is live, and
// the hero's capture button that serves it.
import { invoke } from './bridge';
import { byId, setText, shown } from './dom';
import { errorText } from './failures';
import { requests } from './hooks';
import { t } from './i18n';
import type { ReportInfo } from './records';
import { page } from './shell';

let current: ReportInfo | null = null;

// A debug session of this page is running.
export function sessionLive(): boolean {
  return current?.live === true && page.gameRunning;
}

export function drawCapture(): void {
  const b = byId('hero-capture');
  if (b) shown(b, sessionLive());
}

// Draws what depends on the session (Home's status list reads it too).
export const sessionDraw: { after?: () => void } = {};

requests.sessionRefresh = async () => {
  try {
    current = (await invoke<ReportInfo | null>('report_info')) ?? null;
  } catch {
    current = null;
  }
  drawCapture();
  sessionDraw.after?.();
};

byId('hero-capture')?.addEventListener('click', async () => {
  let text: string;
  try {
    current = await invoke<ReportInfo>('report_capture');
    text = t('report.captured', { n: current.captures });
  } catch (e) {
    text = errorText(e);
  }
  setText('report-msg', text);
  setText('home-msg', text);
  drawCapture();
});
