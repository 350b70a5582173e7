// The saves panel's side of saves-panel.sh, run in the launcher's own page after stalls.js. The Game view
// opened (below), with a cheap command asked every 2 ms through it. Then, in mode "all", __RUNS__
// rounds with the panel scrolled into view, each of three parts: the window idle; a
// Refresh that changes nothing, timed from the moment the overview's answer arrives (its
// JSON text is parsed) to the next frame after the panel drew it and to the panel settled
// (its last change to a column); the other RPCS3 user chosen, which changes every slot card
// (the users' slots differ), timed from the choice to the first card and to every slot card
// drawn anew and to every picture in view shown, and from the answer to every card drawn. Last,
// __RUNS__ saves_overview round trips from the page. Through each part a cheap command
// (get_settings) is asked again as each answer comes and a timer ticks every 5 ms: the longest wait of
// the command and the longest gap between two ticks are the window's stall. Answers the
// lists in milliseconds.
const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const parse = JSON.parse;
let answered = null;
let parsed = null;
let onParsed = null;
JSON.parse = (text, ...rest) => {
  const watched = typeof text === 'string' && text.includes('"rpcs3Users"');
  if (watched) answered = performance.now();
  const value = parse(text, ...rest);
  if (watched) {
    parsed = performance.now();
    // A task after this one: the answer's continuation (the drawing's first part) has run.
    if (onParsed) setTimeout(onParsed, 0);
  }
  return value;
};
const answer = () => new Promise((resolve) => (onParsed = () => resolve(performance.now())));

const boxes = ['saves-port', 'saves-rpcs3', 'saves-backups'].map((id) => document.getElementById(id));
const slotCards = () => boxes.flatMap((box) => [...box.querySelectorAll('.slot')]);
let lastChange = 0;
const changes = new MutationObserver(() => (lastChange = performance.now()));
for (const box of boxes) changes.observe(box, { childList: true, subtree: true });

// Resolves with the time `cond` first holds after a change to a column.
const whenDrawn = (cond) => new Promise((resolve) => {
  const seen = new MutationObserver(() => {
    if (!cond()) return;
    seen.disconnect();
    resolve(performance.now());
  });
  for (const box of boxes) seen.observe(box, { childList: true, subtree: true });
});
// Every slot card drawn anew (the columns hold the cards near the view): none of `old`.
const allNew = (old) => whenDrawn(() => {
  const now = slotCards();
  return now.length > 0 && !now.some((c) => old.has(c));
});
// Both sides drawn: each column holds its first and its last slot's cards.
const bothEnds = () => boxes.slice(0, 2).every((box) => {
  const c = box.querySelectorAll('.slot');
  const last = `ZQPL36052_SLOT${String(__SLOTS__ - 1).padStart(4, '0')}`;
  return c.length > 0 && c[c.length - 1].dataset.slot === last;
});
const firstNew = (old) => whenDrawn(() => {
  const first = boxes[0].querySelector('.slot');
  return !!first && !old.has(first);
});
// The columns unchanged for half a second: the time of their last change.
async function settled() {
  for (;;) {
    const seen = lastChange;
    await pause(500);
    if (lastChange === seen) return seen;
  }
}

// Every picture of a card in view decoded, once there is one in view.
const iconsShown = () => {
  const seen = [...document.querySelectorAll('#view-game img.slot-icon')].filter((i) => {
    const r = i.getBoundingClientRect();
    return r.width > 0 && r.bottom > 0 && r.top < innerHeight;
  });
  return seen.length > 0 && seen.every((i) => i.complete && i.naturalWidth > 0);
};
// The slot cards in view, and whether each one's picture (if it has one) is decoded.
const cardsInView = () => slotCards().filter((c) => {
  const r = c.getBoundingClientRect();
  return r.height > 0 && r.bottom > 0 && r.top < innerHeight;
});
const picturesInView = () => cardsInView().every((c) => {
  const i = c.querySelector('img.slot-icon');
  return !i || i.classList.contains('hidden') || (i.complete && i.naturalWidth > 0);
});
// When they are shown; 60 s at most (a picture that never comes is a time of a minute).
const whenShown = () => new Promise((resolve) => {
  const start = performance.now();
  const look = () => (iconsShown() || performance.now() - start > 60000 ? resolve(performance.now()) : requestAnimationFrame(look));
  look();
});

