// The binding editor of the Controls view in headless Chromium against the stand-in core:
// the table from the core's input map, key, mouse and controller capture through synthetic
// events and a stand-in navigator.getGamepads, the held-input test, the layout buttons,
// what a failed save shows, and the changes made while the core is still reading the map.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { bind, defaultBindings, loadBindings, swapTriggers, type Bindings } from '../../src/panels/inputs';
import type { InputMapView } from '../../src/spine/records';
import { en } from '../../src/texts/en';
import { ptBR } from '../../src/texts/pt-BR';
import { coreRecord } from '../records';
import { fill, session, texts, visible } from './session';
import { advance, Core, pendingTimers, settle, text, until } from './standin';

// One display frame: the clock moves on.
const frame = (page: Page) => advance(page, 16);

const cellOf = (control: string, device: string) => `#controls-body tr[data-ctl="${control}"] button.bind[data-device="${device}"]`;
const saved = (core: Core) => core.calls.filter((c) => c.cmd === 'save_input_map').map((c) => c.args.bindings as Bindings);
const held = (page: Page) => page.evaluate(() => [...document.querySelectorAll<HTMLElement>('#controls-body tr.held')].map((r) => r.dataset.ctl));

// A key event sent to the focused element (or the body); answers whether the page took it.
function key(page: Page, code: string, over: Record<string, unknown> = {}, type = 'keydown'): Promise<boolean> {
  return page.evaluate(([c, o, tp]) => {
    const e = new KeyboardEvent(String(tp), { code: String(c), key: String(c), bubbles: true, cancelable: true, ...(o as object) });
    (document.activeElement ?? document.body).dispatchEvent(e);
    return e.defaultPrevented;
  }, [code, over, type] as const);
}

// A stand-in controller in the window's list of gamepads: buttons pressed by index, values
// of the others, the four axes.
function pad(page: Page, pressed: number[], axes = [0, 0, 0, 0], values: Record<number, number> = {}): Promise<void> {
  return page.evaluate(([p, a, v]) => {
    const buttons = Array.from({ length: 17 }, (_, i) => ({ pressed: p.includes(i), value: p.includes(i) ? 1 : (v as Record<number, number>)[i] ?? 0 }));
    const stand = { id: 'Stand-in Pad (STANDARD GAMEPAD)', connected: true, buttons, axes: a };
    Object.defineProperty(navigator, 'getGamepads', { value: () => [null, stand], configurable: true });
  }, [pressed, axes, values] as const);
}

function withInput(set: Bindings, change: (set: Bindings) => void): Bindings {
  change(set);
  return set;
}

