// What the debug sessions list says of one report folder: its time, its state pill, its
// counts, its triage and which of its buttons apply. No DOM: the page's tests import it
// directly; session.ts draws the result.
import { numberText, sizeText } from '../spine/format';
import { t, type Lang } from '../spine/i18n';
import type { ReportInfo, Triage } from '../spine/records';

export type Action = 'triage' | 'zip';

// Issues listed per session.
export const ISSUES_SHOWN = 8;

// The session's time from its folder name (YYYYMMDD-HHMMSS in UTC) in the local time zone,
// as a medium date and a short time; a name that is no such stamp stands for itself.
export function sessionTime(id: string, lang: Lang): string {
  const m = /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})/.exec(id);
  if (!m) return id;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  const date = new Date(Date.UTC(y, mo - 1, d, h, mi, s));
  const same = date.getUTCFullYear() === y && date.getUTCMonth() === mo - 1 && date.getUTCDate() === d &&
    date.getUTCHours() === h && date.getUTCMinutes() === mi && date.getUTCSeconds() === s;
  return same ? date.toLocaleString(lang, { dateStyle: 'medium', timeStyle: 'short' }) : id;
}

// The state pill: its text and its class.
export function statePill(r: ReportInfo): { text: string; cls: string } {
  if (r.live) return { text: t('report.live'), cls: 'accent' };
  if (!r.debug) return { text: t('report.oldReport'), cls: 'muted-pill' };
  if (r.stopped) return { text: t('report.stopped'), cls: 'muted-pill' };
  if (r.exit !== null && r.exit !== 'code=0') return { text: t('report.crashed', { exit: r.exit }), cls: 'bad' };
  return { text: t('report.ended'), cls: 'muted-pill' };
}

export function rowMeta(r: ReportInfo): string {
  return t('report.rowMeta', { captures: r.captures, passes: r.passes, log: sizeText(r.logBytes), size: sizeText(r.bytes) });
}

export interface TriageView {
  counts: { text: string; cls: string };
  fps: string | null;
  stale: boolean;
  issues: { cls: string; title: string; meta: string }[]; // empty: "No error or warning lines."
}

export function triageView(tr: Triage): TriageView {
  return {
    counts: {
      text: t('report.triageCounts', { errors: tr.errors, warnings: tr.warnings, lines: tr.lines }),
      cls: tr.errors !== 0 ? 'bad' : 'muted-pill',
    },
    fps: tr.fpsAvg === null || tr.fpsAvg === undefined ? null
      : t('report.fps', { avg: numberText(tr.fpsAvg, 1), min: numberText(tr.fpsMin ?? 0, 1) }),
    stale: tr.stale,
    issues: tr.top.slice(0, ISSUES_SHOWN).map((i) => ({
      cls: i.severity === 'error' ? 'sev-error' : 'sev-warn',
      title: i.title,
      meta: ` ×${i.count} · ${t('report.line', { n: i.firstLine })}`,
    })),
  };
}

export interface SessionButtons {
  analyse: { label: string; disabled: boolean };
  zip: { label: string; disabled: boolean };
  openTriage: boolean;
  showZip: boolean;
  delete: boolean;
}

// The session's buttons while `action` (or nothing) runs on it.
export function sessionButtons(r: ReportInfo, action: Action | undefined): SessionButtons {
  return {
    analyse: { label: t(action === 'triage' ? 'report.analysing' : 'report.analyse'), disabled: action !== undefined },
    zip: { label: t('report.zip') + (action === 'zip' ? '…' : ''), disabled: action !== undefined || r.live },
    openTriage: r.triage !== null,
    showZip: r.zip !== null,
    delete: !r.live,
  };
}
