// Super and a key in a key capture, with the keys window.sh sends to the window (xdotool
// key super+z, then q, again and again until this check answers): WebKitGTK says nothing
// of Super on the Z, so the page follows Super's own press and release. Super+Z is the
// window's, as a Command combination: the capture of R3's key stays on and binds nothing
// (Z stays L1's); the Q pressed after Super was let go ends the capture, bound.
const until = async (cond, tries = 400) => {
  for (let i = 0; i < tries && !cond(); i++) await new Promise((r) => setTimeout(r, 25));
  return cond();
};
const started = await until(() => (document.getElementById('app-version')?.textContent ?? '') !== '');
document.querySelector('button.nav[data-view="controls"]')?.click();
const cell = (ctl) => document.querySelector(`#controls-body tr[data-ctl="${ctl}"] button.bind[data-device="keyboard"]`);
await until(() => cell('r3'));
const state = () => ({ capturing: !!cell('r3')?.classList.contains('capturing'), r3: cell('r3')?.textContent,
  l1: cell('l1')?.textContent, message: document.getElementById('controls-msg')?.textContent });
// The keys the page left to the window, each with what the editor showed once it had it
// and whether this check saw Super pressed (and not let go) before it: the keys sent
// before the check listens are not judged, a Super+Z among them only half seen.
const left = [];
const isSuper = (e) => /^(Meta|OS)/.test(e.code);
let superDown = false;
window.addEventListener('keydown', (e) => {
  left.push({ code: e.code, key: e.key, metaKey: e.metaKey, superFirst: superDown, ...state() });
  if (isSuper(e)) superDown = true;
}, true);
window.addEventListener('keyup', (e) => {
  if (isSuper(e)) superDown = false;
}, true);
// A capture of R3's key, begun again while the keys sent come before it (a Q ends it),
// until a Z comes during one, or one takes a Z.
let afterZ = null;
let captures = 0;
for (let i = 0; i < 20 && !afterZ; i++) {
  if (!state().capturing) {
    cell('r3').click();
    captures++;
  }
  const from = left.length;
  const zs = () => left.slice(from).filter((k) => k.code === 'KeyZ' && k.superFirst);
  await until(() => zs().length > 0 || !state().capturing, 400);
  afterZ = zs()[0] ?? (state().r3 === 'Z' ? { taken: true, ...state() } : null);
}
// Then the Q: it ends the capture, Super let go.
const ended = await until(() => !state().capturing, 400);
return { started, captures, afterZ, superSeen: left.some(isSuper), ended, end: state() };
