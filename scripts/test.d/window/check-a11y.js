// The page as a screen reader gets it (a11y.sh dumps the window's accessibility tree at
// each "dump-NAME" mark this check makes, and answers with dump-NAME.done): a failure's
// alert (Show of a play folder whose parent is not there), Home, Advanced's install tab while a
// rebuild runs (a stand-in tools/rebuild.sh that says its step and waits), and, that
// rebuild stopped, Home's install card while an install runs (the same stand-in).
const text = (id) => document.getElementById(id)?.textContent ?? '';
const dump = async (name) => {
  await b.invoke('selftest_mark', { name: `dump-${name}`, text: name });
  return until(() => b.invoke('selftest_mark', { name: `dump-${name}.done` }), 2400);
};
const open = (view, tab) => {
  document.querySelector(`button.nav[data-view="${view}"]`).click();
  if (tab) document.querySelector(`button.tab[data-tab="${tab}"]`).click();
};

check('started', await until(() => text('app-version') !== ''));

open('game');
// Show of a play folder whose parent folder is not there.
document.getElementById('open-play-dir').click();
const failed = await until(() => document.querySelector('#play-msg [role="alert"]'), 400);
check('a failure is an alert in its line', failed, { line: text('play-msg') });
check('the failure tree was dumped', await dump('failure'));

open('home');
check('the Home tree was dumped', await dump('home'));

open('advanced', 'install');
document.getElementById('start').click();
const running = await until(() => /\d+%/.test(text('progress-text')) && document.querySelector('.run-progress[aria-valuenow]'), 1200);
check('the rebuild runs, its bar has a value', running, { progress: text('progress-text'), msg: text('install-msg') });
check('the job tree was dumped', await dump('job'));

// The rebuild stopped and ended (Home's Install can be pressed again), an install from
// Home's card (a11y.sh answers its question).
await b.invoke('cancel_rebuild');
const ended = await until(() => document.getElementById('inst-start')?.disabled === false, 2400);
check('the rebuild ended once stopped', ended, { progress: text('progress-text') });
open('home');
document.getElementById('inst-start').click();
const installing = await until(
  () => /\d+%/.test(text('inst-text')) && text('inst-stage') !== '' && document.querySelector('#inst-live .progress[aria-valuenow]'),
  2400,
);
check('the install runs on Home, its bar has a value', installing, { stage: text('inst-stage'), text: text('inst-text'), msg: text('inst-msg') });
check('the install tree was dumped', await dump('install'));
await b.invoke('cancel_rebuild');
return checks;
