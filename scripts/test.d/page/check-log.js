// Play, then the game log of the stand-in game on Advanced > Log.
check('Play is offered', await until(() => !$('play').disabled), text('play-label'));
$('play').click();
check('the game ends with the code the settings asked for', await until(() => text('home-msg') === 'The game closed (code 3).', 30), text('home-msg'));
go('advanced', 'log');
check('the stand-in game\'s log, its end in view', await until(() => /^tolvarinde: exit 3$/m.test(text('glog'))), text('glog'));
// A pane at its end holds only the rows in view: its first line is looked at from the top,
// Follow off.
$('glog-follow').click();
$('glog').scrollTop = 0;
$('glog').dispatchEvent(new Event('scroll'));
check('the stand-in game\'s log, its start at the top', await until(() => /^tolvarinde: start$/m.test(text('glog'))), text('glog'));
check('its path', /\/last\.log$/.test(text('glog-path')), text('glog-path'));
check('the state line', /^\d+ lines shown · .+ · updated .+\.$/.test(text('glog-state')), text('glog-state'));

await pause(600);
return finish();
