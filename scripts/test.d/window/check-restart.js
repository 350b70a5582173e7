// Restart: the first launcher notes the start view it was given and restarts; the one
// started in its place answers what it was given.
const b = window.__tolBridge;
const view = await b.invoke('take_start_view');
if ((await b.invoke('selftest_restart', { view })) !== 'restarted') await new Promise(() => {});
return { view, play: await b.invoke('take_play_request') };
