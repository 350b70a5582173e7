// What the Updates tab and Home's update bar say, from the last update check, the
// launcher's own install and what is busy: the lines of the two cards, which buttons show
// and which are disabled, and the progress of an install. No DOM: the page's tests import
// it directly; updates.ts draws the result.
import { installBlockerKey, kindText } from '../spine/failures';
import { localDateText, sizeText } from '../spine/format';
import { t, type Lang } from '../spine/i18n';
import type { AppUpdate, UpdateInfo, UpdateProgress } from '../spine/records';

export interface Install {
  state: 'idle' | 'running' | 'done' | 'failed';
  version: string; // being or having been installed
  progress: UpdateProgress | null;
  error: string; // the shown text of a failure
}

export interface Model {
  info: UpdateInfo | null;
  checkedOnline: boolean; // a check with online true answered in this page session
  checking: boolean;
  install: Install;
  busy: 'game' | 'rebuild' | null;
  canRebuild: boolean; // no job, no game, and the build has tools/rebuild.sh
  lang: Lang;
}

export interface Line {
  text: string;
  cls: string;
}

export interface Button {
  shown: boolean;
  disabled: boolean;
}

export interface View {
  sources: Line[];
  app: Line[];
  notes: string | null;
  bar: string; // Home's update bar; it shows when this is not empty or an install runs
  check: { label: string; disabled: boolean };
  pull: Button;
  srcRebuild: Button;
  appRebuild: Button;
  homeRebuild: Button;
  install: Button;
  restart: Button;
  open: Button;
  progress: { shown: boolean; width: string | null; text: string };
}

export const NOTES_SHOWN = 1500;

// The release notes as shown: their first 1500 characters, then "…" when they are longer.
export function notesText(notes: string): string {
  const chars = [...notes];
  return chars.length > NOTES_SHOWN ? chars.slice(0, NOTES_SHOWN).join('') + '…' : notes;
}

// A check without going online keeps the release facts an earlier online check found.
export function mergeRelease(previous: AppUpdate | null | undefined, next: AppUpdate, online: boolean): AppUpdate {
  if (online || !previous?.checked) return next;
  const { checked, latest, newer, url, notes, pubDate, error, errorKind } = previous;
  return { ...next, checked, latest, newer, url, notes, pubDate, error, errorKind, installBlocker: next.installBlocker ?? previous.installBlocker };
}

function dateOr(seconds: number, lang: Lang, none: string): string {
  return seconds ? localDateText(seconds, lang) : none;
}

// Why a checkout shows nothing, or what it lacks: the check's problem, worded by its kind.
function problemLine(problem: string, subject: string | null): Line {
  const quiet = problem === 'not-installed' || problem === 'port-not-owned' || problem === 'local-upstream';
  return { text: kindText('check_updates', problem, { detail: subject ?? '' }) ?? t('update.noGit'), cls: quiet ? '' : 'warn-text' };
}

function sourceLines(m: Model): Line[] {
  const info = m.info;
  if (!info) return [{ text: t(m.checking ? 'update.checking' : 'update.notChecked'), cls: 'small muted' }];
  const s = info.sources;
  if (!s.git) return [s.problem ? problemLine(s.problem, s.problemSubject) : { text: t('update.noGit'), cls: '' }];
  const lines: Line[] = [{
    text: t('update.at', { branch: s.branch, commit: s.commit, subject: s.subject, date: dateOr(s.commitTime, m.lang, '?') }),
    cls: '',
  }];
  if (s.problem) lines.push(problemLine(s.problem, s.problemSubject));
  if (s.error) lines.push({ text: t('update.fetchFailed', { e: s.error }), cls: 'small warn-text' });
  if (s.upstream) {
    if (s.behind !== 0) lines.push({ text: t('update.behind', { n: s.behind, up: s.upstream }), cls: 'warn-text' });
    else if (m.checkedOnline && s.fetched) lines.push({ text: t('update.upToDate', { up: s.upstream }), cls: 'ok-text small' });
  } else lines.push({ text: t('update.noUpstream'), cls: '' });
  if (s.ahead !== 0) lines.push({ text: t('update.ahead', { n: s.ahead }), cls: '' });
  if (s.dirty !== 0) lines.push({ text: t('update.dirty', { n: s.dirty }), cls: '' });
  if (info.rebuildNeeded)
    lines.push({
      text: t('update.rebuildNeeded', { built: dateOr(info.builtAt, m.lang, ''), src: dateOr(s.sourcesTime, m.lang, '') }),
      cls: 'warn-text',
    });
  return lines;
}

