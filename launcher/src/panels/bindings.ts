// The binding editor of the Controls view: the table of the 24 PS3 controls with a cell per
// device, the capture of a key, mouse button or controller button into a cell, the
// held-input test that lights the rows, the controller test (name and sticks), and the
// three layout buttons. Every change is saved at once to input.toml through the core, once
// the player's map has been read from it: a change made while the core is reading it (each
// time Controls opens) is shown at once and made again on top of the map that comes back,
// then saved; a read that fails drops it unsaved, and nothing can be changed until a read
// succeeds. Restore defaults waits for the map too.
//
// The window's input events are taken in the capture phase, and only while the Controls
// view is open: a capture consumes what it binds and leaves every other event, and every
// other view, alone. The editor works by keyboard as by mouse: Enter and Space on a cell
// start its capture, and every redraw gives the focus back to the cell it was on. A key
// the focused control acts on (Enter and Space on a button, any key in a list) is the
// control's, not a test press. The controller is read only while Controls is open, one step per
// display frame; its buttons are bound only during a capture the player started, and a
// button already held then counts only once released and pressed again.
import { storeFile } from '../spine/autosave';
import { confirmed, invoke } from '../spine/bridge';
import {
  CONTROLS,
  DEVICES,
  PAD_BUTTONS,
  PAD_PICK,
  bind,
  controlName,
  defaultBindings,
  heldControls,
  inputText,
  keyLabel,
  keyName,
  loadBindings,
  modernLayout,
  mouseName,
  movedText,
  swapTriggers,
  wheelName,
  CommandKeys,
  type Bindings,
  type Device,
} from './inputs';
import { byId, sayFailure, setText, shown, turnOff } from '../spine/dom';
import { errorText } from '../spine/failures';
import { t } from '../spine/i18n';
import { reveal } from '../spine/openers';
import type { InputMapView } from '../spine/records';
import { page } from '../spine/shell';

interface Capture {
  device: Device;
  control: string;
  padHeld: boolean[]; // the controller's buttons pressed when it began
}

// A change of the player's to a set: it makes it and says what it did (the message line's
// text, '' for none).
type Edit = (set: Bindings) => string;

// Where the player's map stands: never asked for (Controls not opened yet), being read,
// read (the table is the player's and each change is saved), or its last read failed.
type MapState = 'unread' | 'reading' | 'read' | 'failed';

const editor = {
  set: defaultBindings(),
  path: '', // input.toml's, once the core has named it
  exists: false,
  state: 'unread' as MapState,
  reads: 0, // the reads asked for: only the last one's answer counts
  queued: [] as Edit[], // the changes made while the map is being read, in order
  unqueued: defaultBindings(), // the set as it was before the first of them
  opened: false, // the Controls view has been shown: its table is drawn from then on
  capture: null as Capture | null,
  held: { keyboard: new Set<string>(), mouseButtons: new Set<string>(), controller: new Set<string>() } as Record<
    Device,
    Set<string>
  >,
  frame: null as number | null,
  swallowClick: false, // the click that follows a mouse button a capture took
  tookKey: '', // the key a capture took, until it is released: its release reaches nothing
};

const isOpen = () => page.view === 'controls';
// Keys pressed with Command are the window's, in every view.
const command = new CommandKeys();
const message = (text: string) => setText('controls-msg', text);
const failed = (e: unknown) => sayFailure('controls-msg', () => errorText(e));

// Whether the player can change a binding now: the map is read, or on its way.
const changeable = () => editor.state === 'read' || editor.state === 'reading';

// --- The table.

