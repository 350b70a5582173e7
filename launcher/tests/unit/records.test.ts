// The page's view of the core's records against the records themselves, so that a field
// the page reads is one the core writes.
import assert from 'node:assert/strict';
import test from 'node:test';
import { coreRecord, interfaceFields, rawRecord } from '../records';

test('the page settings are the core\'s settings record, key for key and in order', () => {
  assert.deepEqual(interfaceFields('Settings'), Object.keys(coreRecord('settings')));
});

test('every field the page reads of the core\'s records is one the core writes', () => {
  const cases: [string, string][] = [['Builds', 'builds-ok'], ['DiscInfo', 'disc-ours'], ['SaveInfo', 'save-info'],
    ['Prereqs', 'prereqs'], ['SteamStatus', 'steam-status'], ['SteamAdded', 'steam-added'], ['ShaderCacheInfo', 'shader-cache'],
    ['LogPaths', 'log-paths']];
  for (const [type, fixture] of cases) {
    const written = Object.keys(coreRecord<Record<string, unknown>>(fixture));
    for (const field of interfaceFields(type)) assert.ok(written.includes(field), `${type}.${field}`);
  }
  const rows = coreRecord<{ checks: Record<string, unknown>[] }>('prereqs').checks;
  assert.ok(rows.length > 0);
  for (const field of interfaceFields('CheckItem')) assert.ok(field in rows[0], `CheckItem.${field}`);
});

test('the answers of the starts, the update check, the game log, the debug sessions and a refused setting are the core\'s, key for key', () => {
  const update = coreRecord<{ sources: object; app: object }>('update-info');
  const zipped = coreRecord<{ triage: { top: object[] } }>('report-zipped');
  const cases: [string, object][] = [
    ['PlayStarted', coreRecord('play-started')], ['PlayStarted', coreRecord('play-started-debug')],
    ['OnlineStarted', coreRecord('online-started')],
    ['UpdateInfo', update], ['UpdateSources', update.sources], ['AppUpdate', update.app], ['AppUpdate', coreRecord('app-update-newer')],
    ['ReportInfo', zipped], ['ReportInfo', coreRecord('report-info')], ['Triage', zipped.triage], ['Issue', zipped.triage.top[0]],
    ['GameLog', coreRecord('game-log')], ['UpdateProgress', coreRecord('update-progress')],
    ['SettingRefusal', coreRecord<{ refused: object[] }>('save-refused-path').refused[0]],
  ];
  for (const [type, written] of cases) assert.deepEqual(interfaceFields(type), Object.keys(written), type);
});

test('the page status is the core\'s status record, key for key and in order, and so is its hand-made variant', () => {
  assert.deepEqual(interfaceFields('Status'), Object.keys(coreRecord('status')));
  assert.deepEqual(Object.keys(rawRecord('status')), Object.keys(coreRecord('status')));
});

test('the records of the saves manager, the binding editor and the texture packs are the core\'s, key for key', () => {
  const overview = coreRecord<{ port: object[]; backups: object[] }>('saves-overview');
  const mods = coreRecord<{ packs: object[] }>('mods');
  const cases: [string, object][] = [
    ['SavesOverview', overview], ['Slot', overview.port[0]], ['BackupMeta', overview.backups[0]],
    ['BackupMeta', coreRecord('saves-backup')], ['SavesReport', coreRecord('saves-report-copy')],
    ['InputMapView', coreRecord('input-map')], ['ModsView', mods], ['ModPack', mods.packs[0]],
  ];
  for (const [type, written] of cases) assert.deepEqual(interfaceFields(type), Object.keys(written), type);
});
