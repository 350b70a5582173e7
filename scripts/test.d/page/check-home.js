// Home after the install: the hero, Play, the status card.
check('Play is offered', await until(() => !$('play').disabled && shows('play')), text('play-label'));
check('the title from the disc', text('game-title') === 'Tolvarinde: Kestrune', text('game-title'));
check('no blocker', !shows('home-blocker'), text('home-blocker-title'));
await pause(400);
return finish();
