// The texture packs of the Graphics view in headless Chromium against the stand-in core,
// on the core's list_mods record: the order, names and descriptions as text, ticking and
// moving packs into the `mods` setting, the dump switch, the folders, the refresh on focus.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import type { ModsView } from '../../src/spine/records';
import { ptBR } from '../../src/texts/pt-BR';
import { coreRecord } from '../records';
import { session, texts } from './session';
import { advance, Core, settle } from './standin';

const neon = '<b>Neon & signs';
const rows = (page: Page) => page.evaluate(() => [...document.querySelectorAll('#mods-list > li')].map((li) => {
  const tick = li.querySelector<HTMLInputElement>('input[type=checkbox]');
  const arrows = [...li.querySelectorAll<HTMLButtonElement>('.mod-order button')].map((b) => (b.disabled ? '-' : b.textContent));
  return [tick?.checked ? 'on' : 'off', li.querySelector('strong')?.textContent ?? li.textContent, li.querySelector('.msg')?.textContent ?? '', arrows.join('')];
}));
const lastSaved = (core: Core) => core.calls.filter((c) => c.cmd === 'save_settings').at(-1)?.args.settings as { mods: string[]; modsDump: boolean };
const row = (page: Page, name: string) => page.locator('#mods-list > li', { has: page.locator('strong', { hasText: name }) });

describe('the texture packs', () => {
  const s = session();

  test('ticked packs first in their order, the others after; names and descriptions stay text', async () => {
    const core = new Core({ mods: [neon, 'gone', 'Sharper signs'] });
    const page = await s.open(core, 'graphics');
    assert.deepEqual(await rows(page), [
      ['on', neon, '<img src=x onerror="window.__pwned=1"> & <i>glow</i> · 1 texture(s)', '-↓'],
      ['on', 'Sharper signs', 'Signs and posters redrawn · 1 texture(s)', '↑-'],
      ['off', 'Plain pack', '1 texture(s)', ''],
    ]);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#mods-list b, #mods-list img, #mods-list i').length), 0);
    assert.equal(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned), undefined);
    await page.selectOption('#ui-lang', 'pt-BR');
    assert.deepEqual((await rows(page))[2], ['off', 'Plain pack', '1 textura(s)', '']);
    assert.equal(await page.getAttribute('#mods-list .mod-order button >> nth=1', 'title'), ptBR['mods.down']);
  });

  test('ticking appends, the arrows trade places, unticking removes; gone packs leave the setting then', async () => {
    const core = new Core({ mods: ['Sharper signs', 'gone'] });
    const page = await s.open(core, 'graphics');
    const change = async (act: () => Promise<void>) => {
      await act();
      await advance(page, 250);
      await settle(page, core);
      return lastSaved(core).mods;
    };
    assert.deepEqual(await change(() => row(page, 'Plain pack').locator('input').check()), ['Sharper signs', 'Plain pack']);
    assert.deepEqual((await rows(page)).map((r) => r[1]), ['Sharper signs', 'Plain pack', neon]);
    assert.deepEqual(await change(() => row(page, 'Plain pack').getByRole('button', { name: '↑' }).click()), ['Plain pack', 'Sharper signs']);
    assert.deepEqual(await change(() => row(page, 'Plain pack').locator('input').uncheck()), ['Sharper signs']);
    assert.deepEqual(await change(() => row(page, 'Sharper signs').locator('input').uncheck()), []);
    assert.deepEqual(await texts(page, '#mods-list input:checked'), []);

    assert.equal(await page.isChecked('#mods-dump'), false);
    await page.click('#mods-dump');
    await advance(page, 250);
    await settle(page, core);
    assert.equal(lastSaved(core).modsDump, true);
  });

  test('the folders, the list again on focus, and a failed list', async () => {
    const core = new Core();
    const view = coreRecord<ModsView>('mods');
    core.on('reveal', () => null);
    const page = await s.open(core, 'graphics');
    await page.click('#mods-open');
    await page.click('#mods-dump-open');
    await settle(page, core);
    assert.deepEqual(core.calls.filter((c) => c.cmd === 'reveal').map((c) => c.args.path), [view.dir, view.dumpDir]);

    core.on('list_mods', () => ({ ...view, packs: view.packs.slice(2) }));
    const before = core.calls.length;
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await settle(page, core);
    assert.deepEqual(core.names().slice(before), ['list_mods']);
    assert.deepEqual((await rows(page)).map((r) => r[1]), ['Sharper signs']);

    core.on('list_mods', () => {
      throw 'mods: Input/output error';
    });
    await page.click('#mods-refresh');
    await settle(page, core);
    assert.deepEqual(await texts(page, '#mods-list > li'), ['No packs yet: put a folder of PNGs in the mods folder.']);
    const calls = core.calls.length;
    await page.click('#mods-open');
    await settle(page, core);
    assert.deepEqual(core.names().slice(calls), ['list_mods'], 'asks again, then reveals nothing');
  });
});
