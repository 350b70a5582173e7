// The controls table of the binding editor and its rules, without the DOM: the game's 24
// PS3 controls, the default bindings, the names input.toml uses for keys, mouse buttons
// and controller buttons (turned from what the window reports), their display texts, and
// the changes the editor makes to a binding set. The page's tests import it directly.
import { t } from '../spine/i18n';

export type Device = 'keyboard' | 'mouseButtons' | 'controller';
export const DEVICES: readonly Device[] = ['keyboard', 'mouseButtons', 'controller'];

// Device -> control id -> input names; what get_input_map answers and save_input_map takes.
export type Bindings = Record<Device, Record<string, string[]>>;

export interface Control {
  id: string;
  label?: string; // the button controls: shown as it is
  act?: string; // the key of the action shown under it
}

// The rows of the table, in order.
export const CONTROLS: readonly Control[] = [
  { id: 'r1', label: 'R1', act: 'act.fire' },
  { id: 'l1', label: 'L1', act: 'act.altFire' },
  { id: 'l2', label: 'L2', act: 'act.crouch' },
  { id: 'r2', label: 'R2', act: 'act.weapon' },
  { id: 'cross', label: '✕', act: 'act.jump' },
  { id: 'circle', label: '○', act: 'act.grenade' },
  { id: 'square', label: '□', act: 'act.reload' },
  { id: 'triangle', label: '△', act: 'act.action' },
  { id: 'l3', label: 'L3', act: 'act.voice' },
  { id: 'r3', label: 'R3', act: 'act.zoom' },
  { id: 'start', label: 'START', act: 'act.pause' },
  { id: 'select', label: 'SELECT', act: 'act.journal' },
  { id: 'up', act: 'act.nextGrenade' },
  { id: 'down', act: 'act.prevGrenade' },
  { id: 'left', act: 'act.partner' },
  { id: 'right', act: 'act.spotlight' },
  { id: 'ls_up', act: 'act.move' },
  { id: 'ls_down' },
  { id: 'ls_left' },
  { id: 'ls_right' },
  { id: 'rs_up', act: 'act.look' },
  { id: 'rs_down' },
  { id: 'rs_left' },
  { id: 'rs_right' },
];

const arrows: Readonly<Record<string, string>> = { up: '↑', down: '↓', left: '←', right: '→' };
const controlsById: ReadonlyMap<string, Control> = new Map(CONTROLS.map((c) => [c.id, c]));

// "R1", "✕", or "D-pad ↑", "Left stick ←" in the page language.
export function controlName(id: string): string {
  const row = controlsById.get(id);
  if (row?.label) return row.label;
  const stick = /^(ls|rs)_(up|down|left|right)$/.exec(id);
  if (stick) return `${t(`controls.${stick[1]}`)} ${arrows[stick[2]]}`;
  if (arrows[id]) return `${t('controls.dpad')} ${arrows[id]}`;
  return id;
}

// The game's built-in layout, control by control: keyboard, mouse, controller.
const defaultRows: Readonly<Record<string, [string[], string[], string[]]>> = {
  cross: [['Space'], [], ['a']],
  circle: [['C', 'Control', 'Backspace'], [], ['b']],
  square: [['R', 'E'], ['Button5'], ['x']],
  triangle: [['Q'], ['WheelUp', 'WheelDown'], ['y']],
  l1: [['Z'], ['Right'], ['leftshoulder']],
  r1: [['X'], ['Left'], ['rightshoulder']],
  l2: [['G'], ['Button4'], ['lefttrigger']],
  r2: [['1'], ['Middle'], ['righttrigger']],
  l3: [['Shift'], [], ['leftstick']],
  r3: [['V'], [], ['rightstick']],
  start: [['Return', 'KeypadEnter', 'Escape', 'P'], [], ['start']],
  select: [['Tab', 'M'], [], ['back']],
  up: [['Up'], [], ['dpup']],
  down: [['Down'], [], ['dpdown']],
  left: [['Left'], [], ['dpleft']],
  right: [['Right'], [], ['dpright']],
  ls_up: [['W'], [], []],
  ls_down: [['S'], [], []],
  ls_left: [['A'], [], []],
  ls_right: [['D'], [], []],
  rs_up: [['I'], [], []],
  rs_down: [['K'], [], []],
  rs_left: [['J'], [], []],
  rs_right: [['L'], [], []],
};

// The defaults with every control on every device (an empty list where they have nothing).
export function defaultBindings(): Bindings {
  const set: Bindings = { keyboard: {}, mouseButtons: {}, controller: {} };
  for (const { id } of CONTROLS) DEVICES.forEach((d, i) => (set[d][id] = [...(defaultRows[id]?.[i] ?? [])]));
  return set;
}

// --- Names of inputs.

