// A Play whose preparation is held (the stand-in udisksctl waits before it mounts the disc
// image): Home says the game is starting, with Stop to stop the start, and keeps saying it
// after the core is asked again; the saves panel says a change made now waits for the
// start, its buttons on; the disc panel says the image is being mounted for the Play, its
// buttons off and saying why. The screenshot of @VIEW@ (home, game: the saves panel, disc)
// is taken while the start still waits.
if (@WIDTH@) check('the window has its size', await until(() => window.innerWidth === @WIDTH@, 30), window.innerWidth);
check('in the page language', document.documentElement.lang === '@LANG@', document.documentElement.lang);
const words = {
  en: { starting: 'Starting…', stop: 'Stop', state: 'starting…', saves: 'The game is starting', disc: 'being mounted…',
    why: 'A Play is being prepared: the disc can be changed once the game has started or the start is stopped.' },
  'pt-BR': { starting: 'Iniciando…', stop: 'Parar', state: 'iniciando…', saves: 'O jogo está iniciando', disc: 'sendo montado…',
    why: 'Um início do jogo está sendo preparado: o disco pode ser trocado quando o jogo tiver começado ou o início for interrompido.' },
}['@LANG@'];
check('Play can be pressed', await until(() => !$('play').disabled, 30), text('play-label'));
$('play').click();
check('Home says the game is starting', await until(() => text('run-state-text') === words.starting, 30),
  text('run-state-text'));
// The saves panel asks the core: a game being prepared, not a running one.
go('game');
const banner = () => $('saves-busy')?.querySelector('strong')?.textContent ?? null;
check('the saves panel says the game is starting', await until(() => shows('saves-busy') && banner() === words.saves, 30),
  banner());
check("the saves panel's changes stay on", await until(() => $('saves-backup-all') && !$('saves-backup-all').disabled),
  $('saves-backup-all')?.disabled);
check('the disc panel says the image is being mounted for the Play', text('disc-state') === words.disc, text('disc-state'));
check("the disc panel's Mount is off and says why", $('disc-mount').disabled && $('disc-mount').title === words.why,
  $('disc-mount').title);
// Home again, drawn from a new status: still starting, not running.
go('home');
await pause(1500);
check('Home still says starting', text('run-state-text') === words.starting, text('run-state-text'));
check("Home's button stops the start", text('play-label') === words.stop && !$('play').disabled, text('play-label'));
const state = [...document.querySelectorAll('#status-list dd')].map((e) => e.textContent);
check("Home's status says starting", state.some((s) => s.includes(words.state)), state);
if ('@VIEW@' === 'disc') {
  go('game');
  await until(() => $('disc-mount').disabled);
  $('disc-section').scrollIntoView({ block: 'start' });
  await pause(500);
}
if ('@VIEW@' === 'game') {
  go('game');
  await until(() => shows('saves-busy'));
  $('saves-busy').scrollIntoView({ block: 'start' });
  await pause(500);
}
return finish();
