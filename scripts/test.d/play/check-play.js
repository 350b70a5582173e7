// Runs inside the launcher's own page (the body of an async function) with the stand-in
// port and a disc image given with --game; answers {name: {ok, detail}} for each check.
const b = window.__tolBridge;
const checks = {};
const check = (name, ok, detail) => { checks[name] = { ok: !!ok, detail: detail === undefined ? null : detail }; };
const events = [];
for (const name of ['game-exit', 'report-changed', 'online-update-ready']) b.listen(name, (p) => events.push([name, p]));
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (cond, tries = 1200) => {
  for (let i = 0; i < tries; i++) {
    if (await cond()) return true;
    await pause(25);
  }
  return false;
};
const ended = async (n) => until(() => events.filter((e) => e[0] === 'game-exit').length >= n);
const settings = async (changes) => b.invoke('save_settings', { settings: { ...(await b.invoke('get_settings')), ...changes } });

// --game with an image recorded the disc.
const st = await b.invoke('get_settings');
check('--game recorded the image and its mount point',
  st.discImage === '__IMAGE__' && st.discPath === '__TARGET__', { discImage: st.discImage, discPath: st.discPath });
const status = await b.invoke('get_status');
check('the status shows the disc', status.disc.root === '__TARGET__' && status.disc.ours, status.disc);

// Play: the automatic backup before the first play only, the game's end as game-exit.
const first = await b.invoke('play', { diagnostic: false });
check('play answers with a backup', typeof first.backup === 'string' && first.backup.endsWith('-port-auto'), first);
check('the game ends as game-exit 0', await ended(1) && events[0][1] === 0, events);
const second = await b.invoke('play', { diagnostic: null });
check('no backup again while the saves are unchanged', second.backup === null && second.backupError === null, second);
check('the second game ends', await ended(2), events);

// Debug session stopped by the user: game-exit (-1) first, then report-changed.
await settings({ extraEnv: 'STANDIN_GAME_SECONDS=60' });
const debug = await b.invoke('play', { diagnostic: true });
check('a debug start answers its report folder', typeof debug.report === 'string' && debug.log === debug.report + '/game.log', debug);
const refused = await b.invoke('play', {}).then((a) => ({ answered: a }), (e) => e);
check('the second start is refused as the game running', refused.kind === 'game-running' && refused.message === 'the game is already running',
  { kind: refused.kind ?? null, text: String(refused.message ?? JSON.stringify(refused)) });
const live = await until(async () => (await b.invoke('get_status')).gameRunning);
await b.invoke('stop_game');
const sessionEnd = await until(() => events.some((e) => e[0] === 'report-changed'));
const tail = events.slice(2).map((e) => e[0] + ' ' + e[1]);
check('stop: game-exit -1 then report-changed', live && sessionEnd && tail.join() === 'game-exit -1,report-changed null', tail);
const info = await b.invoke('report_info');
check('the session is over and recorded', info && !info.live, info);

// Online.
await settings({ extraEnv: '', onlineId: 'Player_1' });
const online = await b.invoke('play_online');
check('play online answers', online.log.endsWith('/online/last.log') && online.menus === 'update', online);
check('the online game ends as game-exit 0', await ended(4) && events[events.length - 1][1] === 0, events);
check('nothing runs afterwards', !(await b.invoke('get_status')).gameRunning);
return checks;