function cell(device: Device, control: string): HTMLTableCellElement {
  const td = document.createElement('td');
  const button = document.createElement('button');
  button.className = 'bind';
  button.dataset.device = device;
  const capturing = editor.capture?.device === device && editor.capture.control === control;
  const list = editor.set[device][control] ?? [];
  td.append(button);
  if (capturing) {
    button.classList.add('capturing');
    button.textContent = t(device === 'keyboard' ? 'controls.pressKey' : device === 'mouseButtons' ? 'controls.pressMouse' : 'controls.pressPad');
    if (device === 'controller') {
      const pick = document.createElement('select');
      pick.className = 'pad-pick';
      pick.setAttribute('aria-label', t('controls.pickPad'));
      pick.dataset.device = device;
      const none = new Option(t('controls.pickPad'), '');
      pick.append(none, ...PAD_PICK.map(([name, shown]) => new Option(shown, name)));
      pick.addEventListener('change', () => {
        if (pick.value) bindInput('controller', control, pick.value);
      });
      td.append(pick);
    }
  } else {
    button.textContent = list.length ? list.map((n) => inputText(device, n)).join(' / ') : '—';
    button.title = list.join(', ');
    if (list.length) {
      const unbind = document.createElement('button');
      unbind.className = 'unbind';
      unbind.dataset.device = device;
      unbind.textContent = '×';
      unbind.title = t('controls.unbind');
      unbind.disabled = !changeable();
      unbind.addEventListener('click', () =>
        change((set) => {
          set[device][control] = [];
          return '';
        }),
      );
      td.append(unbind);
    }
  }
  button.disabled = !changeable();
  button.addEventListener('click', () => {
    if (!capturing) startCapture(device, control);
  });
  return td;
}

// The part of a cell that has the focus (its control, device and class), or none.
interface CellFocus {
  ctl: string;
  device: string;
  part: string;
}
function focusedCell(body: HTMLElement): CellFocus | null {
  const el = document.activeElement;
  if (!(el instanceof HTMLElement) || !body.contains(el) || !el.dataset.device) return null;
  return { ctl: el.closest<HTMLElement>('tr')?.dataset.ctl ?? '', device: el.dataset.device, part: el.classList[0] ?? '' };
}

// The focus back where it was after a redraw: on the same part of the same cell, or on the
// cell's own button when that part is gone (the "×" of a list just emptied, the pick list
// of a capture that ended).
function refocus(body: HTMLElement, was: CellFocus | null): void {
  if (!was) return;
  const cell = `tr[data-ctl="${was.ctl}"] [data-device="${was.device}"]`;
  const again = body.querySelector<HTMLElement>(`${cell}.${was.part}`) ?? body.querySelector<HTMLElement>(`${cell}.bind`);
  again?.focus();
}

export function drawBindings(): void {
  const body = byId('controls-body');
  if (!body || !editor.opened) return;
  const focus = focusedCell(body);
  const rows = CONTROLS.map(({ id, act }) => {
    const tr = document.createElement('tr');
    tr.dataset.ctl = id;
    const head = document.createElement('th');
    head.scope = 'row';
    const name = document.createElement('span');
    name.className = 'ctl';
    name.textContent = controlName(id);
    head.append(name);
    if (act) {
      const what = document.createElement('span');
      what.className = 'act';
      what.textContent = t(act);
      head.append(what);
    }
    tr.append(head, ...DEVICES.map((d) => cell(d, id)));
    return tr;
  });
  body.replaceChildren(...rows);
  refocus(body, focus);
  showHeld();
}

// The file's path and, once the core has said there is none, the note that the game uses
// its own layout (not while nobody knows: before the first answer, or after a failed one).
function showFile(): void {
  setText('controls-path', editor.path);
  const note = byId('controls-default');
  if (note) shown(note, editor.path !== '' && !editor.exists);
}

// The buttons that change the set are off while nothing may change it; Restore defaults
// also while the map is being read (the file it sets aside is the one being read).
function showState(): void {
  for (const id of ['controls-triggers', 'controls-modern']) {
    const button = byId(id);
    if (button instanceof HTMLButtonElement) turnOff(button, !changeable());
  }
  const reset = byId('controls-reset');
  if (reset instanceof HTMLButtonElement) turnOff(reset, editor.state !== 'read');
}

