// Runs inside the launcher's own page (the body of an async function); answers
// {name: {ok, detail}} for each check. __AWAY__ is the loopback server's address.
const b = window.__tolBridge;
const away = '__AWAY__';
const checks = {};
const check = (name, ok, detail) => { checks[name] = { ok: !!ok, detail: detail === undefined ? null : detail }; };
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (cond) => {
  for (let i = 0; i < 400; i++) {
    const v = await cond();
    if (v) return v;
    await pause(25);
  }
  return cond();
};
const rejection = (p) => p.then((v) => ({ resolved: v }), (e) => e);

// The document and its files, as the policy lets them load.
check('title', document.title === 'Tolvarinde recomp', document.title);
const views = ['home', 'graphics', 'performance', 'game', 'controls', 'advanced'];
check('skeleton',
  views.every((v) => document.querySelector(`nav.sidebar button.nav[data-view="${v}"]`) && document.getElementById('view-' + v)) &&
  document.querySelectorAll('#view-advanced .tab-panel').length === 5 &&
  document.querySelector('#view-home.active') !== null,
  document.querySelectorAll('section.view').length);
check('style sheet applied', getComputedStyle(document.body).backgroundColor === 'rgb(10, 11, 13)',
  getComputedStyle(document.body).backgroundColor);
await document.fonts.ready;
check('font loaded', [...document.fonts].some((f) => f.family.replace(/"/g, '') === 'Oswald' && f.status === 'loaded'),
  [...document.fonts].map((f) => f.family + ' ' + f.status));
check('script ran: page language from get_settings', await until(() => document.documentElement.lang === 'en'),
  document.documentElement.lang);

// Commands: answers and the exact error texts.
check('command round trip', (await b.invoke('get_settings')).uiLang === 'en');
check('unknown command', (await rejection(b.invoke('no_such'))) === 'Command no_such not found');
check('invalid args text', (await rejection(b.invoke('open_url', {}))) ===
  'invalid args `url` for command `open_url`: command open_url missing required key url');
const echo = await b.invoke('selftest_echo', { text: 'a\ud800b', n: 7 });
check('pool answer, broken text replaced', echo.text === 'a\ufffdb' && echo.n === 7, echo);

// The screens are the desktop's own monitor list (the X server's here), which needs no
// xrandr (the suites install none).
const screens = await b.invoke('list_screens');
check('screens from the desktop\'s monitor list',
  Array.isArray(screens) && screens.length > 0 && screens.every((s) => typeof s === 'string' && s.trim() === s && s !== ''), screens);

// Events from a pool thread: every line, in order, before the end.
const lines = [];
let linesAtExit = -1;
b.listen('selftest-line', (n) => lines.push(n));
const exited = new Promise((resolve) => b.listen('selftest-exit', (n) => { linesAtExit = lines.length; resolve(n); }));
await b.invoke('selftest_emit', { count: 20000 });
const exitPayload = await exited;
check('events in order, the end last',
  exitPayload === 20000 && linesAtExit === 20000 && lines.length === 20000 && lines.every((v, i) => v === i),
  { exitPayload, linesAtExit, lines: lines.length });

// The page's own files only, by exact path.
check('page files by exact path',
  (await fetch('/index.html')).ok && (await rejection(fetch('/'))) instanceof Error &&
  (await rejection(fetch('/assets/'))) instanceof Error);

// Nothing outside the page: a fetch to the loopback is stopped by the policy.
const probe = await rejection(fetch(away + '/probe'));
check('fetch to 127.0.0.1 blocked',
  probe instanceof Error && window.__selftestViolations.some((v) => v.startsWith('connect-src ' + away)),
  { probe: String(probe), violations: window.__selftestViolations });

// No new window, no leaving the page.
check('no new window', window.open(away + '/popup') === null);
location.href = away + '/away';
const refused = await until(async () => {
  const r = await b.invoke('selftest_refused');
  return r.includes(away + '/away') ? r : null;
});
check('navigation away refused', refused !== null && location.href === 'tol://app/index.html',
  { refused, href: location.href });

// The native dialogs; the test answers them with the keyboard.
check('ask with two labels: the first answers true',
  (await b.ask('Eject the disc image?', { title: 'Eject the disc', okLabel: 'Eject', cancelLabel: 'Cancel' })) === true);
check('ask with Yes and No: closing answers false',
  (await b.ask('Move the update files?', { title: 'Move the update files', kind: 'warning' })) === false);
const opened = await b.openDialog({ title: 'Choose the disc image', defaultPath: '__HOME__/disc.iso',
  filters: [{ name: 'Disc image', extensions: ['iso', 'ISO'] }] });
check('open dialog answers the chosen file', opened === '__HOME__/disc.iso', opened);
const saved = await b.saveDialog({ title: 'Export the saves', defaultPath: '__HOME__/tolvarinde-saves.zip',
  filters: [{ name: 'ZIP', extensions: ['zip'] }] });
check('save dialog answers the proposed file', saved === '__HOME__/tolvarinde-saves.zip', saved);
// Reset pressed (as Enter on it does) and its question closed with Escape: the focus is on
// Reset again, in a window that has it.
document.querySelector('button.nav[data-view="advanced"]').click();
document.querySelector('button.tab[data-tab="env"]').click();
const reset = document.getElementById('reset');
reset.focus();
let left = false;
window.addEventListener('blur', () => (left = true), { once: true });
reset.click();
const asked = await until(() => left);
const back = await until(() => document.hasFocus() && document.activeElement === reset);
check('after a question closed with Escape the focus is where it was',
  asked && back, { asked, hasFocus: document.hasFocus(), active: document.activeElement?.id ?? null });

check('no script errors', window.__selftestErrors.length === 0, window.__selftestErrors);
return checks;
