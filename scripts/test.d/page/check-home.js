// Home after the install: the hero, Play, the status card; then Play with the stand-in
// port and the mounted disc image, until the stand-in game's end is on Home.
check('Play is offered', await until(() => !$('play').disabled && shows('play')), text('play-label'));
check('the title from the disc', text('game-title') === 'Tolvarinde: Kestrune', text('game-title'));
check('no blocker', !shows('home-blocker'), text('home-blocker-title'));
const closed = document.documentElement.lang === 'en' ? /^The game closed \(code (\d+)\)\.$/ : /^O jogo fechou \(código (\d+)\)\.$/;
$('play').click();
check('the stand-in game ends and Home says so', await until(() => closed.test(text('home-msg')), 30), text('home-msg'));
check('Play is offered again', await until(() => !$('play').disabled && !$('play').classList.contains('stop')), text('play-label'));
await pause(400);
return finish();