function setState(state: MapState): void {
  editor.state = state;
  showState();
}

function showHeld(): void {
  const lit = heldControls(editor.set, editor.held);
  for (const row of document.querySelectorAll<HTMLElement>('#controls-body tr'))
    row.classList.toggle('held', lit.has(row.dataset.ctl ?? ''));
}

// --- Load, save, reset.

// Entering Controls: the file read, the table drawn, the controller polled. The changes
// made while the core reads are made again on the map it answers and then saved; a failed
// read drops them, unsaved, and leaves nothing to change until the next read succeeds.
// The engine watches the machine's controllers from the first listener of theirs on (in
// the window's process too), so the page listens from the first entry, not from the start.
export async function loadInputMap(): Promise<void> {
  const asked = ++editor.reads;
  if (editor.state === 'failed') message('');
  if (!editor.opened) window.addEventListener('gamepadconnected', startPolling);
  editor.opened = true;
  setState('reading');
  drawBindings();
  let view: InputMapView;
  try {
    view = await invoke<InputMapView>('get_input_map');
  } catch (e) {
    if (asked !== editor.reads) return;
    if (editor.queued.length) editor.set = editor.unqueued;
    editor.queued = [];
    editor.capture = null;
    setState('failed');
    sayFailure('controls-msg', () => t('controls.unread', { e: errorText(e) }));
    drawBindings();
    return;
  }
  if (asked !== editor.reads) return;
  editor.set = loadBindings(view.bindings);
  editor.path = view.path;
  editor.exists = view.exists;
  setState('read');
  const queued = editor.queued.splice(0);
  let text = '';
  for (const edit of queued) text = edit(editor.set);
  if (queued.length) message(text);
  showFile();
  drawBindings();
  startPolling();
  if (queued.length) void save();
}

// A change the player made: on the table at once, and saved, or kept for the map being read.
function change(edit: Edit): void {
  if (!changeable()) return;
  if (editor.state === 'reading') {
    if (!editor.queued.length) editor.unqueued = structuredClone(editor.set);
    editor.queued.push(edit);
  }
  editor.capture = null;
  const text = edit(editor.set);
  drawBindings();
  message(text);
  if (editor.state === 'read') void save();
}

// The whole set written over input.toml: only ever a set made from the map read from it.
async function save(): Promise<void> {
  if (editor.state !== 'read') return;
  try {
    editor.path = await storeFile('input.toml', invoke<string>('save_input_map', { bindings: editor.set }));
    editor.exists = true;
    showFile();
  } catch (e) {
    failed(e);
  }
}

// Asked first: every binding the player made goes (Enter answers no).
async function reset(): Promise<void> {
  if (editor.state !== 'read') return;
  const asked = { title: t('controls.reset'), kind: 'warning', okLabel: t('controls.reset'), destructive: true } as const;
  if (!(await confirmed(t('controls.resetAsk'), asked, 'controls-msg')) || editor.state !== 'read') return;
  try {
    await storeFile('input.toml', invoke('reset_input_map'));
  } catch (e) {
    failed(e);
    return;
  }
  editor.exists = false;
  editor.set = defaultBindings();
  editor.capture = null;
  message(t('controls.resetDone'));
  showFile();
  drawBindings();
}

// --- Capture.

function startCapture(device: Device, control: string): void {
  if (!changeable()) return;
  editor.capture = { device, control, padHeld: padButtons() };
  message(t(device === 'mouseButtons' ? 'controls.captureMouseHint' : 'controls.captureHint'));
  drawBindings();
}

// Leaving Controls (or Escape, or a click elsewhere) ends a capture.
export function endCapture(): void {
  if (!editor.capture) return;
  editor.capture = null;
  drawBindings();
}

function bindInput(device: Device, control: string, input: string): void {
  change((set) => movedText(device, input, bind(set, device, control, input)));
}

const consume = (e: Event) => {
  e.preventDefault();
  e.stopImmediatePropagation();
};

