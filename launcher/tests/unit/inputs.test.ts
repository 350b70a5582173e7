// The binding editor's rules without the page: the controls table and its names, what the
// window reports turned into the bindings file's names, the file's bindings over the
// defaults, and the changes (a bind that moves an input, the trigger swap, the modern
// layout).
import assert from 'node:assert/strict';
import test from 'node:test';
import {
  CONTROLS,
  DEVICES,
  bind,
  canonical,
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
} from '../../src/panels/inputs';
import { setLanguage, t } from '../../src/spine/i18n';
import type { InputMapView } from '../../src/spine/records';
import { coreRecord } from '../records';

test('key codes become the file\'s key names; the rest cannot be bound', () => {
  const cases: [string, string | null][] = [
    ['KeyA', 'A'], ['KeyZ', 'Z'], ['Digit0', '0'], ['Digit9', '9'], ['F1', 'F1'], ['F13', 'F13'], ['F20', 'F20'],
    ['F21', null], ['F0', null], ['Numpad7', 'Keypad7'], ['NumpadEnter', 'KeypadEnter'], ['NumpadEqual', 'KeypadEquals'],
    ['NumLock', 'KeypadClear'], ['Enter', 'Return'], ['Space', 'Space'], ['Delete', 'ForwardDelete'], ['Insert', 'Help'],
    ['Backquote', 'Grave'], ['IntlBackslash', 'Section'], ['BracketLeft', 'LeftBracket'], ['ArrowUp', 'Up'],
    ['ShiftLeft', 'Shift'], ['ShiftRight', 'RightShift'], ['ControlRight', 'RightControl'], ['AltLeft', 'Option'],
    ['AltRight', 'RightOption'], ['Escape', null], ['CapsLock', null], ['MetaLeft', null], ['OSRight', null],
    ['KeyAB', null], ['Keya', null], ['', null], ['toString', null], ['Unidentified', null],
  ];
  for (const [code, want] of cases) assert.equal(keyName(code), want, code);
});

test('a key that cannot be bound is named as players read it on the key', () => {
  const cases: [string, string][] = [
    ['CapsLock', 'Caps Lock'], ['PrintScreen', 'Print Screen'], ['ScrollLock', 'Scroll Lock'], ['MetaLeft', 'Super'],
    ['OSRight', 'Super'], ['Escape', 'Esc'], ['ContextMenu', 'Menu'], ['F21', 'F21'], ['Pause', 'Pause'],
    ['NumpadParenLeft', 'Numpad Paren Left'], ['Lang1', 'Lang1'], ['toString', 'to String'],
  ];
  for (const [code, want] of cases) assert.equal(keyLabel(code), want, code);
});

test('the Command key, on Linux the Super key, however the window reports it', () => {
  const key = (over: Partial<{ metaKey: boolean; key: string; code: string }>) => ({ metaKey: false, key: 'q', code: 'KeyQ', ...over });
  assert.equal(new CommandKeys().pressed(key({})), false);
  assert.equal(new CommandKeys().pressed(key({ key: 'Shift', code: 'ShiftLeft' })), false);
  for (const over of [{ metaKey: true }, { key: 'Meta', code: 'MetaLeft' }, { key: 'OS', code: 'OSLeft' }, { key: 'Super', code: '' },
    { key: 'Unidentified', code: 'MetaRight' }])
    assert.equal(new CommandKeys().pressed(key(over)), true, JSON.stringify(over));
});

test('a key pressed while Super is held comes with Command, as WebKitGTK reports neither metaKey nor the state', () => {
  const key = (code: string, k = code) => ({ metaKey: false, key: k, code });
  const [superL, superR, z] = [key('MetaLeft', 'Meta'), key('MetaRight', 'Meta'), key('KeyZ', 'z')];
  // Each step: a press (true) or release (false) of a key, or the focus lost; then whether Z comes with Command.
  const steps: [string, (c: CommandKeys) => void, boolean][] = [
    ['nothing held', () => undefined, false],
    ['Super pressed', (c) => c.pressed(superL), true],
    ['Super released', (c) => c.released(superL), false],
    ['both Supers pressed', (c) => [superL, superR].forEach((s) => c.pressed(s)), true],
    ['one released, the other held', (c) => c.released(superR), true],
    ['the window lost the focus, so the release is not seen', (c) => c.lost(), false],
    ['a release of a Super not seen pressed', (c) => c.released(superL), false],
  ];
  const keys = new CommandKeys();
  for (const [what, step, want] of steps) {
    step(keys);
    assert.equal(keys.pressed(z), want, what);
  }
});

test('mouse buttons and the wheel', () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5, -1].map(mouseName), ['Left', 'Middle', 'Right', 'Button4', 'Button5', null, null]);
  assert.deepEqual([-120, -0.5, 0, 3].map(wheelName), ['WheelUp', 'WheelUp', null, 'WheelDown']);
});

