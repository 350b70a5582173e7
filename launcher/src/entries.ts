// What opening each view and tab asks the core for, as named parts with default bodies
// that only ask; the panel that shows an answer plugs its own body under the same part
// name (hooks.ts, plugEntry). Home refreshes the status and Advanced opens a tab: the
// shell does both itself.
import { invoke } from './bridge';
import { plugEntry, requests } from './hooks';

const ask = (cmd: string, args: Record<string, unknown> = {}) => () =>
  invoke(cmd, args).then(
    () => undefined,
    () => undefined,
  );

plugEntry('graphics', ask('list_screens'), 'screens');
plugEntry('graphics', ask('list_mods'), 'mods');
plugEntry('performance', () => requests.shaderCache(), 'shaderCache');
plugEntry('game', ask('disc_status'), 'disc');
plugEntry('game', ask('saves_overview'), 'saves');
plugEntry('game', ask('list_audio_outputs'), 'audio');
plugEntry('controls', ask('get_input_map'), 'inputMap');
plugEntry('install', ask('check_prereqs'), 'prereqs');
plugEntry('log', ask('read_game_log', { maxBytes: null }), 'gameLog');
plugEntry('diagnostics', () => requests.sessionRefresh().then(ask('report_list')), 'sessions');
