// A number typed just before TERM while the page is busy: "Backups kept" holds 7; this
// check puts the cursor in it with its text selected and answers; window.sh then types a
// number ("25" in its range, "500" out of it) with real keys and sends TERM at once, with
// other work on every core. The first key keeps the page busy for 600 ms, as a loaded
// machine does, so the others still wait in the window's queue as the close comes: the
// close must take them all first, then store the whole number or the old one, never a
// part ("2" of "25"). With @HANG@ keys in the field (0: never), the page stops answering
// for 15 s, longer than the window waits for its last save: the old value stays, and
// what the field held is noted for the next start all the same.
const until = async (cond) => {
  for (let i = 0; i < 400 && !cond(); i++) await new Promise((r) => setTimeout(r, 25));
  return cond();
};
const started = await until(() => (document.getElementById('app-version')?.textContent ?? '') !== '');
document.querySelector('button.nav[data-view="game"]')?.click();
const field = document.getElementById('saves-keep');
const shown = await until(() => field?.value === '7');
field.focus();
field.select();
let busy = true;
window.addEventListener('keydown', () => {
  if (!busy) return;
  busy = false;
  const end = performance.now() + 600;
  while (performance.now() < end);
}, true);
const hangAt = Number('@HANG@');
let inputs = 0;
// After the field's own listener, which has handed the core what it holds.
field.addEventListener('input', () => {
  if (++inputs !== hangAt) return;
  const end = performance.now() + 15000;
  while (performance.now() < end);
});
return { started, shown, focused: document.activeElement === field };