const keyTable: Readonly<Record<string, string>> = {
  Space: 'Space', Enter: 'Return', Tab: 'Tab', Backspace: 'Backspace', Delete: 'ForwardDelete', ArrowUp: 'Up',
  ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right', Home: 'Home', End: 'End', PageUp: 'PageUp',
  PageDown: 'PageDown', Insert: 'Help', Help: 'Help', Minus: 'Minus', Equal: 'Equal', BracketLeft: 'LeftBracket',
  BracketRight: 'RightBracket', Backslash: 'Backslash', Semicolon: 'Semicolon', Quote: 'Quote', Comma: 'Comma',
  Period: 'Period', Slash: 'Slash', Backquote: 'Grave', IntlBackslash: 'Section', NumpadEnter: 'KeypadEnter',
  NumpadAdd: 'KeypadPlus', NumpadSubtract: 'KeypadMinus', NumpadMultiply: 'KeypadMultiply',
  NumpadDivide: 'KeypadDivide', NumpadDecimal: 'KeypadDecimal', NumpadEqual: 'KeypadEquals', NumLock: 'KeypadClear',
  ShiftLeft: 'Shift', ShiftRight: 'RightShift', ControlLeft: 'Control', ControlRight: 'RightControl',
  AltLeft: 'Option', AltRight: 'RightOption',
};

// The bindings file's name of a physical key code (KeyA, ArrowUp, ...); null when the key
// cannot be bound (Escape, Caps Lock, the Command keys, anything unknown).
export function keyName(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([0-9]{1,2})$/.exec(code);
  if (m) return Number(m[1]) >= 1 && Number(m[1]) <= 20 ? code : null;
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return `Keypad${m[1]}`;
  return Object.prototype.hasOwnProperty.call(keyTable, code) ? keyTable[code] : null;
}

// A key that cannot be bound, as players read its name on the key: "CapsLock" is
// "Caps Lock", the Super keys are "Super", and a code of several words gets its blanks.
const keyLabels: Readonly<Record<string, string>> = {
  MetaLeft: 'Super', MetaRight: 'Super', OSLeft: 'Super', OSRight: 'Super', Escape: 'Esc', ContextMenu: 'Menu',
};
export function keyLabel(code: string): string {
  if (Object.prototype.hasOwnProperty.call(keyLabels, code)) return keyLabels[code];
  return code.replace(/([a-z0-9])([A-Z])/g, '$1 $2');
}

interface KeyEvent {
  metaKey: boolean;
  key: string;
  code: string;
}

// The Command key itself (on Linux the Super key, which the window reports as Meta or OS).
const commandKey = (e: KeyEvent) => /^(Meta|OS|Super|Hyper)$/.test(e.key) || /^(Meta|OS)(Left|Right)$/.test(e.code);

// Whether the keys pressed come with Command. The window does not always say so:
// WebKitGTK reports neither metaKey nor a modifier state while Super is held, only
// Super's own press and release, so those are followed (each Command key apart; a window
// that loses the focus misses the release, so `lost` lets go of them).
export class CommandKeys {
  private held = new Set<string>();

  // A key pressed: true when it comes with Command (or is a Command key).
  pressed(e: KeyEvent): boolean {
    if (commandKey(e)) this.held.add(e.code || e.key);
    return e.metaKey || this.held.size > 0;
  }

  released(e: KeyEvent): void {
    if (commandKey(e)) this.held.delete(e.code || e.key);
  }

  lost(): void {
    this.held.clear();
  }
}

const mouseNames = ['Left', 'Middle', 'Right', 'Button4', 'Button5'];

// The name of the window's mouse button number; null for one without a name.
export function mouseName(button: number): string | null {
  return mouseNames[button] ?? null;
}

// A wheel movement: scrolling up (a negative vertical delta) or down; null without one.
export function wheelName(deltaY: number): string | null {
  return deltaY < 0 ? 'WheelUp' : deltaY > 0 ? 'WheelDown' : null;
}

// Controller buttons by their standard gamepad index.
export const PAD_BUTTONS: readonly string[] = [
  'a', 'b', 'x', 'y', 'leftshoulder', 'rightshoulder', 'lefttrigger', 'righttrigger', 'back', 'start', 'leftstick',
  'rightstick', 'dpup', 'dpdown', 'dpleft', 'dpright', 'guide', 'touchpad',
];

// The controller pick list, in order, with what each is shown as.
export const PAD_PICK: readonly (readonly [string, string])[] = [
  ['a', '✕ / A'], ['b', '○ / B'], ['x', '□ / X'], ['y', '△ / Y'], ['leftshoulder', 'L1 / LB'],
  ['rightshoulder', 'R1 / RB'], ['lefttrigger', 'L2 / LT'], ['righttrigger', 'R2 / RT'], ['leftstick', 'L3 / LS'],
  ['rightstick', 'R3 / RS'], ['back', 'Create, Share / View'], ['start', 'Options / Menu'], ['guide', 'PS / Xbox'],
  ['touchpad', 'Touchpad'], ['misc1', 'Mic / Share (Xbox)'], ['dpup', 'D-pad ↑'], ['dpdown', 'D-pad ↓'],
  ['dpleft', 'D-pad ←'], ['dpright', 'D-pad →'], ['paddle1', 'Paddle 1'], ['paddle2', 'Paddle 2'],
  ['paddle3', 'Paddle 3'], ['paddle4', 'Paddle 4'],
];

