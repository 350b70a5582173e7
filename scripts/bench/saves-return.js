// The page's side of saves-return.sh, run in the launcher's own page after stalls.js, with
// __SLOTS__ port slots and __RPCS3__ RPCS3 slots: __RUNS__ rounds of the Game view opened,
// left for Home and opened again with nothing changed, the longest gap of a 5 ms timer
// through each (until the panel is unchanged for half a second), the first opening's with
// the time from the click to its first card. Answers {first, open, leave, back, elements}:
// milliseconds, each a list of one per round, and the page's elements with the view open.
const until = async (cond, ms) => {
  const end = performance.now() + ms;
  while (!cond() && performance.now() < end) await pause(20);
  return cond();
};
const cards = () => document.querySelectorAll('#saves-port .slot').length;
let lastChange = 0;
new MutationObserver(() => (lastChange = performance.now())).observe(document.getElementById('view-game'),
  { childList: true, subtree: true, characterData: true, attributes: true });
// The panel unchanged for half a second, at most ten minutes.
async function settled() {
  const end = performance.now() + 600000;
  for (;;) {
    const seen = lastChange;
    await pause(500);
    if (lastChange === seen || performance.now() > end) return;
  }
}
const nav = (view) => document.querySelector(`button.nav[data-view="${view}"]`).click();
const out = { first: [], open: { gap: [], wait: [] }, leave: { gap: [], wait: [] }, back: { gap: [], wait: [] }, elements: 0 };
await pause(2000);
let w = watchStalls();
const t0 = performance.now();
nav('game');
if (!(await until(() => cards() > 0, 600000))) throw new Error('the Game view drew no slot card');
out.first.push(performance.now() - t0);
await settled();
await stalled(w, out.open);
out.elements = document.getElementsByTagName('*').length;
for (let i = 0; i < __RUNS__; i++) {
  w = watchStalls();
  nav('home');
  await pause(1000);
  await stalled(w, out.leave);
  w = watchStalls();
  nav('game');
  await pause(300);
  await settled();
  await stalled(w, out.back);
}
return out;
