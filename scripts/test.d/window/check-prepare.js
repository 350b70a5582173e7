// A Play being prepared as the launcher's window goes, or stopped (window.sh, after
// common.js of the page's suite). @HOW@: "close" or "term": Play, and once the stand-in
// udisksctl's held mount has begun, the window is closed (or the process told to stop);
// "stop": Play, and once its held loop-setup has begun, Stop, until the start says it was
// stopped; "tidy": a start, until the loop device a late attach left is gone.
const how = '@HOW@';
const bridge = window.__tolBridge;
const reached = (name) => bridge.invoke('selftest_exists', { path: `@UDISKS@/${name}` });
if (how === 'tidy') {
  check('the late attach is detached at the start', await until(async () => !(await reached('loop')), 30));
  return finish();
}
check('Play can be pressed', await until(() => !$('play').disabled, 30), text('play-label'));
$('play').click();
if (how === 'stop') {
  check('the start reaches the held loop-setup', await until(() => reached('setup-pids'), 60));
  $('play').click();
  check('the start ends as stopped', await until(() => text('home-msg') === 'Start stopped: the game was not started.', 60), text('home-msg'));
  return finish();
}
check('the start reaches the held mount', await until(() => reached('mount-pids'), 60));
void bridge.invoke('selftest_close', { how });
return finish();
