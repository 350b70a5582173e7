// Stop while a Play is being prepared, pressed once the stand-in udisksctl's mount has
// begun (it writes @UDISKS@/mount-pids): the mount never ends (held), takes 10 s (slow),
// or never ends and the detach of the image after it is held too (cleanup). From the press
// Home says it is stopping, with Stop off; the start ends with "Start stopped" and Play
// again, and no game comes of it, also once a slow mount would have ended. After the slow
// one, a Play let through to its game and a Stop of that game, which stays on after TERM.
// The cleanup's check ends while the detach is held and Home says stopping, for page.sh's
// screenshot; page.sh then lets the detach end.
check('in the page language', document.documentElement.lang === '@LANG@', document.documentElement.lang);
const words = {
  en: { starting: 'Starting…', stopping: 'Stopping…', stopped: 'Start stopped: the game was not started.', play: 'Play', running: 'Running' },
  'pt-BR': { starting: 'Iniciando…', stopping: 'Parando…', stopped: 'Início interrompido: o jogo não foi aberto.', play: 'Jogar', running: 'Rodando' },
}['@LANG@'];
const how = '@VIEW@';
const bridge = window.__tolBridge;
const runs = async () => (await bridge.invoke('get_status')).gameRunning === true;
const reached = (name) => bridge.invoke('selftest_exists', { path: `@UDISKS@/${name}` });
check('Play can be pressed', await until(() => !$('play').disabled, 30), text('play-label'));
$('play').click();
check('Home says the game is starting', await until(() => text('run-state-text') === words.starting, 30), text('run-state-text'));
check('the start reaches the mount', await until(() => reached('mount-pids'), 300));
$('play').click();
const stopping = () => text('run-state-text') === words.stopping && $('play').disabled;
check('Home says stopping from the press, Stop off', stopping(), [text('run-state-text'), $('play').disabled]);
if (how === 'cleanup') {
  check('the detach of the image is reached', await until(() => reached('deleting'), 300));
  check('Home says stopping while the detach runs, Stop off', stopping(), [text('run-state-text'), $('play').disabled]);
  check('the start has not ended yet', text('home-msg') !== words.stopped, text('home-msg'));
  return finish();
}
check('the start ends as stopped', await until(() => text('home-msg') === words.stopped, 60), text('home-msg'));
check('Play again, on', await until(() => text('play-label') === words.play && !$('play').disabled, 30), text('play-label'));
if (how === 'slow') await pause(12000); // past the end the slow mount would have had
check('no game afterwards', !(await runs()) && text('home-msg') === words.stopped, text('home-msg'));
if (how === 'slow') {
  $('play').click();
  check('a Play let through runs its game', await until(() => text('run-state-text') === words.running, 120), text('run-state-text'));
  $('play').click();
  check('Home says stopping the game, Stop off', stopping(), [text('run-state-text'), $('play').disabled]);
}
return finish();
