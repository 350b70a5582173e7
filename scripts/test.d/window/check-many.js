// Runs inside the launcher's own page (the body of an async function) with 20,000 save
// slots on the port's side: the Game view's column holds its slots in the page's memory and
// the document only the cards near the view, at its top, in its middle and at its end, the
// cards in view drawn each time. Answers {name: {ok, detail}}.
const checks = {};
const check = (name, ok, detail) => { checks[name] = { ok: !!ok, detail: detail === undefined ? null : detail }; };
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (cond, ms) => {
  const end = performance.now() + ms;
  for (;;) {
    const v = await cond();
    if (v || performance.now() > end) return v;
    await pause(50);
  }
};
const SLOTS = 20000;
const box = () => document.getElementById('saves-port');
const cards = () => box().querySelectorAll('.slot').length;
const elements = () => document.getElementsByTagName('*').length;
// A card of the column within the window, once the page has drawn what scrolling asked for.
const shownCard = () => [...box().querySelectorAll('.slot')].some((c) => {
  const r = c.getBoundingClientRect();
  return r.height > 0 && r.bottom > 0 && r.top < innerHeight;
});
// The drawing done: the number of cards unchanged for two seconds.
const settled = async () => {
  let [last, since] = [-1, performance.now()];
  return until(() => {
    const n = cards();
    if (n !== last) [last, since] = [n, performance.now()];
    return n > 0 && performance.now() - since > 2000;
  }, 600000);
};

await until(() => document.documentElement.lang === 'en', 30000);
document.querySelector('nav.sidebar button.nav[data-view="game"]').click();
const drawn = await settled();
const at = (where) => ({ where, cards: cards(), elements: elements(), shown: shownCard() });
const seen = [];
for (const part of [0, 0.5, 1]) {
  const main = document.querySelector('main');
  main.scrollTop += box().getBoundingClientRect().top + box().getBoundingClientRect().height * part - innerHeight / 2;
  await until(shownCard, 10000);
  await pause(500);
  seen.push(at(['top', 'middle', 'end'][part * 2]));
}
check(`${SLOTS} slots: the document holds far fewer elements than slots, the cards in view drawn at the top, middle and end`,
  drawn && seen.every((s) => s.cards > 0 && s.elements < SLOTS / 4 && s.shown), seen);
return checks;
