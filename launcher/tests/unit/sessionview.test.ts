// A debug session's row from the core's records: its time, its state, its counts, its
// triage and its buttons.
import assert from 'node:assert/strict';
import test from 'node:test';
import { setLanguage } from '../../src/spine/i18n';
import type { ReportInfo } from '../../src/spine/records';
import { ISSUES_SHOWN, rowMeta, sessionButtons, sessionTime, statePill, triageView } from '../../src/panels/sessionview';
import { coreRecord } from '../records';

const list = () => coreRecord<{ sessions: ReportInfo[] }>('report-list').sessions;
const byId = (id: string) => list().find((r) => r.id === id)!;

test('the session\'s time from its folder name, else the name itself', () => {
  for (const lang of ['en', 'pt-BR'] as const) {
    const when = sessionTime('20240501-101500', lang);
    assert.equal(when, new Date(Date.UTC(2024, 4, 1, 10, 15)).toLocaleString(lang, { dateStyle: 'medium', timeStyle: 'short' }));
    assert.notEqual(when, '20240501-101500');
    assert.equal(sessionTime('20240501-101500-2', lang), when, 'a second folder of the same second');
  }
  for (const id of ['7-manual', '20241399-101500', '20240501-250000', '2024050-101500', 'notes'])
    assert.equal(sessionTime(id, 'en'), id);
});

test('the state pill of each kind of session, in both languages', () => {
  const cases: [string, Partial<ReportInfo>, string, string, string][] = [
    ['20240501-101500', {}, 'closed', 'muted-pill', 'report.ended'],
    ['20240501-101500', { live: true }, 'running', 'accent', 'report.live'],
    ['20240502-090000', {}, 'stopped with Stop', 'muted-pill', 'report.stopped'],
    ['20240503-120000', {}, 'ended with an error (signal=11)', 'bad', 'report.crashed'],
    ['20240504-080000', {}, 'no session index', 'muted-pill', 'report.oldReport'],
    ['7-manual', {}, 'closed', 'muted-pill', 'report.ended'],
  ];
  setLanguage('en');
  for (const [id, over, text, cls] of cases) assert.deepEqual(statePill({ ...byId(id), ...over }), { text, cls }, `${id} ${JSON.stringify(over)}`);
  setLanguage('pt-BR');
  assert.equal(statePill(byId('20240503-120000')).text, 'terminou com um erro (signal=11)');
});

test('the counts, the triage and the buttons of a session', () => {
  setLanguage('en');
  const zipped = coreRecord<ReportInfo>('report-zipped');
  assert.match(rowMeta(zipped), /^0 capture\(s\) · 0 pass image\(s\) · log 2\.1 KB · \d\.\d KB on disk$/);
  const v = triageView(zipped.triage!);
  assert.deepEqual(v.counts, { text: '55 error line(s) · 1 warning line(s) · 59 lines', cls: 'bad' });
  assert.equal(v.fps, '44.9 fps average, 31.3 lowest');
  assert.equal(v.issues.length, ISSUES_SHOWN, 'the first 8 of 11');
  assert.deepEqual(v.issues[0], { cls: 'sev-error', title: 'ERROR: <b>module_j</b> failed to load', meta: ' ×10 · first on line 49' });
  const none = triageView({ ...zipped.triage!, errors: 0, fpsAvg: null, fpsMin: null, top: [{ ...zipped.triage!.top[10] }] });
  assert.deepEqual([none.counts.cls, none.fps, none.issues.map((i) => i.cls)], ['muted-pill', null, ['sev-warn']]);
  assert.equal(triageView({ ...zipped.triage!, fpsMin: null }).fps, '44.9 fps average, 0.0 lowest');

  const cases: [Partial<ReportInfo>, 'triage' | 'zip' | undefined, object][] = [
    [{}, undefined, { analyse: { label: 'Analyse', disabled: false }, zip: { label: 'Create .zip', disabled: false }, openTriage: true, showZip: true, delete: true }],
    [{}, 'zip', { analyse: { label: 'Analyse', disabled: true }, zip: { label: 'Create .zip…', disabled: true }, openTriage: true, showZip: true, delete: true }],
    [{}, 'triage', { analyse: { label: 'Analysing the log…', disabled: true }, zip: { label: 'Create .zip', disabled: true }, openTriage: true, showZip: true, delete: true }],
    [{ live: true, triage: null, zip: null }, undefined, { analyse: { label: 'Analyse', disabled: false }, zip: { label: 'Create .zip', disabled: true }, openTriage: false, showZip: false, delete: false }],
  ];
  for (const [over, action, want] of cases) assert.deepEqual(sessionButtons({ ...zipped, ...over }, action), want, JSON.stringify([over, action]));
});