test('control names and input texts in both languages', () => {
  const rows: [string, string, string][] = [
    ['cross', '✕', '✕'], ['r1', 'R1', 'R1'], ['select', 'SELECT', 'SELECT'], ['up', 'D-pad ↑', 'Direcional ↑'],
    ['right', 'D-pad →', 'Direcional →'], ['ls_left', 'Left stick ←', 'Analógico esquerdo ←'],
    ['rs_down', 'Right stick ↓', 'Analógico direito ↓'], ['zoom', 'zoom', 'zoom'],
  ];
  for (const [id, en, pt] of rows) {
    setLanguage('en');
    assert.equal(controlName(id), en);
    setLanguage('pt-BR');
    assert.equal(controlName(id), pt);
  }
  assert.deepEqual(CONTROLS.map((c) => c.id).slice(0, 6), ['r1', 'l1', 'l2', 'r2', 'cross', 'circle']);
  assert.equal(CONTROLS.length, 24);

  setLanguage('en');
  const inputs: [Parameters<typeof inputText>, string][] = [
    [['keyboard', 'Up'], '↑'], [['keyboard', 'Right'], '→'], [['keyboard', 'Escape'], 'Esc'], [['keyboard', 'Q'], 'Q'],
    [['mouseButtons', 'Button4'], 'Button 4'], [['mouseButtons', 'WheelDown'], 'Wheel down'], [['mouseButtons', 'Left'], 'Left'],
    [['mouseButtons', 'Button9'], 'Button9'], [['controller', 'a'], '✕ / A'], [['controller', 'back'], 'Create, Share / View'],
    [['controller', 'misc1'], 'Mic / Share (Xbox)'], [['controller', 'paddle9'], 'paddle9'], [['controller', 'Up'], 'Up'],
  ];
  for (const [args, want] of inputs) assert.equal(inputText(...args), want, args.join(' '));
  setLanguage('pt-BR');
  assert.equal(inputText('mouseButtons', 'WheelUp'), t('controls.mouse.WheelUp'));
  // The keys the page has words for are named in them, in the page language; the Mac's
  // modifier names are the PC's.
  const words: [string, string, string][] = [
    ['Space', 'Space', 'Espaço'], ['Return', 'Enter', 'Enter'], ['Backspace', 'Backspace', 'Retrocesso'],
    ['Control', 'Ctrl', 'Ctrl'], ['RightShift', 'Right Shift', 'Shift direito'], ['Option', 'Alt', 'Alt'],
    ['ForwardDelete', 'Delete', 'Delete'], ['Shift', 'Shift', 'Shift'], ['Tab', 'Tab', 'Tab'], ['F13', 'F13', 'F13'],
  ];
  for (const [lang, column] of [['en', 1], ['pt-BR', 2]] as const) {
    setLanguage(lang);
    for (const row of words) assert.equal(inputText('keyboard', row[0]), row[column], `${row[0]} in ${lang}`);
  }
  assert.equal(movedText('keyboard', 'Space', ['L1']), 'Espaço foi movido para cá de L1.');
});

test('the defaults: every control on every device, the built-in layout', () => {
  const set = defaultBindings();
  for (const d of DEVICES) assert.deepEqual(Object.keys(set[d]), CONTROLS.map((c) => c.id), d);
  assert.deepEqual(set.keyboard.start, ['Return', 'KeypadEnter', 'Escape', 'P']);
  assert.deepEqual(set.mouseButtons.triangle, ['WheelUp', 'WheelDown']);
  assert.deepEqual(set.mouseButtons.cross, []);
  assert.deepEqual(set.controller.ls_up, []);
  assert.deepEqual(set.controller.select, ['back']);
  set.keyboard.cross.push('X');
  assert.deepEqual(defaultBindings().keyboard.cross, ['Space'], 'each call is a fresh set');
});

test('the file over the defaults, names in the editor\'s spelling, per device', () => {
  assert.deepEqual(loadBindings(coreRecord<InputMapView>('input-map').bindings), defaultBindings(), 'no file');
  const set = loadBindings(coreRecord<InputMapView>('input-map-file').bindings);
  const want = defaultBindings();
  want.keyboard.cross = ['Space'];
  want.keyboard.square = ['F13'];
  want.mouseButtons.l1 = ['Right'];
  want.controller.l1 = ['leftshoulder'];
  want.controller.zoom = ['paddle1'];
  assert.deepEqual(set, want);

  const cases: [Parameters<typeof canonical>, string][] = [
    [['keyboard', 'a'], 'A'], [['controller', 'A'], 'a'], [['keyboard', 'ESCAPE'], 'Escape'], [['keyboard', 'keypadenter'], 'KeypadEnter'],
    [['mouseButtons', 'wheelup'], 'WheelUp'], [['mouseButtons', 'button8'], 'Button8'], [['controller', 'PADDLE2'], 'paddle2'],
    [['controller', 'Back'], 'back'], [['keyboard', 'f13'], 'f13'], [['keyboard', 'leftshoulder'], 'leftshoulder'],
  ];
  for (const [args, want] of cases) assert.equal(canonical(...args), want, args.join(' '));
});

