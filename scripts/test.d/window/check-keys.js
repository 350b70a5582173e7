// Every view by keyboard alone, with real keys in the Portuguese page: window.sh sends the
// keys this check names (pump_keys in window.sh: a file keys-N holds xdotool key names for
// the launcher's window, "@TITLE: KEYS" for the question of that title, or "shot:NAME"
// for a screenshot; window.sh answers with keys-N.sent). Tab reaches every control of
// every view and tab, the focus never falling to the page; in Controls, Enter and Space
// start a capture on the focused cell (the capture's screenshot taken), the key after it
// is bound, Enter on "×" and on the layout buttons acts, the focus staying on the control
// each time. A question whose yes removes something answers no to Enter (Clear of a
// folder the player named, a save's Delete) and the focus stays on the button pressed;
// chosen on purpose (its button names the act, Apagar, chosen by its letter with Alt) the
// save goes, and the card now in its place takes the focus. Restore defaults in Controls
// asks first, and Enter keeps the bindings. Tab moves the focus and lights no test row;
// W, A, S and D on a focused cell light theirs.
let n = 0;
// Has window.sh send `keys` and waits until it says they went.
const send = async (keys) => {
  n++;
  await b.invoke('selftest_mark', { name: `keys-${n}`, text: keys });
  return until(() => b.invoke('selftest_mark', { name: `keys-${n}.sent` }), 2400);
};
// The focused element as this check names it: a cell's part, an id, or the body.
const focus = () => {
  const e = document.activeElement;
  if (!e || e === document.body) return 'body';
  if (e.dataset?.device) return `${e.closest('tr')?.dataset.ctl}/${e.dataset.device}/${e.classList[0]}`;
  return e.id ? `#${e.id}` : `${e.tagName.toLowerCase()}.${e.className}`;
};
const open = (view, tab) => {
  document.querySelector(`button.nav[data-view="${view}"]`).click();
  if (tab) document.querySelector(`button.tab[data-tab="${tab}"]`).click();
};
const text = (id) => document.getElementById(id)?.textContent ?? null;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

check('started', await until(() => (document.getElementById('app-version')?.textContent ?? '') !== ''));

// 1. Tab through each view and tab from its top: every control shown and on is reached,
// in order, and the focus never falls to the page.
const seen = [];
document.addEventListener('focusin', (e) => seen.push(e.target));
const places = [['home'], ['graphics'], ['performance'], ['game'], ['controls'],
  ...['install', 'updates', 'log', 'diagnostics', 'env'].map((tab) => ['advanced', tab])];
const reachable = (section) => [...section.querySelectorAll('button, input, select, textarea, a[href]')]
  .filter((c) => c.tabIndex >= 0 && !c.disabled && c.getClientRects().length > 0 && getComputedStyle(c).visibility !== 'hidden');
for (const [view, tab] of places) {
  open(view, tab);
  const section = document.getElementById(`view-${view}`);
  // Once the view is drawn whole (its lists are drawn a slice at a time): the same
  // controls twice, 300 ms apart.
  let controls = [];
  await until(async () => {
    const before = controls.length;
    await pause(300);
    controls = reachable(section);
    return controls.length === before;
  }, 40);
  section.tabIndex = -1;
  section.focus();
  seen.length = 0;
  await send(Array(controls.length).fill('Tab').join(' '));
  await until(() => seen.length >= controls.length, 200);
  section.removeAttribute('tabindex');
  const missed = controls.filter((c) => !seen.includes(c)).map((c) => c.id || c.outerHTML.slice(0, 80));
  check(`Tab reaches every control of ${view}${tab ? `:${tab}` : ''}`,
    missed.length === 0 && document.activeElement === controls.at(-1),
    { missed, controls: controls.length, reached: seen.length, at: focus() });
}

