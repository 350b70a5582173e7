// The body of the page benchmark's self-check (scripts/bench/page.sh), run in the
// launcher's own page: a rebuild whose script prints @LINES@ lines as fast as it can,
// followed until its last line is on the rebuild card, with the longest gap of the page's
// main thread meanwhile; then Home's redraw after a status answer.
const b = window.__tolBridge;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (cond, seconds) => {
  for (let i = 0; i < seconds * 100 && !cond(); i++) await pause(10);
  return cond();
};
const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
await until(() => document.getElementById('app-version').textContent !== '', 10);
await pause(300);

// The main thread's longest gap: a message loop notes the time between its turns, so any
// other task (event batches, drawing, script) shows up as a gap.
let longest = 0;
let last = performance.now();
let looping = true;
const ch = new MessageChannel();
ch.port1.onmessage = () => {
  const now = performance.now();
  longest = Math.max(longest, now - last);
  last = now;
  if (looping) ch.port2.postMessage(0);
};

const lastLine = 'line @LINES@';
let exitAt = 0;
b.listen('rebuild-exit', () => { exitAt = performance.now(); });
document.querySelector('button.nav[data-view="advanced"]').click();
await pause(300);
const pane = document.getElementById('log');
const t0 = performance.now();
last = t0;
longest = 0;
ch.port2.postMessage(0);
await b.invoke('start_rebuild', { req: { steps: ['toolkit'], jobs: null } });
// The page's own handlers set the job running only when its button started it; these
// lines still reach the job view through the event.
const shown = await until(() => pane.textContent.includes(lastLine + '\n') || pane.textContent.endsWith(lastLine), 120);
const lastOnCard = performance.now();
await until(() => exitAt > 0, 30);
looping = false;
const lines = pane.textContent.split('\n').length;

// Home's redraw: the status round trip alone, then a click on Home until the status list
// is drawn again (the same round trip plus the page's drawing), and a whole language
// switch (every part redrawn, synchronously).
document.querySelector('button.nav[data-view="home"]').click();
await pause(300);
const trip = [], redraw = [], language = [];
const list = document.getElementById('status-list');
for (let i = 0; i < 30; i++) {
  let s = performance.now();
  await b.invoke('get_status');
  trip.push(performance.now() - s);
  let drawn = false;
  const obs = new MutationObserver(() => { drawn = true; });
  obs.observe(list, { childList: true });
  s = performance.now();
  document.querySelector('button.nav[data-view="home"]').click();
  while (!drawn) await new Promise((r) => setTimeout(r, 0));
  redraw.push(performance.now() - s);
  obs.disconnect();
  const select = document.getElementById('ui-lang');
  select.value = i % 2 ? 'en' : 'pt-BR';
  s = performance.now();
  select.dispatchEvent(new Event('change'));
  language.push(performance.now() - s);
}
return {
  lastLineShown: shown,
  paneLines: lines,
  lastLineOnCardMs: Math.round(lastOnCard - t0),
  exitEventMs: Math.round(exitAt - t0),
  longestMainThreadGapMs: Math.round(longest),
  statusRoundTripMs: +median(trip).toFixed(2),
  clickToHomeDrawnMs: +median(redraw).toFixed(2),
  languageSwitchRedrawMs: +median(language).toFixed(2),
};
