// The saves panel's side of saves-panel.sh, run in the launcher's own page: the Game
// view opened, timed from the click to the list drawn; then __RUNS__ refreshes of the
// panel scrolled into view, each timed from the click to the list drawn and to every
// picture in view shown, and from the moment the overview's answer arrives (its JSON text
// is parsed) to the text parsed, to the panel built and laid out, and to the next frame
// after it; and __RUNS__ saves_overview round trips from the page. While each refresh is answered,
// delivered and drawn, a cheap command (get_settings) is asked again and again, and a
// timer ticks every 5 ms: the longest wait of the command and the longest gap between two
// ticks are the window's stall. Answers the lists in milliseconds.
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
// The list drawn anew: its first card replaced (the last drawing's later slices may still
// be coming in meanwhile).
const drawn = () => new Promise((resolve) => {
  const before = port.firstElementChild;
  const seen = new MutationObserver(() => {
    if (port.firstElementChild === before) return;
    seen.disconnect();
    document.getElementById('saves-backups').getBoundingClientRect(); // lay it out now
    const built = performance.now();
    requestAnimationFrame(() => setTimeout(() => resolve([built, performance.now()]), 0));
  });
  seen.observe(port, { childList: true });
});

// Every picture of a card in view decoded, once there is one in view.
const iconsShown = () => {
  const seen = [...document.querySelectorAll('#view-game img.slot-icon')].filter((i) => {
    const r = i.getBoundingClientRect();
    return r.width > 0 && r.bottom > 0 && r.top < innerHeight;
  });
  return seen.length > 0 && seen.every((i) => i.complete && i.naturalWidth > 0);
};
// When they are shown; 60 s at most (a picture that never comes is a time of a minute).
const whenShown = () => new Promise((resolve) => {
  const start = performance.now();
  const look = () => (iconsShown() || performance.now() - start > 60000 ? resolve(performance.now()) : requestAnimationFrame(look));
  look();
});

const opened = performance.now();
document.querySelector('button.nav[data-view="game"]').click();
const [openDrawn] = await drawn();
const open = openDrawn - opened;
document.getElementById('saves-section').scrollIntoView({ block: 'start' });
await whenShown();
await pause(500);
// Until `stop` is set: the longest round trip of a cheap command and the longest gap
// between ticks of a 5 ms timer.
function watchStalls() {
  const out = { stop: false, wait: 0, gap: 0 };
  (async () => {
    while (!out.stop) {
      const t0 = performance.now();
      await b.invoke('get_settings');
      out.wait = Math.max(out.wait, performance.now() - t0);
    }
  })();
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    out.gap = Math.max(out.gap, now - last);
    last = now;
    if (!out.stop) setTimeout(tick, 5);
  };
  setTimeout(tick, 5);
  return out;
}

const build = [], frame = [], trip = [], parsing = [], wait = [], gap = [], listed = [], shown = [];
for (let i = 0; i < __RUNS__; i++) {
  answered = null;
  const done = drawn();
  const stalls = watchStalls();
  const clicked = performance.now();
  document.getElementById('saves-refresh').click();
  const [built, painted] = await done;
  listed.push(built - clicked);
  shown.push((await whenShown()) - clicked);
  await pause(100);
  stalls.stop = true;
  wait.push(stalls.wait);
  gap.push(stalls.gap);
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
return { open, listed, shown, build, frame, trip, parsing, wait, gap, cards: document.querySelectorAll('#view-game .slot').length,
  backups: document.querySelectorAll('#saves-backups .backup').length };