// The window at its size first (the script resizes it once it shows), then a moment for
// the start-up's own work to end.
const [width, height] = '__SIZE__'.split('x').map(Number);
for (let i = 0; i < 300 && (innerWidth !== width || innerHeight !== height); i++) await pause(100);
if (innerWidth !== width || innerHeight !== height) throw new Error(`the page never had the size __SIZE__ (it has ${innerWidth}x${innerHeight})`);
await pause(1500);

// The Game view opened as a player meets it (at its top; in mode "saves", the saves
// scrolled into view at once, the player going to them), watched as a player's own command
// would be: a cheap command asked every 2 ms from the click until half a second after the
// list has shown (both sides to their last card, and every picture of a card in view
// decoded); timed from the click to the first card, to the list whole and to its pictures
// shown. Then the window idle as long, beside it.
let stalls = watchStalls(2);
const opened = performance.now();
let old = new Set();
const openFirst = firstNew(old);
document.querySelector('button.nav[data-view="game"]').click();
if ('__MODE__' === 'saves') document.getElementById('saves-section').scrollIntoView({ block: 'start' });
const openFirstAt = await openFirst;
while (!bothEnds()) await pause(10);
const wholeAt = performance.now();
for (let end = wholeAt + 60000; !picturesInView() && performance.now() < end;) await frame();
const shownAt = performance.now();
await pause(500);
const opening = { wait: [], gap: [] };
const openingLasted = performance.now() - opened;
await stalled(stalls, opening);
const open = [openFirstAt - opened, wholeAt - opened, shownAt - opened];
stalls = watchStalls(2);
await pause(openingLasted);
const openIdle = { wait: [], gap: [] };
await stalled(stalls, openIdle);
if ('__MODE__' !== 'all') return { open, opening, openIdle, lasted: openingLasted, cards: slotCards().length, inView: cardsInView().length };
const slots = slotCards().length;
document.getElementById('saves-section').scrollIntoView({ block: 'start' });
await whenShown();
await pause(500);

const idle = { wait: [], gap: [] };
const same = { wait: [], gap: [], frame: [], settled: [] };
const other = { wait: [], gap: [], first: [], all: [], shown: [], built: [], parsing: [] };
const pick = document.getElementById('saves-user');
const users = [...pick.options].map((o) => o.value);
const trip = [];
for (let i = 0; i < __RUNS__; i++) {
  // The window idle, as long as a refresh takes.
  stalls = watchStalls();
  await pause(1000);
  await stalled(stalls, idle);

  // A refresh that changes nothing.
  stalls = watchStalls();
  let drawn = answer();
  lastChange = 0;
  document.getElementById('saves-refresh').click();
  const drawnAt = await drawn;
  const start = answered;
  await frame();
  same.frame.push(performance.now() - start);
  const last = await settled();
  same.settled.push(Math.max(last, drawnAt) - start);
  await stalled(stalls, same);
  await pause(200);

  // The other user: every card changes.
  old = new Set(slotCards());
  const first = firstNew(old);
  const all = allNew(old);
  drawn = answer();
  stalls = watchStalls();
  const chosen = performance.now();
  pick.value = users[(users.indexOf(pick.value) + 1) % users.length];
  pick.dispatchEvent(new Event('change'));
  await drawn;
  const got = answered;
  other.parsing.push(parsed - got);
  other.first.push((await first) - chosen);
  const allAt = await all;
  other.all.push(allAt - chosen);
  other.built.push(allAt - got);
  other.shown.push((await whenShown()) - chosen);
  await pause(100);
  await stalled(stalls, other);
  await pause(200);
}
for (let i = 0; i < __RUNS__; i++) {
  const t0 = performance.now();
  await b.invoke('saves_overview', { user: null });
  trip.push(performance.now() - t0);
}
JSON.parse = parse;
changes.disconnect();
return { open, opening, idle, same, other, trip, users: users.length, cards: document.querySelectorAll('#view-game .slot').length,
  backups: document.querySelectorAll('#saves-backups .backup').length };
