// Runs inside the launcher's own page after scripts/test.d/page/common.js while the suite
// appends numbered lines to a game log that starts at 50 MiB: the Log tab opened and
// followed for __SECONDS__ s, its pane looked at every 2 s. Answers {name: {ok, detail}}:
// the pane followed the growth (its last line's number rising to the end) and stayed
// scrolled to its end (the log's lines wrap, some a word whole, so that rows are taller
// than their characters say until drawn), it stayed within its 4000 lines, no script
// failed; the longest gap of a 5 ms timer in each 10 s goes with the first's detail, a
// figure for the benchmark (never judged).
check('page ready', await until(() => document.documentElement.lang === 'en'), document.documentElement.lang);
go('advanced', 'log');
// The number of the pane's last line ("n 123 ..."), once the pane shows one.
const lastNumber = () => {
  const m = /(?:^|\n)n (\d+) [^\n]*\n?$/.exec($('glog').textContent ?? '');
  return m ? Number(m[1]) : null;
};
check('the log drawn', await until(() => lastNumber() !== null, 30), ($('glog').textContent ?? '').slice(-200));
check('Follow is on', $('glog-follow').checked === true);

const gaps = [];
let last = performance.now();
let worst = 0;
const tick = () => {
  const now = performance.now();
  worst = Math.max(worst, now - last);
  last = now;
  setTimeout(tick, 5);
};
setTimeout(tick, 5);
const seen = [];
const fromEnd = [];
let most = 0;
const end = performance.now() + __SECONDS__ * 1000;
for (let i = 0; performance.now() < end; i++) {
  await pause(2000);
  seen.push(lastNumber());
  fromEnd.push(Math.round($('glog').scrollHeight - $('glog').scrollTop - $('glog').clientHeight));
  most = Math.max(most, ($('glog').textContent ?? '').split('\n').length - 1);
  if (i % 5 === 4) {
    gaps.push(Math.round(worst));
    worst = 0;
  }
}
// The growth followed to the end: the last lines' numbers seen rise poll after poll.
const lastSeen = seen.slice(-10);
const rising = lastSeen.length >= 3 && lastSeen.every((n, i, a) => n !== null && (i === 0 || n >= a[i - 1])) &&
  lastSeen.at(-1) > lastSeen[0];
check('the pane followed the growth to the end', rising, { seen: lastSeen, gaps });
// The looks that found it above its end: which look, how far.
const away = fromEnd.map((px, i) => [i, px]).filter(([, px]) => px > 30);
check('the pane stayed at its end (within 30 px)', away.length === 0, away.slice(0, 10));
check('the pane held 4000 lines at most', most <= 4000, most);
return finish();