// The installed version waiting for a restart, or null.
function pendingOf(m: Model): string | null {
  if (m.install.state === 'done') return m.install.version;
  return m.info?.app.installedPending ?? null;
}

function appLines(m: Model, pending: string | null): { lines: Line[]; notes: string | null; afterUpdate: boolean } {
  const app = m.info?.app;
  if (!app) return { lines: [{ text: t('update.notChecked'), cls: '' }], notes: null, afterUpdate: false };
  const lines: Line[] = [];
  let notes: string | null = null;
  const cur = app.current;
  if (pending) lines.push({ text: t('update.installed', { v: pending }), cls: 'warn-text' });
  else if (app.disabled) lines.push({ text: t('update.disabled', { cur }), cls: '' });
  else if (app.newer) {
    let text = t('update.newRelease', { v: app.latest ?? '', cur });
    if (m.install.state === 'failed') text += ' ' + t('update.installFailed', { e: m.install.error });
    else if (m.install.state !== 'running') {
      if (app.installBlocker) text += ' ' + t(installBlockerKey(app.installBlocker));
      else if (m.busy) text += ' ' + t(`update.blocked.${m.busy}`);
    }
    lines.push({ text, cls: 'warn-text' });
    if (app.notes) notes = notesText(app.notes);
  } else if (!m.checkedOnline || !app.checked) lines.push({ text: t('update.appCurrent', { cur }), cls: '' });
  else if (app.error) lines.push({ text: appErrorText(app, cur), cls: '' });
  else lines.push({ text: t('update.appUpToDate', { cur }), cls: 'ok-text' });
  const afterUpdate = !!app.updatedFrom && !pending;
  if (afterUpdate) {
    const key = (m.info?.sources.behind ?? 0) !== 0 ? 'update.afterUpdatePull' : 'update.afterUpdate';
    lines.push({ text: t(key, { from: app.updatedFrom, cur }), cls: 'warn-text' });
  }
  return { lines, notes, afterUpdate };
}

function progressOf(m: Model): View['progress'] {
  const running = m.install.state === 'running';
  const v = m.install.version || m.info?.app.latest || '';
  const p = m.install.progress;
  let text: string;
  let width: string | null = null;
  if (!p) text = t('update.starting', { v });
  else if (p.phase === 'install') text = t('update.installing', { v });
  else if (p.total !== null && p.total !== undefined) {
    text = t('update.downloading', { v, done: sizeText(p.downloaded), total: sizeText(p.total) });
    if (p.phase === 'download') width = `${(Math.min(1, p.total > 0 ? p.downloaded / p.total : 1) * 100).toFixed(1)}%`;
  } else text = t('update.downloadingNoTotal', { v, done: sizeText(p.downloaded) });
  return { shown: running, width, text };
}

export function updatesView(m: Model): View {
  const info = m.info;
  const s = info?.sources;
  const app = info?.app;
  const pending = pendingOf(m);
  const { lines, notes, afterUpdate } = appLines(m, pending);
  const installing = m.install.state === 'running';
  const rebuildable = m.canRebuild && !installing;

  const bar: string[] = [];
  if (s?.upstream && s.behind !== 0) bar.push(t('update.behind', { n: s.behind, up: s.upstream }));
  if (info?.rebuildNeeded) bar.push(t('update.rebuildShort'));
  for (const line of lines) if (line.cls.includes('warn-text')) bar.push(line.text);

  const offerInstall = !!app?.newer && !app.disabled && !pending && !app.installBlocker;
  return {
    sources: sourceLines(m),
    app: lines,
    notes,
    bar: bar.join(' '),
    check: { label: t(m.checking ? 'update.checking' : 'update.check'), disabled: m.checking || installing },
    pull: { shown: !!s && s.behind !== 0 && s.dirty === 0, disabled: m.busy !== null },
    srcRebuild: { shown: !!info?.rebuildNeeded, disabled: !m.canRebuild },
    appRebuild: { shown: afterUpdate, disabled: !rebuildable },
    homeRebuild: { shown: afterUpdate || !!info?.rebuildNeeded, disabled: !rebuildable },
    install: { shown: offerInstall, disabled: installing || m.busy !== null },
    restart: { shown: !!pending, disabled: m.busy !== null },
    open: { shown: !!app?.newer && !!app.url && !pending, disabled: false },
    progress: progressOf(m),
  };
}

// The release check's failure: its kind in the page's words, the cause's own text after it.
function appErrorText(app: AppUpdate, cur: string): string {
  const values = { cur, e: app.error ?? '' };
  return kindText('check_updates', app.errorKind ?? 'other', values) ?? t('update.appError', values);
}