const padShown: ReadonlyMap<string, string> = new Map(PAD_PICK);

const keyShown: Readonly<Record<string, string>> = { Up: '↑', Down: '↓', Left: '←', Right: '→', Escape: 'Esc' };

// The page's words for a name of the file (controls.key.Space, controls.mouse.Left), or
// the name itself where the page has none.
function wordsFor(family: string, name: string): string {
  const key = `controls.${family}.${name}`;
  const text = t(key);
  return text === key ? name : text;
}

// How an input is shown in its cell and in the messages.
export function inputText(device: Device, name: string): string {
  if (device === 'keyboard') return keyShown[name] ?? wordsFor('key', name);
  if (device === 'mouseButtons') return wordsFor('mouse', name);
  return padShown.get(name) ?? name;
}

// Every spelling the editor knows for a device, by its lower-case form. Each device has
// its own list: "a" is the key A on the keyboard and the ✕ / A button on a controller.
const canonicalNames = ((): Record<Device, Map<string, string>> => {
  const lists: Record<Device, string[]> = {
    keyboard: [...Object.values(defaultRows).flatMap((row) => row[0]), 'Escape'],
    mouseButtons: [...mouseNames, 'Button6', 'Button7', 'Button8', 'WheelUp', 'WheelDown'],
    controller: [...Object.values(defaultRows).flatMap((row) => row[2]), ...PAD_PICK.map(([n]) => n)],
  };
  const maps = {} as Record<Device, Map<string, string>>;
  for (const d of DEVICES) maps[d] = new Map(lists[d].map((n) => [n.toLowerCase(), n]));
  return maps;
})();

// A name read from the file in the editor's spelling ("space" gives "Space", a
// controller's "LEFTSHOULDER" "leftshoulder"); other names are kept as written.
export function canonical(device: Device, name: string): string {
  return canonicalNames[device].get(name.toLowerCase()) ?? name;
}

// The set the editor shows for the file's bindings: the defaults, every list the file
// gives replacing the default one, names in their canonical spelling.
export function loadBindings(file: Partial<Bindings> | null | undefined): Bindings {
  const set = defaultBindings();
  for (const d of DEVICES) {
    const map = file?.[d];
    if (!map || typeof map !== 'object') continue;
    for (const [id, list] of Object.entries(map)) if (Array.isArray(list)) set[d][id] = list.map((n) => canonical(d, String(n)));
  }
  return set;
}

// --- Changes.

// Binds `input` to `control` on `device`: the input leaves every other control of that
// device and becomes the control's only input. Answers the names of the controls it left.
export function bind(set: Bindings, device: Device, control: string, input: string): string[] {
  const from: string[] = [];
  for (const [id, list] of Object.entries(set[device])) {
    if (id === control || !list.includes(input)) continue;
    set[device][id] = list.filter((n) => n !== input);
    from.push(controlName(id));
  }
  set[device][control] = [input];
  return from;
}

// The message after a bind: where the input came from, or nothing.
export function movedText(device: Device, input: string, from: string[]): string {
  return from.length ? t('controls.moved', { input: inputText(device, input), from: from.join(', ') }) : '';
}

// "Fire with R2": the controller's L1 and L2, and R1 and R2, trade their lists. Answers
// the key of the message, by what R1 holds now.
export function swapTriggers(set: Bindings): string {
  const pad = set.controller;
  [pad.l1, pad.l2] = [pad.l2 ?? [], pad.l1 ?? []];
  [pad.r1, pad.r2] = [pad.r2 ?? [], pad.r1 ?? []];
  if (pad.r1.includes('righttrigger')) return 'controls.triggersOn';
  if (pad.r1.includes('rightshoulder')) return 'controls.triggersOff';
  return 'controls.triggersSwapped';
}

const modernMoved = ['righttrigger', 'lefttrigger', 'leftshoulder', 'rightshoulder', 'leftstick', 'y', 'rightstick'];
const modern: Readonly<Record<string, string[]>> = {
  r1: ['righttrigger'], r3: ['lefttrigger'], l1: ['leftshoulder'], r2: ['rightshoulder'], l2: ['leftstick'],
  triangle: ['y', 'rightstick'], l3: [],
};

// The modern controller layout: the moved inputs leave every control, then take their new
// places; the other controls keep what is left of theirs.
export function modernLayout(set: Bindings): void {
  const pad = set.controller;
  for (const id of Object.keys(pad)) pad[id] = pad[id].filter((n) => !modernMoved.includes(n));
  for (const [id, list] of Object.entries(modern)) pad[id] = [...list];
}

// The controls that a held input drives, on any device.
export function heldControls(set: Bindings, held: Record<Device, ReadonlySet<string>>): Set<string> {
  const out = new Set<string>();
  for (const d of DEVICES) {
    if (!held[d].size) continue;
    for (const [id, list] of Object.entries(set[d])) if (list.some((n) => held[d].has(n))) out.add(id);
  }
  return out;
}
