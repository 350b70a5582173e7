// The saves panel's side of saves-panel.sh, run in the launcher's own page: __RUNS__
// refreshes of the panel, each timed from the moment the overview's answer arrives (its
// JSON text is parsed) to the text parsed, to the panel built and laid out, and to the
// next frame after it;
// and __RUNS__ saves_overview round trips from the page. Answers the lists in milliseconds.
const b = window.__tolBridge;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const parse = JSON.parse;
let answered = null;
let parsed = null;
JSON.parse = (text, ...rest) => {
  const watched = typeof text === 'string' && text.includes('"rpcs3Users"');
  if (watched) answered = performance.now();
  const value = parse(text, ...rest);
  if (watched) parsed = performance.now();
  return value;
};
const port = document.getElementById('saves-port');
const drawn = () => new Promise((resolve) => {
  const seen = new MutationObserver(() => {
    seen.disconnect();
    document.getElementById('saves-backups').getBoundingClientRect(); // lay it out now
    const built = performance.now();
    requestAnimationFrame(() => setTimeout(() => resolve([built, performance.now()]), 0));
  });
  seen.observe(port, { childList: true });
});

document.querySelector('button.nav[data-view="game"]').click();
await drawn();
await pause(500);
const build = [], frame = [], trip = [], parsing = [];
for (let i = 0; i < __RUNS__; i++) {
  answered = null;
  const done = drawn();
  document.getElementById('saves-refresh').click();
  const [built, painted] = await done;
  build.push(built - answered);
  parsing.push(parsed - answered);
  frame.push(painted - answered);
  await pause(200);
}
for (let i = 0; i < __RUNS__; i++) {
  const t0 = performance.now();
  await b.invoke('saves_overview', { user: null });
  trip.push(performance.now() - t0);
}
JSON.parse = parse;
return { build, frame, trip, parsing, cards: document.querySelectorAll('#view-game .slot').length,
  backups: document.querySelectorAll('#saves-backups .backup').length };