test('binding moves the input off the other controls of its device only', () => {
  setLanguage('en');
  const set = defaultBindings();
  let from = bind(set, 'keyboard', 'cross', 'Q');
  assert.deepEqual(set.keyboard.cross, ['Q']);
  assert.deepEqual(set.keyboard.triangle, []);
  assert.deepEqual(from, ['△']);
  assert.equal(movedText('keyboard', 'Q', from), 'Q was moved here from △.');

  from = bind(set, 'keyboard', 'cross', 'F13');
  assert.deepEqual([set.keyboard.cross, from], [['F13'], []], 'a second key replaces the first');
  assert.equal(movedText('keyboard', 'F13', from), '');

  from = bind(set, 'keyboard', 'ls_left', 'Left');
  assert.deepEqual([set.keyboard.ls_left, set.keyboard.left], [['Left'], []]);
  assert.equal(movedText('keyboard', 'Left', from), '← was moved here from D-pad ←.');

  set.keyboard.circle = ['C', 'Z'];
  from = bind(set, 'keyboard', 'square', 'Z');
  assert.deepEqual([set.keyboard.circle, set.keyboard.l1, from], [['C'], [], ['L1', '○']], 'in the table\'s order');
  assert.equal(movedText('keyboard', 'Z', from), 'Z was moved here from L1, ○.');

  from = bind(set, 'mouseButtons', 'r1', 'Right');
  assert.deepEqual([set.mouseButtons.r1, set.mouseButtons.l1, set.keyboard.right], [['Right'], [], ['Right']]);
  assert.equal(movedText('mouseButtons', 'Right', from), 'Right was moved here from L1.');
  from = bind(set, 'controller', 'cross', 'a');
  assert.deepEqual([set.controller.cross, from], [['a'], []], 'already there: nothing moves');
});

test('the trigger swap twice from the defaults, and from a layout of neither', () => {
  const set = defaultBindings();
  assert.equal(swapTriggers(set), 'controls.triggersOn');
  assert.deepEqual([set.controller.r1, set.controller.r2, set.controller.l1, set.controller.l2],
    [['righttrigger'], ['rightshoulder'], ['lefttrigger'], ['leftshoulder']]);
  assert.deepEqual(set.keyboard, defaultBindings().keyboard, 'the keyboard keeps its keys');
  assert.equal(swapTriggers(set), 'controls.triggersOff');
  assert.deepEqual(set, defaultBindings());
  set.controller.r1 = ['a'];
  set.controller.r2 = ['b'];
  assert.equal(swapTriggers(set), 'controls.triggersSwapped');
  const bare = { keyboard: {}, mouseButtons: {}, controller: {} } as Bindings;
  assert.equal(swapTriggers(bare), 'controls.triggersSwapped');
  assert.deepEqual(bare.controller, { l1: [], l2: [], r1: [], r2: [] });
});

test('the modern layout from the defaults and from a changed set', () => {
  const set = defaultBindings();
  modernLayout(set);
  const pad = set.controller;
  assert.deepEqual(
    { cross: pad.cross, circle: pad.circle, square: pad.square, start: pad.start, select: pad.select, up: pad.up, down: pad.down,
      left: pad.left, right: pad.right },
    { cross: ['a'], circle: ['b'], square: ['x'], start: ['start'], select: ['back'], up: ['dpup'], down: ['dpdown'],
      left: ['dpleft'], right: ['dpright'] });
  assert.deepEqual({ r1: pad.r1, r3: pad.r3, l1: pad.l1, r2: pad.r2, l2: pad.l2, triangle: pad.triangle, l3: pad.l3 },
    { r1: ['righttrigger'], r3: ['lefttrigger'], l1: ['leftshoulder'], r2: ['rightshoulder'], l2: ['leftstick'],
      triangle: ['y', 'rightstick'], l3: [] });

  const changed = defaultBindings();
  changed.controller.cross = ['a', 'y'];
  changed.controller.ls_up = ['rightstick', 'paddle1'];
  modernLayout(changed);
  assert.deepEqual([changed.controller.cross, changed.controller.ls_up], [['a'], ['paddle1']], 'what is left stays');
});

test('held inputs light the controls they drive, device by device', () => {
  const set = defaultBindings();
  const held = { keyboard: new Set(['Q', 'Space']), mouseButtons: new Set(['WheelUp']), controller: new Set(['dpup']) };
  assert.deepEqual([...heldControls(set, held)].sort(), ['cross', 'triangle', 'up']);
  const none = { keyboard: new Set<string>(), mouseButtons: new Set(['Left']), controller: new Set(['Left']) };
  assert.deepEqual([...heldControls(set, none)], ['r1'], 'the controller has no "Left"');
});