// Whether the focus or the focused control acts on this key, which then is no test
// press: Tab and Shift+Tab (they move the focus), every key in a field or a list, Enter
// and Space on a button (a cell, "×", the layout buttons).
function forFocused(e: KeyboardEvent): boolean {
  if (e.code === 'Tab') return true;
  const el = document.activeElement;
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement ||
    (el instanceof HTMLElement && el.isContentEditable))
    return true;
  return el instanceof HTMLButtonElement && ['Enter', 'NumpadEnter', 'Space'].includes(e.code);
}

const inSection = (target: EventTarget | null) =>
  target instanceof Element && target.closest('#controls-test') !== null;

function onKeyDown(e: KeyboardEvent): void {
  if (command.pressed(e) || !isOpen()) return;
  const capture = editor.capture;
  if (capture && e.code === 'Escape') {
    take(e);
    message('');
    endCapture();
    return;
  }
  // A key capture takes every key; during a mouse or controller capture the keys move the
  // focus and choose in the pick list as they do anywhere, and test nothing. Tab leaves a
  // mouse capture, which a keyboard cannot answer, and ends it.
  if (capture?.device === 'mouseButtons' && e.code === 'Tab') {
    message('');
    endCapture();
    return;
  }
  if (capture?.device === 'keyboard') {
    take(e);
    const name = keyName(e.code);
    if (name) bindInput('keyboard', capture.control, name);
    else message(t('controls.notBindable', { key: keyLabel(e.code) }));
    return;
  }
  const name = keyName(e.code);
  // Shift held for Shift+Tab moves the focus back: it tests nothing while it does.
  if (e.code === 'Tab' && (editor.held.keyboard.delete('Shift') || editor.held.keyboard.delete('RightShift'))) showHeld();
  if (capture || !name || forFocused(e)) return;
  if (['Space', 'Enter', 'ArrowUp', 'ArrowDown'].includes(e.code)) e.preventDefault();
  if (!editor.held.keyboard.has(name)) {
    editor.held.keyboard.add(name);
    showHeld();
  }
}

// A key a capture takes: neither the page nor the control under the focus sees it, its
// release included.
function take(e: KeyboardEvent): void {
  consume(e);
  editor.tookKey = e.code;
}

function onKeyUp(e: KeyboardEvent): void {
  command.released(e);
  if (editor.tookKey === e.code) {
    editor.tookKey = '';
    consume(e);
  }
  const name = keyName(e.code);
  if (name && editor.held.keyboard.delete(name)) showHeld();
}

function onMouseDown(e: MouseEvent): void {
  editor.swallowClick = false;
  if (!isOpen()) return;
  const capture = editor.capture;
  if (capture?.device === 'mouseButtons') {
    consume(e);
    editor.swallowClick = true;
    const name = mouseName(e.button);
    if (name) bindInput('mouseButtons', capture.control, name);
    return;
  }
  const name = mouseName(e.button);
  if (name && inSection(e.target) && !editor.held.mouseButtons.has(name)) {
    editor.held.mouseButtons.add(name);
    showHeld();
  }
}

function onMouseUp(e: MouseEvent): void {
  if (editor.swallowClick) consume(e);
  const name = mouseName(e.button);
  if (name && editor.held.mouseButtons.delete(name)) showHeld();
}

// The click (or, for another button, the auxclick) that ends a press a capture took is
// the capture's too: it reaches nothing under the pointer.
function swallowed(e: MouseEvent): boolean {
  if (!editor.swallowClick) return false;
  editor.swallowClick = false;
  consume(e);
  return true;
}

function onClick(e: MouseEvent): void {
  if (swallowed(e)) return;
  const capture = editor.capture;
  if (!isOpen() || !capture || capture.device === 'mouseButtons') return;
  const target = e.target instanceof Element ? e.target : null;
  if (target?.closest('button.bind, select.pad-pick, button.unbind')) return;
  message('');
  endCapture();
}

