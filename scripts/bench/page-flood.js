// The body of the flood benchmark's self-check (scripts/bench/page-flood.sh), run in the
// launcher's own page: a rebuild whose script prints a long run without line feeds (a
// progress bar redrawn with carriage returns), then "the end" on a line of its own. While
// it runs, a cheap command goes to the core again and again; the result is its longest
// round trip, whether the end reached the log pane, and when the exit event came.
const b = window.__tolBridge;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
await (async () => {
  for (let i = 0; i < 1000 && document.getElementById('app-version').textContent === ''; i++) await pause(10);
})();
await pause(300);
document.querySelector('button.nav[data-view="advanced"]').click();
await pause(300);
const pane = document.getElementById('log');
let exitAt = 0;
b.listen('rebuild-exit', () => { exitAt = performance.now(); });
const t0 = performance.now();
await b.invoke('start_rebuild', { req: { steps: ['toolkit'], jobs: null } });
let longest = 0, calls = 0;
while (exitAt === 0 && performance.now() - t0 < 1500000) {
  const s = performance.now();
  await b.invoke('get_settings');
  longest = Math.max(longest, performance.now() - s);
  calls++;
  await pause(10);
}
// The job's own last line; the core may add its closing lines (such as "==> done") after it.
let endShown = false;
for (let i = 0; i < 500 && !endShown; i++) {
  endShown = pane.textContent.split('\n').slice(-5).includes('the end');
  if (!endShown) await pause(10);
}
const notShown = pane.textContent.split('\n').filter((l) => l.startsWith('…')).length;
return {
  exitEventMs: Math.round(exitAt - t0),
  longestCommandMs: Math.round(longest),
  commands: calls,
  endShown,
  paneChars: pane.textContent.length,
  marksInPane: notShown,
  tail: pane.textContent.slice(-160),
};