// 2. The Controls view.
open('controls');
await until(() => document.querySelector('#controls-body tr[data-ctl="cross"] button.bind'));
const cell = (ctl, device = 'keyboard') => document.querySelector(`#controls-body tr[data-ctl="${ctl}"] [data-device="${device}"].bind`);
const capturing = (ctl) => !!cell(ctl)?.classList.contains('capturing');
for (const [start, key, name] of [['Return', 'q', 'Q'], ['space', 'e', 'E']]) {
  cell('cross').focus();
  await send(start);
  const began = await until(() => capturing('cross'), 200);
  check(`${start} on a focused cell starts its capture, the focus kept`, began && focus() === 'cross/keyboard/bind',
    { began, focus: focus(), message: text('controls-msg') });
  if (start === 'Return') await send('shot:controls-capture-pt-BR');
  await send(key);
  const bound = await until(() => cell('cross')?.textContent === name, 200);
  check(`the key after ${start} is bound and the focus stays on the cell`, bound && !capturing('cross') && focus() === 'cross/keyboard/bind',
    { cell: cell('cross')?.textContent, focus: focus() });
}
cell('r3').parentElement.querySelector('button.unbind').focus();
await send('Return');
const unbound = await until(() => cell('r3')?.textContent === '—', 200);
check('Enter on "×" empties the cell, its button taking the focus', unbound && focus() === 'r3/keyboard/bind', { cell: cell('r3')?.textContent, focus: focus() });
for (const [id, key] of [['controls-triggers', 'Return'], ['controls-modern', 'space']]) {
  const before = text('controls-msg');
  document.getElementById(id).focus();
  await send(key);
  const acted = await until(() => text('controls-msg') !== before && text('controls-msg') !== '', 200);
  check(`${key} on #${id} acts, the focus kept`, acted && focus() === `#${id}`, { message: text('controls-msg'), focus: focus() });
}
// A key on a focused cell that the cell does not act on still tests: W, A, S and D light
// the left stick's rows alike. Tab (Select's) moves the focus and lights nothing.
const lit = (ctl) => !!document.querySelector(`#controls-body tr[data-ctl="${ctl}"]`)?.classList.contains('held');
for (const [key, ctl] of [['w', 'ls_up'], ['a', 'ls_left'], ['s', 'ls_down'], ['d', 'ls_right']]) {
  cell('cross').focus();
  await send(`keydown ${key}`);
  const on = await until(() => lit(ctl), 200);
  await send(`keyup ${key}`);
  const off = await until(() => !lit(ctl), 200);
  check(`${key.toUpperCase()} on a focused cell lights its row while held`, on && off && !capturing('cross') && focus() === 'cross/keyboard/bind',
    { held: [...document.querySelectorAll('#controls-body tr.held')].map((r) => r.dataset.ctl), focus: focus() });
}
const heldRows = [];
const watch = new MutationObserver(() => heldRows.push(...[...document.querySelectorAll('#controls-body tr.held')].map((r) => r.dataset.ctl)));
watch.observe(document.getElementById('controls-body'), { attributes: true, subtree: true, attributeFilter: ['class'] });
cell('cross').focus();
await send('Tab');
await pause(200);
check('Tab on a focused cell moves the focus and lights nothing', heldRows.length === 0 && focus() !== 'cross/keyboard/bind',
  { lit: [...heldRows], focus: focus() });
watch.disconnect();
// Shift alone is L3's and lights it; with Tab it moves the focus back, and nothing is lit.
cell('cross').focus();
await send('keydown shift');
await send('keydown Tab');
await pause(200);
const litThen = [...document.querySelectorAll('#controls-body tr.held')].map((r) => r.dataset.ctl);
await send('keyup Tab');
await send('keyup shift');
check('Shift+Tab on a focused cell moves the focus back and leaves nothing lit', litThen.length === 0 && focus() !== 'cross/keyboard/bind',
  { lit: litThen, focus: focus() });

// Restore defaults asks first, Cancel its default: Enter on the question keeps every
// binding (cross holds E, bound above) and the file.
const inputFile = text('controls-path');
const reset = document.getElementById('controls-reset');
reset.focus();
await send('Return');
await send('@Restaurar padrões: shot:question-reset-pt-BR Return');
await pause(500);
const keptFile = !!inputFile && await b.invoke('selftest_exists', { path: inputFile });
check('Enter on Restore defaults\' question keeps the bindings and the file', cell('cross')?.textContent === 'E' && keptFile,
  { cell: cell('cross')?.textContent, file: inputFile, kept: keptFile, message: text('controls-msg') });
await until(() => document.hasFocus() && focus() === '#controls-reset', 200);
check('after the question the focus is on Restore defaults again', focus() === '#controls-reset', { focus: focus() });

// 3. Clear of a folder the player named: Enter on its question answers no.
open('performance');
const clear = document.getElementById('sc-clear');
await until(() => !clear.disabled, 200);
clear.focus();
await send('Return');
await send('@Shaders: Return');
await pause(500);
const kept = await b.invoke('selftest_exists', { path: '@CACHE@/shader.bin' });
check('Enter on Clear\'s question answers no: the folder is kept', kept, { info: text('sc-info') });
await until(() => document.hasFocus() && focus() === '#sc-clear', 200);
check('after the question the focus is on Clear again', focus() === '#sc-clear', { focus: focus(), hasFocus: document.hasFocus() });

// 4. A save's Delete: Enter on the question keeps it, the focus on Delete; Alt and its
// letter deletes it, the card now in its place taking the focus.
open('game');
const cards = () => [...document.querySelectorAll('#saves-port .slot')];
await until(() => cards().length === 3, 400);
const del = (card) => card?.querySelector('button.danger-link');
const firstSlot = cards()[0]?.dataset.slot;
del(cards()[0]).focus();
await send('Return');
await send('@Apagar: shot:question-delete-pt-BR Return');
await pause(500);
await until(() => document.hasFocus() && focus() !== 'body', 200);
check('Enter on Delete\'s question keeps the save, the focus on Delete', cards().length === 3 && document.activeElement === del(cards()[0]),
  { cards: cards().length, focus: focus() });
await send('Return');
await send('@Apagar: alt+a');
const gone = await until(() => cards().length === 2, 400);
await until(() => focus() !== 'body', 200);
check('Delete chosen with its letter deletes, and the next card\'s Delete takes the focus',
  gone && cards()[0]?.dataset.slot !== firstSlot && document.activeElement === del(cards()[0]),
  { cards: cards().map((c) => c.dataset.slot), focus: focus(), message: text('saves-msg') });
return checks;
