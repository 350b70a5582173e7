// The page's side of page-gaps.sh, run in the launcher's own page after stalls.js, with
// 200 save slots on each side: the longest gap of a 5 ms timer (how long the page's main thread stopped)
// with the page idle on the Game view, then through __RUNS__ rounds of save changes, each
// a copy of a slot to the other side, a backup of one and a Refresh, every change drawn by
// the panel as the player's own action draws it (the changes asked of the core directly: a
// native question cannot be answered from here). Answers {idle, changes}, each the longest
// gap and the longest wait of a cheap command of each run in milliseconds, and the cards.
const until = async (cond, ms = 60000) => {
  const end = performance.now() + ms;
  while (!cond() && performance.now() < end) await pause(20);
  return cond();
};
const cards = () => document.querySelectorAll('#saves-port .slot, #saves-rpcs3 .slot').length;
let lastChange = 0;
new MutationObserver(() => (lastChange = performance.now())).observe(document.getElementById('view-game'),
  { childList: true, subtree: true, characterData: true, attributes: true });
// The panel unchanged for half a second.
async function settled() {
  for (;;) {
    const seen = lastChange;
    await pause(500);
    if (lastChange === seen) return;
  }
}
document.querySelector('button.nav[data-view="game"]').click();
// Both sides drawn: each column holds its last slot's card (the others near the view).
const drawn = () => ['port', 'rpcs3'].every((side) => {
  const c = document.querySelectorAll(`#saves-${side} .slot`);
  return c.length > 0 && c[c.length - 1].dataset.slot === 'ZQPL36052_SLOT199';
});
if (!(await until(drawn))) throw new Error(`the Game view drew ${cards()} slot cards, not both sides to their last`);
await settled();
const idle = { wait: [], gap: [] };
const changes = { wait: [], gap: [] };
for (let i = 0; i < __RUNS__; i++) {
  let w = watchStalls();
  await pause(3000);
  await stalled(w, idle);
  w = watchStalls();
  const slot = `ZQPL36052_SLOT${String(i % 200).padStart(3, '0')}`;
  await b.invoke('saves_copy', { from: 'port', to: 'rpcs3', user: '00000001', slot });
  document.getElementById('saves-refresh').click();
  await settled();
  await b.invoke('saves_backup', { side: 'port', user: '00000001', slot });
  document.getElementById('saves-refresh').click();
  await settled();
  await stalled(w, changes);
}
return { idle, changes, cards: cards() };
