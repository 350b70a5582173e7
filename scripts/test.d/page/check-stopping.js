// Stop while a Play is being prepared (the stand-in udisksctl's mount never ends, or is
// slow): from the press Home says it is stopping, with Stop off, and the start ends with
// "Start stopped" and Play again; no game comes of it, also once a slow mount would have
// ended. After the slow one, a Play let through to its game, and a Stop of that game,
// which stays on after TERM: Home stopping until the KILL, for page.sh's screenshot.
check('in the page language', document.documentElement.lang === '@LANG@', document.documentElement.lang);
const words = {
  en: { starting: 'Starting…', stopping: 'Stopping…', stopped: 'Start stopped: the game was not started.', play: 'Play', running: 'Running' },
  'pt-BR': { starting: 'Iniciando…', stopping: 'Parando…', stopped: 'Início interrompido: o jogo não foi aberto.', play: 'Jogar', running: 'Rodando' },
}['@LANG@'];
const slow = '@VIEW@' === 'slow';
const runs = async () => (await window.__tolBridge.invoke('get_status')).gameRunning === true;
check('Play can be pressed', await until(() => !$('play').disabled, 30), text('play-label'));
$('play').click();
check('Home says the game is starting', await until(() => text('run-state-text') === words.starting, 30), text('run-state-text'));
// Long enough for the preparation to reach the mount; page.sh checks that it did.
await pause(5000);
$('play').click();
check('Home says stopping from the press', text('run-state-text') === words.stopping, text('run-state-text'));
check('Stop is off from the press', $('play').disabled, $('play').disabled);
check('the start ends as stopped', await until(() => text('home-msg') === words.stopped, 30), text('home-msg'));
check('Play again, on', await until(() => text('play-label') === words.play && !$('play').disabled, 30), text('play-label'));
if (slow) await pause(12000); // past the end the slow mount would have had
check('no game afterwards', !(await runs()) && text('home-msg') === words.stopped, text('home-msg'));
if (slow) {
  $('play').click();
  check('a Play let through runs its game', await until(() => text('run-state-text') === words.running, 60), text('run-state-text'));
  $('play').click();
  check('Home says stopping the game', text('run-state-text') === words.stopping && $('play').disabled, text('run-state-text'));
}
return finish();
