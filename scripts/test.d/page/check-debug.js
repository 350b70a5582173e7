// Advanced > Debug mode: Play in debug mode with the stand-in game, its session in the
// list after the game's end, and its .zip with the notes typed here (page.sh opens it).
go('advanced', 'diagnostics');
check('Play in debug mode is offered', await until(() => shows('report-play') && !$('report-play').disabled), text('report-hint'));
$('report-play').click();
const row = () => document.querySelector('#report-sessions > li.session');
check('the session is listed after the game\'s end', await until(() => row()?.querySelector('.session-head .pill')?.textContent === 'ended with an error (code=3)', 60),
  row()?.textContent ?? text('report-msg'));
$('report-notes').value = 'the menus flicker';
[...row().querySelectorAll('.session-buttons button')].find((b) => b.textContent === 'Create .zip').click();
// Said on the session's own line, under its buttons.
const said = () => row()?.querySelector('.session-msg')?.textContent ?? '';
check('its .zip is made', await until(() => /^Created .+\/tolvarinde-report-\d{8}-\d{6}\.zip \(.+\)\.$/.test(said()), 60), said());
check('the session shows its .zip and its analysis', await until(() => [...row().querySelectorAll('button')].some((b) => b.textContent === 'Show the .zip')
  && row().querySelector('.session-triage .pill')), row().textContent);
row().scrollIntoView({ block: 'center' });
await pause(600);
return finish();
