// Runs inside the launcher's own page after scripts/test.d/page/common.js while
// long-line-writer.py writes the game log: 4,000 short lines, then a 64 KiB line and a
// 256 KiB line each written in pieces over several polls, then three 1 MiB lines and a
// short one, each step between marker lines ("begin 64k" ... "end 1m"). The Log tab follows
// it throughout. Answers {name: {ok, detail}}: each long line drawn cut with its mark, the
// 1 MiB lines kept in order before the short one after them, the 4,000 lines before them
// kept, the document holding only the rows near the view, no script failed; and, as a
// figure for the benchmark (never judged), the longest gap of a 5 ms timer while each step
// was drawn (from its first marker seen to one poll after its last) and in the quiet
// before the first (from a second after the pane first showed the log).
check('page ready', await until(() => document.documentElement.lang === 'en'), document.documentElement.lang);
go('advanced', 'log');
const pane = $('glog');
check('the log drawn', await until(() => /(^|\n)n 3999 /.test(pane.textContent ?? ''), 30), (pane.textContent ?? '').slice(-200));
check('Follow is on', $('glog-follow').checked === true);

// When each marker line first reached the document.
const seen = {};
const markers = (node) => {
  const now = performance.now();
  for (const m of (node.textContent ?? '').matchAll(/(begin|end) (64k|256k|1m)\n/g)) seen[`${m[1]} ${m[2]}`] ??= now;
};
new MutationObserver((records) => {
  for (const r of records) {
    if (r.type === 'characterData') markers(r.target);
    for (const node of r.addedNodes) markers(node);
  }
}).observe(pane, { childList: true, subtree: true, characterData: true });

// Every tick's gap with its time.
const ticks = [];
let last = performance.now();
const started = last;
const tick = () => {
  const now = performance.now();
  ticks.push([now, now - last]);
  last = now;
  if (!seen['end 1m'] || now < seen['end 1m'] + 3000) setTimeout(tick, 5);
};
setTimeout(tick, 5);
const ended = await until(() => seen['end 1m'] && last >= seen['end 1m'] + 3000, 180);
check('every step reached the pane', ended, seen);

const worst = (from, to) => Math.round(Math.max(0, ...ticks.filter(([t]) => t >= from && t <= to).map(([, g]) => g)));
// Each step from its first marker seen (or, when a build that drops long lines never shows
// it, from where the step before ended) to a poll after its last.
const gaps = {};
let from = started;
for (const step of ['64k', '256k', '1m']) {
  const begin = seen[`begin ${step}`] ?? from;
  if (step === '64k') gaps.quiet = worst(started + 1000, begin - 500); // the opening's first drawing left out
  const end = (seen[`end ${step}`] ?? last) + 2500;
  gaps[step] = worst(begin, end);
  from = end;
}
check('gaps', true, gaps);

// The rows now in the document, from the end: each long line in one row with its mark. A
// pane at its end holds only the rows in view: looked at a little above it, Follow off,
// the margin above the view is drawn too.
$('glog-follow').click();
pane.scrollTop = pane.scrollHeight - pane.clientHeight - 200;
pane.dispatchEvent(new Event('scroll'));
await pause(300);
const rows = [...pane.querySelectorAll('.glog-line')];
const texts = rows.map((r) => r.firstChild?.data ?? '');
const row = (start) => rows[texts.findIndex((s) => s.startsWith(start))];
for (const [start, kib] of [['long 64 KiB', 64], ['long 256 KiB', 256], ['L1 ', 1024], ['L3 ', 1024]]) {
  const r = row(start);
  const mark = r?.querySelector('.glog-cut')?.textContent ?? '';
  check(`the ${kib} KiB line "${start.trim()}" drawn cut with its length`,
    !!r && r.firstChild.data.length <= 16385 && new RegExp(`\\b${kib >= 1024 ? '1(\\.0)? MB' : `${kib}(\\.\\d)? KB`}\\b`).test(mark),
    r ? { drawn: r.firstChild.data.length, mark } : texts.slice(-12).map((s) => s.slice(0, 30)));
}
const order = ['begin 1m', 'L1 ', 'L2 ', 'L3 ', 'n after', 'end 1m'].map((s) => texts.findIndex((x) => x.startsWith(s)));
check('the 1 MiB lines kept in order, the short line after them', order.every((i, k) => i >= 0 && (k === 0 || i === order[k - 1] + 1)), order);
check('the lines before them kept: 4000 shown', /^4000 lines shown /.test(text('glog-state') ?? ''), text('glog-state'));
check('the document holds only rows near the view', rows.length > 0 && rows.length <= 200, rows.length);
return finish();
