// A number typed just before TERM while the page is busy: "Backups kept" holds 7; this
// check puts the cursor in it with its text selected and answers; window.sh then types a
// number ("25" in its range, "500" out of it) with real keys and sends TERM at once, with
// other work on every core. The first key keeps the page busy for 600 ms, as a loaded
// machine does, so the others still wait in the window's queue as the close comes: the
// close must take them all first and, the field still being typed in, store nothing of
// it (7 stays, never "2" or "25") and note the whole text for the next start.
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