function onWheel(e: WheelEvent): void {
  if (!isOpen() || editor.capture?.device !== 'mouseButtons') return;
  const name = wheelName(e.deltaY);
  if (!name) return;
  consume(e);
  bindInput('mouseButtons', editor.capture.control, name);
}

function onContextMenu(e: MouseEvent): void {
  if (isOpen() && (editor.capture?.device === 'mouseButtons' || inSection(e.target))) e.preventDefault();
}

function onBlur(): void {
  command.lost();
  editor.held.keyboard.clear();
  editor.held.mouseButtons.clear();
  showHeld();
}

// --- The controller.

function firstPad(): Gamepad | null {
  if (typeof navigator.getGamepads !== 'function') return null;
  for (const pad of navigator.getGamepads()) if (pad && pad.connected) return pad;
  return null;
}

function padButtons(pad: Gamepad | null = firstPad()): boolean[] {
  return pad ? pad.buttons.map((b) => b.pressed || b.value > 0.5) : [];
}

function placeDot(id: string, x: number | undefined, y: number | undefined): void {
  const dot = byId(id);
  if (!dot) return;
  dot.style.left = `${50 + 42 * (x ?? 0)}%`;
  dot.style.top = `${50 + 42 * (y ?? 0)}%`;
}

function pollStep(): void {
  const pad = firstPad();
  if (pad) setText('pad-name', t('controls.connected', { name: pad.id }));
  else setText('pad-name', t(typeof navigator.getGamepads === 'function' ? 'controls.noPad' : 'controls.noApi'));
  placeDot('stick-l', pad?.axes[0], pad?.axes[1]);
  placeDot('stick-r', pad?.axes[2], pad?.axes[3]);
  const pressed = padButtons(pad);

  const capture = editor.capture;
  if (capture?.device === 'controller') {
    const index = pressed.findIndex((p, i) => p && !capture.padHeld[i] && PAD_BUTTONS[i] !== undefined);
    if (index >= 0) bindInput('controller', capture.control, PAD_BUTTONS[index]);
    else capture.padHeld = capture.padHeld.map((was, i) => was && pressed[i] === true);
  }

  const now = new Set(pressed.flatMap((p, i) => (p && PAD_BUTTONS[i] ? [PAD_BUTTONS[i]] : [])));
  const before = editor.held.controller;
  if (now.size !== before.size || [...now].some((n) => !before.has(n))) {
    editor.held.controller = now;
    showHeld();
  }
}

function frame(): void {
  editor.frame = null;
  if (!isOpen()) return;
  pollStep();
  editor.frame = requestAnimationFrame(frame);
}

function startPolling(): void {
  if (isOpen() && editor.frame === null) editor.frame = requestAnimationFrame(frame);
}

// --- Set-up.

export function setUpBindings(): void {
  const opts = { capture: true };
  window.addEventListener('keydown', onKeyDown, opts);
  window.addEventListener('keyup', onKeyUp, opts);
  window.addEventListener('mousedown', onMouseDown, opts);
  window.addEventListener('mouseup', onMouseUp, opts);
  window.addEventListener('click', onClick, opts);
  window.addEventListener('auxclick', swallowed, opts);
  window.addEventListener('wheel', onWheel, { capture: true, passive: false });
  window.addEventListener('contextmenu', onContextMenu, opts);
  window.addEventListener('blur', onBlur);

  byId('controls-reset')?.addEventListener('click', () => void reset());
  // A layout's message shows at once and a failed save's error text replaces it.
  byId('controls-triggers')?.addEventListener('click', () => change((set) => t(swapTriggers(set))));
  byId('controls-modern')?.addEventListener('click', () =>
    change((set) => {
      modernLayout(set);
      return t('controls.modernOn');
    }),
  );
  byId('controls-open')?.addEventListener('click', () => {
    if (editor.path) void reveal(editor.path, 'controls-msg');
  });
  showFile();
  showState();
}

