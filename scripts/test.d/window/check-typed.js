// A number typed just before TERM while the page is busy: "Backups kept" holds 7; this
// check puts the cursor in it with its text selected and answers; window.sh then types
// "500" (out of its range) with real keys and sends TERM at once, with other work on
// every core. The first key keeps the page busy for 600 ms, as a loaded machine does, so
// the others still wait in the window's queue as the close comes: the close must take
// them all first, storing the old value (with a note of "500"), never "5" or "50".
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
return { started, shown, focused: document.activeElement === field };