describe('the binding editor', () => {
  const s = session();

  test('the file over the defaults, its path and note, in both languages; a failed load keeps the table', async () => {
    const core = new Core();
    const file = coreRecord<InputMapView>('input-map-file');
    core.on('get_input_map', () => file);
    const page = await s.open(core, 'controls');
    assert.equal(await page.locator('#controls-body tr').count(), 24);
    assert.deepEqual(await texts(page, '#controls-body tr[data-ctl="up"] th > span'), ['D-pad ↑', 'Next grenade']);
    const cells = [cellOf('cross', 'keyboard'), cellOf('square', 'keyboard'), cellOf('l1', 'mouseButtons'), cellOf('l1', 'controller'),
      cellOf('start', 'keyboard'), cellOf('cross', 'mouseButtons')];
    assert.deepEqual(await Promise.all(cells.map((c) => page.textContent(c))),
      ['Space', 'F13', 'Right', 'L1 / LB', 'Enter / Keypad Enter / Esc / P', '—']);
    assert.equal(await page.getAttribute(cellOf('start', 'keyboard'), 'title'), 'Return, KeypadEnter, Escape, P');
    assert.equal(await text(page, 'controls-path'), file.path);
    assert.equal(await visible(page, '#controls-default'), false);
    assert.equal(await page.locator(`${cellOf('cross', 'mouseButtons')} + button.unbind`).count(), 0, 'no unbind on an empty cell');

    await page.selectOption('#ui-lang', 'pt-BR');
    assert.deepEqual(await texts(page, '#controls-body tr[data-ctl="ls_left"] th > span'), [`${ptBR['controls.ls']} ←`, '']
      .filter(Boolean));
    assert.equal(await page.textContent(cellOf('l2', 'mouseButtons')), ptBR['controls.mouse.Button4']);
    // The keys the page has words for, in the page's language.
    assert.deepEqual([await page.textContent(cellOf('cross', 'keyboard')), await page.textContent(cellOf('start', 'keyboard'))],
      ['Espaço', 'Enter / Enter do teclado numérico / Esc / P']);
    assert.equal(await page.getAttribute(`${cellOf('cross', 'keyboard')} + button.unbind`, 'title'), ptBR['controls.unbind']);

    const failing = new Core();
    failing.on('get_input_map', () => {
      throw '<b>input.toml</b>: Permission denied';
    });
    const second = await s.open(failing, 'controls');
    assert.equal(await text(second, 'controls-msg'), fill(en['controls.unread'], { e: '<b>input.toml</b>: Permission denied' }));
    assert.equal(await second.textContent(cellOf('cross', 'keyboard')), 'Space');
    assert.equal(await visible(second, '#controls-default'), false, 'nobody knows whether there is a file');
  });

  // What the page's buttons that change bindings let through: the cells and "×" of the
  // table, the two layouts, Restore defaults.
  const turnedOn = (page: Page) => page.evaluate(() => ({
    cells: [...document.querySelectorAll<HTMLButtonElement>('#controls-body button')].filter((b) => !b.disabled).length,
    buttons: ['controls-triggers', 'controls-modern', 'controls-reset']
      .filter((id) => !(document.getElementById(id) as HTMLButtonElement).disabled),
  }));
  // A capture of cross's key begun by a click (as a click reaches a turned-off button: not
  // at all), then Q pressed.
  const bindQ = async (page: Page) => {
    await page.evaluate((sel) => document.querySelector<HTMLButtonElement>(sel)!.click(), cellOf('cross', 'keyboard'));
    await key(page, 'KeyQ');
  };
  const playerSet = () => loadBindings(coreRecord<InputMapView>('input-map-file').bindings);

  test('a change made while input.toml is being read is made again on the player\'s map, then saved; only the last read counts', async () => {
    const core = new Core();
    core.on('save_input_map', () => '/data/input.toml');
    const reads = core.hold('get_input_map');
    const page = await s.open(core, 'controls');
    // Controls opened again before the first answer came: a second read.
    await page.click('button.nav[data-view="home"]');
    await page.click('button.nav[data-view="controls"]');
    await until(() => reads.length === 2, 'the second read');
    await bindQ(page);
    await page.click('#controls-triggers');
    await settle(page, core);
    assert.equal(await page.textContent(cellOf('cross', 'keyboard')), 'Q', 'shown at once');
    assert.equal(await text(page, 'controls-msg'), en['controls.triggersOn']);
    assert.deepEqual(saved(core), [], 'nothing is written before the map is read');
    assert.deepEqual((await turnedOn(page)).buttons, ['controls-triggers', 'controls-modern'], 'Restore defaults waits for the map');

    // The first read's answer is the older (the built-in map): the changes are made on the
    // second's alone, the player's.
    reads[0].ok(coreRecord('input-map'));
    reads[1].ok(coreRecord('input-map-file'));
    await until(() => saved(core).length > 0, 'the save once the map is read');
    await settle(page, core);
    const mine = withInput(playerSet(), (b) => {
      bind(b, 'keyboard', 'cross', 'Q');
      swapTriggers(b);
    });
    assert.deepEqual(saved(core), [mine], 'the player\'s own map with both changes, once');
    assert.deepEqual(saved(core)[0].keyboard.square, ['F13'], 'the player\'s own binding kept');
    assert.deepEqual([await page.textContent(cellOf('cross', 'keyboard')), await page.textContent(cellOf('square', 'keyboard'))], ['Q', 'F13']);
    assert.equal(await text(page, 'controls-path'), '/data/input.toml');
    assert.deepEqual((await turnedOn(page)).buttons, ['controls-triggers', 'controls-modern', 'controls-reset']);

    // Read again on the next opening: a change then is saved once that answer comes.
    await page.click('button.nav[data-view="home"]');
    await page.click('button.nav[data-view="controls"]');
    await page.click(`${cellOf('square', 'keyboard')} + button.unbind`);
    await settle(page, core);
    assert.equal(saved(core).length, 1);
    await until(() => reads.length === 3, 'the third read');
    reads[2].ok({ ...coreRecord<InputMapView>('input-map-file'), bindings: mine, exists: true });
    await until(() => saved(core).length === 2, 'the save once the map is read again');
    assert.deepEqual(saved(core)[1], withInput(structuredClone(mine), (b) => (b.keyboard.square = [])));
  });

  test('a read that fails drops the change unsaved and lets nothing change until a read succeeds, in both languages', async () => {
    const core = new Core();
    core.on('save_input_map', () => '/data/input.toml').on('reset_input_map', () => null);
    core.askAnswer = true;
    const reads = core.hold('get_input_map');
    const page = await s.open(core, 'controls');
    await bindQ(page);
    await settle(page, core);
    assert.equal(await page.textContent(cellOf('cross', 'keyboard')), 'Q');
    assert.deepEqual(saved(core), [], 'nothing is written before the map is read');
    reads[0].err('<b>input.toml</b>: Permission denied');
    const unread = (d: Record<string, string>) => fill(d['controls.unread'], { e: '<b>input.toml</b>: Permission denied' });
    await until(async () => (await text(page, 'controls-msg')) === unread(en), 'the failed read told');
    await settle(page, core);
    assert.equal(await page.textContent(cellOf('cross', 'keyboard')), 'Space', 'the change undone');
    assert.deepEqual(await turnedOn(page), { cells: 0, buttons: [] });
    // Neither a capture, nor a layout, nor a reset gets through.
    await bindQ(page);
    await page.evaluate(() => ['controls-triggers', 'controls-modern', 'controls-reset'].forEach((id) => document.getElementById(id)!.click()));
    await settle(page, core);
    assert.equal(await page.textContent(cellOf('cross', 'keyboard')), 'Space');
    assert.deepEqual(core.names().filter((n) => n === 'save_input_map' || n === 'reset_input_map'), []);
    assert.deepEqual(core.dialogs, []);
    await page.selectOption('#ui-lang', 'pt-BR');
    assert.equal(await text(page, 'controls-msg'), unread(ptBR));
    await page.selectOption('#ui-lang', 'en');

    // Opening Controls again reads again: the failure goes, the player's map can change.
    await page.click('button.nav[data-view="controls"]');
    await until(() => reads.length === 2, 'the second read');
    assert.equal(await text(page, 'controls-msg'), '', 'the failure goes as the map is read again');
    reads[1].ok(coreRecord('input-map-file'));
    await until(async () => (await turnedOn(page)).buttons.length === 3, 'Restore defaults on once the map is read');
    await bindQ(page);
    await settle(page, core);
    assert.deepEqual(saved(core), [withInput(playerSet(), (b) => bind(b, 'keyboard', 'cross', 'Q'))]);
  });

  test('a key capture: the key moves here and the whole set is saved; Esc, refused keys and Command', async () => {
    const core = new Core();
    core.on('save_input_map', () => '/data/input.toml');
    const page = await s.open(core, 'controls');
    assert.ok(await visible(page, '#controls-default'), 'no file yet');
    await page.click(cellOf('cross', 'keyboard'));
    assert.equal(await page.textContent(cellOf('cross', 'keyboard')), 'Press a key…');
    assert.match((await page.getAttribute(cellOf('cross', 'keyboard'), 'class'))!, /\bcapturing\b/);
    assert.equal(await text(page, 'controls-msg'), en['controls.captureHint']);

    for (const [code, over] of [['KeyZ', { metaKey: true }], ['MetaLeft', { key: 'Meta' }]] as const)
      assert.equal(await key(page, code, over), false, `${code} is the window's`);
    // Z while Super is held, as WebKitGTK reports it: no metaKey, only Super's own press
    // before it and its release after.
    assert.equal(await key(page, 'KeyZ', { key: 'z' }), false, 'Z with Super held is the window\'s');
    await key(page, 'MetaLeft', { key: 'Meta' }, 'keyup');
    assert.match((await page.getAttribute(cellOf('cross', 'keyboard'), 'class'))!, /\bcapturing\b/, 'the capture goes on');
    assert.equal(await key(page, 'F21'), true);
    assert.equal(await text(page, 'controls-msg'), 'F21 cannot be bound (the Super key and Caps Lock belong to the window, Esc cancels).');
    assert.equal(await key(page, 'CapsLock'), true);
    assert.equal(await text(page, 'controls-msg'), 'Caps Lock cannot be bound (the Super key and Caps Lock belong to the window, Esc cancels).');
    assert.deepEqual(saved(core), []);

    await page.keyboard.press('KeyQ');
    await settle(page, core);
    assert.deepEqual(saved(core), [withInput(defaultBindings(), (b) => {
      b.keyboard.cross = ['Q'];
      b.keyboard.triangle = [];
    })]);
    assert.equal(await text(page, 'controls-msg'), 'Q was moved here from △.');
    assert.deepEqual([await page.textContent(cellOf('cross', 'keyboard')), await page.textContent(cellOf('triangle', 'keyboard'))], ['Q', '—']);
    assert.match((await page.getAttribute('#save-state', 'class'))!, /\bsaving\b/, 'the saved flash');
    assert.equal(await text(page, 'controls-path'), '/data/input.toml');
    assert.equal(await visible(page, '#controls-default'), false);

    await page.click(cellOf('cross', 'keyboard'));
    assert.equal(await key(page, 'Escape'), true);
    assert.equal(await text(page, 'controls-msg'), '');
    assert.equal(await page.textContent(cellOf('cross', 'keyboard')), 'Q');
    assert.equal(saved(core).length, 1, 'Esc cancels without a save');

    await page.click(cellOf('cross', 'keyboard'));
    assert.equal(await key(page, 'F13'), true);
    await settle(page, core);
    assert.deepEqual(saved(core)[1].keyboard.cross, ['F13'], 'a second key replaces the first');
    await page.click(`${cellOf('select', 'keyboard')} + button.unbind`);
    await settle(page, core);
    assert.deepEqual(saved(core)[2].keyboard.select, []);
  });

  test('by keyboard alone: Enter and Space on a cell, "×" and the buttons act, and the focus stays on the control', async () => {
    const core = new Core();
    core.on('get_input_map', () => ({ ...coreRecord<InputMapView>('input-map'), path: '/data/input.toml', exists: true }));
    core.on('save_input_map', () => '/data/input.toml').on('reveal', () => null);
    const page = await s.open(core, 'controls');
    // Where the focus is: the row, device and class of a cell's part, an element's id, or the body.
    const focus = () => page.evaluate(() => {
      const e = document.activeElement as HTMLElement | null;
      if (!e || e === document.body) return 'body';
      return e.dataset.device ? `${e.closest('tr')?.dataset.ctl}/${e.dataset.device}/${e.className}` : `#${e.id}`;
    });
    await page.focus(cellOf('cross', 'keyboard'));
    // A capture started by Enter, then by Space, each binding the next key; the focus
    // stays on the cell through both redraws.
    for (const [start, bound] of [['Enter', 'KeyQ'], ['Space', 'KeyE']]) {
      await page.keyboard.press(start);
      assert.equal(await page.textContent(cellOf('cross', 'keyboard')), 'Press a key…', `${start} starts a capture`);
      assert.equal(await focus(), 'cross/keyboard/bind capturing', `${start}: the focus on the capturing cell`);
      await page.keyboard.press(bound);
      await settle(page, core);
      assert.equal(await page.textContent(cellOf('cross', 'keyboard')), bound.slice(3));
      assert.equal(await focus(), 'cross/keyboard/bind', `bound by ${bound}: the focus kept`);
    }
    assert.deepEqual(saved(core).map((b) => b.keyboard.cross), [['Q'], ['E']]);
    // Space bound leaves no click behind it to start a capture again.
    await page.keyboard.press('Enter');
    await page.keyboard.press('Space');
    await settle(page, core);
    assert.equal(await page.textContent(cellOf('cross', 'keyboard')), 'Space', 'Space is bound, the capture over');
    // A mouse capture by keyboard: Escape ends it, the focus kept; a controller capture:
    // Tab reaches its pick list and an arrow chooses from it.
    await page.focus(cellOf('l1', 'mouseButtons'));
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent(cellOf('l1', 'mouseButtons')), en['controls.pressMouse']);
    await page.keyboard.press('Escape');
    assert.deepEqual([await page.textContent(cellOf('l1', 'mouseButtons')), await focus()], ['Right', 'l1/mouseButtons/bind']);
    // Its hint says how a keyboard leaves it, and Tab ends it as it moves on.
    await page.keyboard.press('Space');
    assert.equal(await text(page, 'controls-msg'), en['controls.captureMouseHint']);
    await page.keyboard.press('Tab');
    assert.deepEqual([await page.textContent(cellOf('l1', 'mouseButtons')), await text(page, 'controls-msg'), await focus()],
      ['Right', '', 'l1/mouseButtons/unbind']);
    await page.focus(cellOf('l3', 'controller'));
    await page.keyboard.press('Space');
    await page.keyboard.press('Tab');
    assert.equal(await focus(), 'l3/controller/pad-pick', 'Tab reaches the pick list');
    await page.keyboard.press('ArrowDown');
    await settle(page, core);
    assert.deepEqual([saved(core).at(-1)!.controller.l3, await focus()], [['a'], 'l3/controller/bind']);
    // "×" by Enter: the list emptied, the focus on the cell it emptied.
    await page.focus(`${cellOf('r3', 'keyboard')} + button.unbind`);
    await page.keyboard.press('Enter');
    await settle(page, core);
    assert.deepEqual([saved(core).at(-1)!.keyboard.r3, await focus()], [[], 'r3/keyboard/bind']);
    // The section's buttons, by Enter and by Space.
    const before = saved(core).length;
    await page.focus('#controls-triggers');
    await page.keyboard.press('Enter');
    await settle(page, core);
    assert.equal(await text(page, 'controls-msg'), en['controls.triggersOn']);
    await page.focus('#controls-modern');
    await page.keyboard.press('Space');
    await settle(page, core);
    assert.equal(await text(page, 'controls-msg'), en['controls.modernOn']);
    assert.equal(saved(core).length, before + 2);
    await page.focus('#controls-open');
    await page.keyboard.press('Enter');
    await settle(page, core);
    assert.deepEqual(core.calls.filter((c) => c.cmd === 'reveal').map((c) => c.args.path), ['/data/input.toml']);
    assert.equal(await focus(), '#controls-open');
    // Keys a focused button does not act on still test; its Enter and Space do not.
    await page.focus(cellOf('cross', 'keyboard'));
    await page.keyboard.down('KeyW');
    assert.deepEqual(await held(page), ['ls_up']);
    await page.keyboard.up('KeyW');
    assert.equal(await key(page, 'Space'), false, 'Space is the button\'s');
    assert.deepEqual(await held(page), []);
    // Tab and Shift+Tab move the focus and light nothing (Tab is Select's); every other
    // bound key lights its row alike, the focus on a cell or on nothing.
    for (const on of [cellOf('cross', 'keyboard'), null]) {
      for (const [code, row] of [['Tab', null], ['KeyD', 'ls_right'], ['KeyA', 'ls_left'], ['KeyM', 'select'], ['KeyW', 'ls_up'], ['Digit1', 'r2']] as const) {
        await page.evaluate((sel) => (sel ? document.querySelector<HTMLElement>(sel)!.focus() : (document.activeElement as HTMLElement | null)?.blur()), on);
        for (const shift of row ? [false] : [false, true]) {
          const left = await key(page, code, { shiftKey: shift });
          assert.deepEqual([await held(page), left], [row ? [row] : [], false], `${code}${shift ? ' with Shift' : ''}, focus on ${on ?? 'nothing'}`);
          await key(page, code, { shiftKey: shift }, 'keyup');
        }
      }
    }
    assert.deepEqual(await held(page), []);
  });

  test('a mouse capture takes the next press anywhere, its click and the wheel, and nothing else', async () => {
    const core = new Core();
    core.on('save_input_map', () => '/data/input.toml').on('reset_input_map', () => null);
    const page = await s.open(core, 'controls');
    await page.click(cellOf('l2', 'mouseButtons'));
    assert.equal(await page.textContent(cellOf('l2', 'mouseButtons')), 'Click or scroll…');
    // A key binds and tests nothing: it is left to the page (Tab moves on, as to the pick list).
    assert.equal(await key(page, 'KeyQ'), false);
    assert.deepEqual(await held(page), []);
    assert.equal(await page.textContent(cellOf('l2', 'mouseButtons')), 'Click or scroll…', 'still capturing');
    await page.click('#controls-reset');
    await settle(page, core);
    assert.ok(!core.names().includes('reset_input_map'), 'the click bound a button and reached nothing');
    assert.deepEqual([saved(core)[0].mouseButtons.l2, saved(core)[0].mouseButtons.r1], [['Left'], []]);
    assert.equal(await text(page, 'controls-msg'), 'Left was moved here from R1.');

    await page.click(cellOf('square', 'mouseButtons'));
    const wheel = (deltaY: number) => page.evaluate((d) => {
      const e = new WheelEvent('wheel', { deltaY: d, bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    }, deltaY);
    assert.equal(await wheel(0), false, 'no vertical movement');
    const menu = await page.evaluate(() => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(menu, true, 'no context menu while capturing');
    assert.equal(await wheel(-120), true);
    await settle(page, core);
    assert.deepEqual([saved(core)[1].mouseButtons.square, saved(core)[1].mouseButtons.triangle], [['WheelUp'], ['WheelDown']]);
    assert.equal(await text(page, 'controls-msg'), 'Wheel up was moved here from △.');

    await page.click(cellOf('r3', 'mouseButtons'));
    await page.mouse.click(5, 5, { button: 'middle' });
    await settle(page, core);
    assert.deepEqual([saved(core)[2].mouseButtons.r3, saved(core)[2].mouseButtons.r2], [['Middle'], []]);
  });

  test('the controller: name and sticks, held rows, a capture that waits for a new press, the pick list', async () => {
    const core = new Core();
    core.on('save_input_map', () => '/data/input.toml');
    const page = await s.open(core, 'controls');
    await frame(page);
    assert.equal(await text(page, 'pad-name'), en['controls.noPad']);
    const dots = () => page.evaluate(() => ['stick-l', 'stick-r'].map((id) => {
      const d = document.getElementById(id)!;
      return `${d.style.left} ${d.style.top}`;
    }));
    assert.deepEqual(await dots(), ['50% 50%', '50% 50%']);

    await pad(page, [4], [1, -0.5, 0.25, 0]);
    await frame(page);
    assert.equal(await text(page, 'pad-name'), 'Connected: Stand-in Pad (STANDARD GAMEPAD)');
    assert.deepEqual(await dots(), ['92% 29%', '60.5% 50%']);
    assert.deepEqual(await held(page), ['l1']);

    await page.click(cellOf('cross', 'controller'));
    assert.equal(await page.textContent(cellOf('cross', 'controller')), 'Press a button…');
    await frame(page);
    await pad(page, []);
    await frame(page);
    assert.deepEqual(saved(core), [], 'a button held when the capture began does not count');
    assert.deepEqual(await held(page), []);
    await pad(page, [4]);
    await frame(page);
    await settle(page, core);
    assert.deepEqual([saved(core)[0].controller.cross, saved(core)[0].controller.l1], [['leftshoulder'], []]);
    assert.equal(await text(page, 'controls-msg'), 'L1 / LB was moved here from L1.');
    assert.deepEqual(await held(page), ['cross'], 'the rows follow the new binding');

    await page.click(cellOf('circle', 'controller'));
    await pad(page, [4, 3, 1], [0, 0, 0, 0]);
    await frame(page);
    await settle(page, core);
    assert.deepEqual(saved(core)[1].controller.circle, ['b'], 'the lowest new button');
    await page.click(cellOf('r1', 'controller'));
    await pad(page, [], [0, 0, 0, 0], { 7: 0.6, 6: 0.4 });
    await frame(page);
    await settle(page, core);
    assert.deepEqual(saved(core)[2].controller.r1, ['righttrigger'], 'a value above 0.5 is a press');

    await page.click(cellOf('r3', 'controller'));
    assert.deepEqual((await texts(page, 'select.pad-pick option')).slice(0, 3), ['or choose…', '✕ / A', '○ / B']);
    await page.selectOption('select.pad-pick', 'paddle2');
    await settle(page, core);
    assert.deepEqual(saved(core)[3].controller.r3, ['paddle2']);
    assert.equal(await page.textContent(cellOf('r3', 'controller')), 'Paddle 2');

    await page.click(cellOf('l3', 'controller'));
    await page.click('#controls-test h2');
    assert.equal(await page.textContent(cellOf('l3', 'controller')), 'L3 / LS', 'a click elsewhere ends the capture');
    assert.equal(await text(page, 'controls-msg'), '');

    await page.evaluate(() => Object.defineProperty(navigator, 'getGamepads', { value: undefined, configurable: true }));
    await frame(page);
    assert.equal(await text(page, 'pad-name'), en['controls.noApi']);
  });

  test('held keys light their rows on Controls only; leaving the view ends a capture and the polling', async () => {
    const core = new Core();
    const page = await s.open(core, 'controls');
    await page.keyboard.down('KeyW');
    await page.keyboard.down('KeyQ');
    assert.deepEqual(await held(page), ['triangle', 'ls_up']);
    await page.keyboard.up('KeyQ');
    assert.deepEqual(await held(page), ['ls_up']);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.deepEqual(await held(page), [], 'the window lost the focus');
    // Space on a focused button (here the view's own, in the sidebar) is the button's.
    assert.equal(await page.evaluate(() => document.activeElement?.matches('button.nav[data-view="controls"]')), true);
    assert.equal(await key(page, 'Space'), false);
    assert.deepEqual(await held(page), []);
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    assert.equal(await key(page, 'Space'), true, 'Space does not scroll the test');
    assert.deepEqual(await held(page), ['cross']);
    await key(page, 'Space', {}, 'keyup');
    await page.focus('#ui-lang');
    assert.equal(await key(page, 'Space'), false, 'a selection list keeps its keys');
    assert.deepEqual(await held(page), []);

    await page.click(cellOf('cross', 'keyboard'));
    await page.click('button.nav[data-view="home"]');
    assert.equal(await key(page, 'KeyQ'), false, 'other views are left alone');
    assert.equal(await key(page, 'Space'), false);
    assert.equal(await page.textContent(cellOf('cross', 'keyboard')), 'Space', 'the capture ended');
    assert.ok(!core.names().includes('save_input_map'));
    await settle(page, core);
    await advance(page, 5000);
    assert.equal(await pendingTimers(page), 0, 'no polling off Controls');
    await page.click('button.nav[data-view="controls"]');
    await settle(page, core);
    assert.equal(await pendingTimers(page), 1, 'polling again');
  });

  test('the layout buttons and reset; a failed save shows its error, not the layout\'s message', async () => {
    const core = new Core();
    core.on('save_input_map', () => '/data/input.toml').on('reset_input_map', () => null);
    const page = await s.open(core, 'controls');
    await page.click('#controls-triggers');
    await settle(page, core);
    assert.equal(await text(page, 'controls-msg'), en['controls.triggersOn']);
    assert.deepEqual([saved(core)[0].controller.r1, saved(core)[0].controller.l2], [['righttrigger'], ['leftshoulder']]);
    await page.click('#controls-triggers');
    await settle(page, core);
    assert.equal(await text(page, 'controls-msg'), en['controls.triggersOff']);
    assert.deepEqual(saved(core)[1], defaultBindings());

    await page.click('#controls-modern');
    await settle(page, core);
    assert.equal(await text(page, 'controls-msg'), en['controls.modernOn']);
    assert.deepEqual(saved(core)[2].controller.triangle, ['y', 'rightstick']);

    core.on('save_input_map', () => {
      throw '/data/input.toml.tmp: No space left on device';
    });
    await page.click('#controls-triggers');
    await settle(page, core);
    assert.equal(await text(page, 'controls-msg'), '/data/input.toml.tmp: No space left on device');
    await advance(page, 1200);
    assert.doesNotMatch((await page.getAttribute('#save-state', 'class'))!, /saving/, 'no flash for a failed save');

    // Restore defaults asks first, Cancel its default: declined, nothing is reset.
    await page.click('#controls-reset');
    await settle(page, core);
    assert.deepEqual(core.dialogs.map((d) => d.options), [{ title: en['controls.reset'], kind: 'warning', okLabel: en['controls.reset'],
      cancelLabel: en['ui.dialogCancel'], destructive: true, message: en['controls.resetAsk'] }]);
    assert.ok(!core.names().includes('reset_input_map'), 'a declined reset resets nothing');
    assert.equal(await page.textContent(cellOf('triangle', 'controller')), '△ / Y / R3 / RS', 'the set stays');
    core.askAnswer = true;
    await page.click('#controls-reset');
    await settle(page, core);
    assert.equal(await text(page, 'controls-msg'), en['controls.resetDone']);
    assert.ok(await visible(page, '#controls-default'));
    assert.equal(await page.textContent(cellOf('triangle', 'controller')), '△ / Y');
    assert.match((await page.getAttribute('#save-state', 'class'))!, /\bsaving\b/);
    assert.equal(saved(core).length, 4, 'reset saves nothing');

    core.on('reset_input_map', () => {
      throw '/data/input.toml: Device or resource busy';
    });
    await page.click('#controls-modern');
    await page.click('#controls-reset');
    await settle(page, core);
    assert.equal(await text(page, 'controls-msg'), '/data/input.toml: Device or resource busy');
    assert.equal(await page.textContent(cellOf('triangle', 'controller')), '△ / Y / R3 / RS', 'the set stays');
  });

  test('the whole table in the smallest window, every input shown in full, in both languages', async () => {
    for (const lang of ['pt-BR', 'en']) {
      const page = await s.open(new Core({ uiLang: lang }), 'controls');
      for (const [width, height] of [[880, 600], [1100, 740]]) {
        await page.setViewportSize({ width, height });
        const seen = await page.evaluate(() => {
          const main = document.querySelector('main')!;
          const cut = [...document.querySelectorAll<HTMLElement>('#controls-body button')]
            .filter((b) => b.scrollWidth > b.clientWidth || b.getBoundingClientRect().right > main.getBoundingClientRect().right)
            .map((b) => b.textContent);
          return { sideways: main.scrollWidth - main.clientWidth, cut };
        });
        assert.deepEqual(seen, { sideways: 0, cut: [] }, `${lang} at ${width}`);
      }
    }
  });
});
