// Home after the install: the hero with the disc's pictures, Play, the status card; then
// Play with the stand-in port and the mounted disc image, until the stand-in game's end is
// on Home.
check('Play is offered', await until(() => !$('play').disabled && shows('play')), text('play-label'));
check('the title from the disc', text('game-title') === 'Tolvarinde: Kestrune', text('game-title'));
check('no blocker', !shows('home-blocker'), text('home-blocker-title'));
// The disc's pictures, fetched apart from the status at the addresses it gave, on the
// page's own origin.
const cover = $('cover');
check('the disc\'s cover shown from its address', await until(() => shows('cover') && cover.complete &&
  cover.naturalWidth === 320) && cover.src.startsWith('tol://app/picture/'), cover.src);
check('the disc\'s background drawn from its address', await until(() => !$('hero').classList.contains('no-art')) &&
  /\/picture\/[0-9a-f]{32}"?\)$/.test($('hero-art').style.backgroundImage), $('hero-art').style.backgroundImage);
const closed = document.documentElement.lang === 'en' ? /^The game closed \(code (\d+)\)\.$/ : /^O jogo fechou \(código (\d+)\)\.$/;
$('play').click();
check('the stand-in game ends and Home says so', await until(() => closed.test(text('home-msg')), 30), text('home-msg'));
check('Play is offered again', await until(() => !$('play').disabled && !$('play').classList.contains('stop')), text('play-label'));
await pause(400);
return finish();
