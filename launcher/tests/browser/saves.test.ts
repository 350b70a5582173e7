// The saves manager of the Game view in headless Chromium against the stand-in core, on
// the core's own records: both sides and the backups drawn, in both languages; the slots'
// pictures by address; a long side taken in slices; long columns drawn by what is in view,
// a refresh making anew only what changed; copy both ways with its questions, one that
// cannot be asked told; the one-action-at-a-time rule; the running game; export and import
// with their dialogs; the backups-to-keep field; outside texts shown as text.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { en } from '../../src/texts/en';
import { ptBR } from '../../src/texts/pt-BR';
import type { BackupMeta, SavesOverview, SavesReport } from '../../src/spine/records';
import { homeRelative } from '../../src/spine/format';
import { coreRecord } from '../records';
import { fill, session, texts, visible } from './session';
import { advance, Core, type Failure, settle, text, until } from './standin';

const overview = (change: (o: SavesOverview) => void = () => undefined) => {
  const o = coreRecord<SavesOverview>('saves-overview');
  change(o);
  return o;
};
const copyReport = coreRecord<SavesReport>('saves-report-copy');
const backup = coreRecord<BackupMeta>('saves-backup');
const markup = '<img src=x onerror="window.__pwned=1">';

// The card of a slot of a side, and a button of it by its text.
const card = (side: 'port' | 'rpcs3', name: string) => `#saves-${side} .slot[data-slot="${name}"]`;
const click = (page: Page, within: string, label: string) => page.locator(within).getByRole('button', { name: label, exact: true }).click();
// The saves manager's buttons (the Game view holds the disc panel's too).
const SAVES_BUTTONS = ':is(#saves-section, #saves-backups-section) button';
const args = (core: Core, cmd: string) => core.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
// The pictures shown, each as [its address, its width once decoded], in order.
const shownPictures = (page: Page) => page.evaluate(() => [...document.querySelectorAll<HTMLImageElement>('img.slot-icon')]
  .filter((i) => i.complete && i.naturalWidth > 0 && !i.closest('.hidden')).map((i) => [i.getAttribute('src'), i.naturalWidth]));
// The page's clock runs until `count` elements match `selector` (the slots beyond the
// overview's first slice come in calls of their own).
const drawnWhole = (page: Page, selector: string, count: number) =>
  until(async () => (await advance(page, 16), (await page.locator(selector).count()) === count), `${count} of ${selector}`);
// The slots whose cards a side's column holds, in the document's order.
const drawnSlots = (page: Page, side: 'port' | 'rpcs3') =>
  page.evaluate((sd) => [...document.querySelectorAll<HTMLElement>(`#saves-${sd} .slot`)].map((c) => c.dataset.slot!), side);
// `drawn` holds names of `all`, each once and in their order.
const inOrder = (all: string[], drawn: string[]) => drawn.every((n, i) => all.indexOf(n) > (i ? all.indexOf(drawn[i - 1]) : -1));
// The tasks the page has queued by message (a column's turn, its margin) run.
const laterTasks = (page: Page) => page.evaluate(async () => {
  for (let i = 0; i < 8; i++) {
    await new Promise((r) => {
      const c = new MessageChannel();
      c.port1.onmessage = () => r(null);
      c.port2.postMessage(null);
    });
  }
});
const dateOf = (page: Page, secs: number, lang: string) =>
  page.evaluate(([s, l]) => new Date(Number(s) * 1000).toLocaleString(String(l)), [secs, lang] as const);

describe('the saves manager', () => {
  const s = session();

  test('both sides, the comparison and the backups from the core\'s overview, in both languages', async () => {
    const core = new Core();
    const page = await s.open(core, 'game');
    assert.deepEqual(args(core, 'saves_overview'), [{ user: null, listing: null }]);
    const o = overview();

    assert.deepEqual(await texts(page, '#saves-port .slot-head strong'), ['Chapter 2', markup, 'Campaign checkpoint']);
    assert.deepEqual(await texts(page, '#saves-port .slot-title'), ['Kestrune', '<b>Kestrune</b>']);
    const port = o.port;
    assert.deepEqual(await texts(page, '#saves-port .slot-meta'), [
      `ZQPL36052_PROFILE · 288 B · ${await dateOf(page, port[0].modified, 'en')}`,
      `ZQPL36052_SLOT1 · 484 B · ${await dateOf(page, port[1].modified, 'en')}`,
      'quick.sav · 16 B · ?',
    ]);
    const pills = (side: string) => page.evaluate((sd) => [...document.querySelectorAll(`#saves-${sd} .slot`)].map((c) =>
      [...c.querySelectorAll('.pill')].map((p) => `${p.className}: ${p.textContent}`).join()), side);
    assert.deepEqual(await pills('port'), ['pill: same as the other side', '', 'pill warn: differs from the other side']);
    assert.deepEqual(await pills('rpcs3'), ['pill: same as the other side', '', 'pill warn: differs from the other side']);
    assert.deepEqual(await texts(page, `${card('port', 'ZQPL36052_PROFILE')} button`), ['Back up', 'Copy to RPCS3', 'Show', 'Delete']);
    assert.deepEqual(await texts(page, `${card('rpcs3', 'ZQPL36052_RPCS3ONLY')} button`), ['Back up', 'Copy to the port', 'Show', 'Delete']);
    // The Game view's settings stand above the saves: the pictures come as they are near the view.
    await page.locator('#saves-section').scrollIntoViewIfNeeded();
    await until(async () => (await shownPictures(page)).length === 2, 'the two icons');
    assert.deepEqual(await shownPictures(page), [[o.port[0].icon, 32], [o.rpcs3[0].icon, 32]]);
    assert.ok(await visible(page, '#saves-user-wrap'));
    assert.deepEqual(await page.evaluate(() => {
      const pick = document.getElementById('saves-user') as HTMLSelectElement;
      return [pick.value, [...pick.options].map((x) => x.value)];
    }), ['00000001', ['00000001', '00000002']]);
    assert.equal(await visible(page, '#saves-busy'), false);
    assert.equal(await visible(page, '#saves-rpcs3-open'), false);

    const when = (i: number, lang = 'en') => dateOf(page, o.backups[i].created, lang);
    assert.deepEqual(await texts(page, '#saves-backups .backup-text strong'), [
      `${await when(0)} · This port`, `${await when(1)} · This port`, `${await when(2)} · This port`,
      `${await when(3)} · RPCS3 00000001`, `${await when(4)} · This port`, `${await when(5)} · This port`,
      `${await when(6)} · RPCS3 00000001`,
    ]);
    assert.deepEqual(await texts(page, '#saves-backups .backup-text .msg'), [
      'before a delete · ZQPL36052_GONE · 7 B',
      `before an import · Chapter 2, ${markup}, Campaign checkpoint · 788 B`,
      'by hand · Campaign checkpoint · 16 B', // its reason is none of the known ones
      'before Play · Chapter 2, ZQPL36052_RPCS3ONLY, Campaign checkpoint · 426 B',
      `before a restore · Chapter 2, ${markup}, Campaign checkpoint · 788 B`,
      `by hand · Chapter 2, ${markup}, Campaign checkpoint · 788 B`,
      'before a copy · Chapter 2 · 396 B',
    ]);
    const injected = () => page.evaluate(() => [document.querySelectorAll('#view-game b, #view-game img:not(.slot-icon)').length,
      (window as unknown as { __pwned?: number }).__pwned ?? 0]);
    assert.deepEqual(await injected(), [0, 0], 'the title with markup is text');

    await page.selectOption('#ui-lang', 'pt-BR');
    assert.deepEqual(await texts(page, '#saves-port .slot-head strong'), ['Chapter 2', markup, ptBR['saves.checkpoint']]);
    assert.deepEqual(await texts(page, `${card('port', 'ZQPL36052_PROFILE')} button`),
      [ptBR['saves.backup'], ptBR['saves.toRpcs3'], ptBR['saves.reveal'], ptBR['saves.delete']]);
    assert.equal((await texts(page, '#saves-port .pill'))[0], ptBR['saves.same']);
    assert.equal((await texts(page, '#saves-backups .backup-text strong'))[3], `${await when(3, 'pt-BR')} · RPCS3 00000001`);
    assert.equal((await texts(page, '#saves-backups .backup-text .msg'))[3],
      `${ptBR['saves.reason.auto']} · Chapter 2, ZQPL36052_RPCS3ONLY, ${ptBR['saves.checkpoint']} · 426 B`);
    assert.equal((await texts(page, '#saves-backups .backup-text strong'))[0], `${await when(0, 'pt-BR')} · ${ptBR['saves.port']}`);
    assert.deepEqual(await injected(), [0, 0]);
  });

  test('pictures by address: a redraw keeps them without asking again; one that cannot be had is hidden', async () => {
    const core = new Core();
    const o = overview();
    const [profile, other] = [o.port[0].icon!, o.rpcs3[0].icon!];
    const page = await s.open(core, 'game');
    await page.locator('#saves-section').scrollIntoViewIfNeeded();
    await until(async () => (await shownPictures(page)).length === 2, 'the two icons');
    assert.deepEqual(core.pictureRequests, [profile, other]);
    await page.evaluate(() => document.querySelectorAll('img.slot-icon').forEach((i) => ((i as unknown as { mark: number }).mark = 1)));

    // A fresh overview naming the same pictures, and another language: the same pictures,
    // not asked for again.
    await page.click('#saves-refresh');
    await settle(page, core);
    await page.selectOption('#ui-lang', 'pt-BR');
    await settle(page, core);
    assert.deepEqual(await shownPictures(page), [[profile, 32], [other, 32]]);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('img.slot-icon')].map((i) => (i as unknown as { mark?: number }).mark)), [1, 1]);
    assert.deepEqual(core.pictureRequests, [profile, other]);

    // The profile changed: a new address, asked for; a picture the launcher cannot serve
    // leaves no broken image.
    const changed = '/slot-icon/changed';
    const broken = '/slot-icon/broken';
    core.pictures.set(changed, core.pictures.get(profile)!);
    core.pictures.set(broken, Buffer.from('not a picture'));
    core.on('saves_overview', () => overview((x) => {
      x.port[0].icon = changed;
      x.rpcs3[0].icon = broken;
    }));
    await page.click('#saves-refresh');
    await settle(page, core);
    await until(async () => (await shownPictures(page)).length === 1 && core.pictureRequests.length === 4, 'the new pictures');
    assert.deepEqual(await shownPictures(page), [[changed, 32]]);
    assert.deepEqual(core.pictureRequests.slice(2).sort(), [broken, changed]);
    await until(() => page.evaluate((a) => !!document.querySelector(`img.slot-icon.hidden[src="${a}"]`), broken), 'the broken one hidden');
  });

  test('a long list gets the pictures of the cards near the view only, the others as they come into it', async () => {
    const core = new Core();
    const icon = overview().port[0];
    const names = Array.from({ length: 80 }, (_, i) => `ZQPL36052_S${String(i).padStart(2, '0')}`);
    for (const name of names) core.pictures.set(`/slot-icon/${name}`, core.pictures.get(icon.icon!)!);
    core.on('saves_overview', () => overview((o) => {
      o.port = names.map((name) => ({ ...icon, name, icon: `/slot-icon/${name}` }));
      o.rpcs3 = [];
    }));
    const page = await s.open(core, 'game');
    await drawnWhole(page, card('port', names[0]), 1);
    const loaded = (name: string) => page.evaluate((sel) => !!document.querySelector(sel)?.getAttribute('src'), `${card('port', name)} img.slot-icon`);
    await page.locator(card('port', names[0])).scrollIntoViewIfNeeded();
    await until(() => loaded(names[0]), 'the first picture');
    assert.equal(await loaded(names[79]), false);
    await page.locator(card('port', names[79])).scrollIntoViewIfNeeded();
    await until(() => loaded(names[79]), 'the last picture once in view');
    assert.ok(core.pictureRequests.length < 80);
    // Drawn by what is in view: each card once and in order.
    assert.deepEqual(inOrder(names, await drawnSlots(page, 'port')), true);
  });

  test('a long side comes in slices after the overview, drawn as they come, and is kept while unchanged; a failed slice is told; a newer overview ends the slices of the older', async () => {
    const core = new Core();
    core.savesSlice = 7;
    const template = overview().port[0];
    const named = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `ZQPL36052_${prefix}${String(i).padStart(2, '0')}`);
    const [port, rpcs3] = [named('S', 20), named('S', 10)];
    // The last port slot has a twin that differs, in the RPCS3 side's second slice.
    rpcs3[9] = port[19];
    let round = 0; // changed: the first port slot's size
    core.on('saves_overview', () => overview((o) => {
      o.port = port.map((name, i) => ({ ...template, name, icon: null, bytes: i ? template.bytes : round }));
      o.rpcs3 = rpcs3.map((name) => ({ ...template, name, icon: null, hash: name === port[19] ? 'ffffffffffffffff' : template.hash }));
    }));
    const page = await s.open(core, 'game');
    await drawnWhole(page, card('rpcs3', rpcs3[9]), 1);
    const asked = () => core.calls.filter((c) => c.cmd === 'saves_slots').map((c) => [c.args.side, c.args.from]);
    assert.deepEqual(asked(), [['port', 7], ['port', 14], ['rpcs3', 7]]);
    assert.deepEqual(await drawnSlots(page, 'port'), port);
    assert.deepEqual(await drawnSlots(page, 'rpcs3'), rpcs3);
    const pills = (name: string) => texts(page, `${card('port', name)} .pill`);
    assert.deepEqual([await pills(port[19]), await pills(port[0]), await pills(port[12])], [[en['saves.differs']], [en['saves.same']], []]);

    // Nothing changed: the core names the listing the page holds, and no slice is asked for.
    await page.click('#saves-refresh');
    await settle(page, core);
    assert.deepEqual(args(core, 'saves_overview').at(-1), { user: '00000001', listing: 1 });
    assert.equal(asked().length, 3);

    // A failed slice is told; what was drawn stays.
    core.on('saves_slots', () => {
      throw 'saves: the blocking pool is gone';
    });
    round++;
    await page.click('#saves-refresh');
    await settle(page, core);
    assert.equal(await text(page, 'saves-msg'), 'saves: the blocking pool is gone');
    assert.deepEqual(await drawnSlots(page, 'port'), port);

    // Refresh while a slice is on its way: the older overview's slice, answered last, adds
    // nothing. A null (the listing replaced) asks for the overview once more, then keeps
    // what was drawn.
    const held = core.hold('saves_slots');
    const overviews = () => args(core, 'saves_overview').length;
    const before = overviews();
    round++;
    await page.click('#saves-refresh');
    await until(() => held.length === 1, 'the first slice asked for');
    round++;
    await page.click('#saves-refresh');
    await until(() => held.length === 2, 'the newer overview\'s slice asked for');
    held[0].ok(named('OLD', 7).map((name) => ({ ...template, name, icon: null, twin: null })));
    await settle(page, core);
    held[1].ok(null);
    round++;
    await until(() => held.length === 3, 'the overview asked for again');
    held[2].ok(null);
    await settle(page, core);
    await advance(page, 16);
    assert.equal(overviews(), before + 3);
    assert.deepEqual(await drawnSlots(page, 'port'), port);
  });

  test('a long side draws its first slice at once and the rest as it comes, nothing in view moved, the focus kept, the count saying when it is whole', async () => {
    const core = new Core();
    core.savesSlice = 7;
    const template = overview().port[0];
    const names = Array.from({ length: 40 }, (_, i) => `ZQPL36052_S${String(i).padStart(2, '0')}`);
    let round = 0; // changed: the first slot's size
    const slots = () => names.map((name, i) => ({ ...template, name, icon: null, bytes: i ? template.bytes : round }));
    core.on('saves_overview', () => overview((o) => {
      o.port = slots();
      o.rpcs3 = [];
    }));
    const held = core.hold('saves_slots');
    const sliceAt = (from: number) => slots().slice(from, from + 7).map((x) => ({ ...x, twin: null }));
    const page = await s.open(core, 'game');
    await until(() => held.length === 1, 'the second slice asked for');
    await advance(page, 16);
    assert.deepEqual(await drawnSlots(page, 'port'), names.slice(0, 7), 'the first slice drawn before the next comes');
    assert.equal(await text(page, 'saves-port-count'), '7 of 40 save(s) listed so far…');
    assert.equal(await visible(page, '#saves-rpcs3-count'), false);

    // Where a card stands in the window, and whether the focus is on its first button.
    const looks = (name: string) => page.evaluate((sel) => {
      const c = document.querySelector<HTMLElement>(sel);
      return c ? { top: Math.round(c.getBoundingClientRect().top), focused: document.activeElement === c.querySelector('button') } : null;
    }, card('port', name));
    // Answers the slices held until the side is whole, the card `name` looked at after each.
    const comeWhole = async (name: string, from: number) => {
      const before = await looks(name);
      assert.ok(before, `${name} drawn`);
      for (let at = from, k = held.length - 1; at < names.length; at += 7, k++) {
        held[k].ok(sliceAt(at));
        if (at + 7 < names.length) await until(() => held.length === k + 2, `the slice from ${at + 7} asked for`);
        await settle(page, core);
        await advance(page, 16);
        assert.deepEqual(await looks(name), before, `${name} after the slice from ${at}`);
      }
    };
    await page.locator(card('port', names[2])).getByRole('button').first().focus();
    await comeWhole(names[2], 7);
    assert.equal(await text(page, 'saves-port-count'), '40 save(s), all listed');
    assert.equal((await drawnSlots(page, 'port')).at(-1), names[39]);

    // A refresh finding a changed listing: the slots drawn before stand in for those still
    // to come, the player's place among them kept.
    await until(async () => {
      await page.evaluate(() => (document.querySelector('main')!.scrollTop += 200));
      await advance(page, 16);
      return (await page.locator(card('port', names[30])).count()) > 0;
    }, `${names[30]} drawn as the page scrolls down`);
    await page.locator(card('port', names[30])).scrollIntoViewIfNeeded();
    await advance(page, 16);
    round++;
    const asked = held.length;
    await page.evaluate(() => document.getElementById('saves-refresh')!.click());
    await until(() => held.length === asked + 1, 'the new listing\'s second slice asked for');
    await advance(page, 16);
    assert.equal(await text(page, 'saves-port-count'), '7 of 40 save(s) listed so far…');
    await comeWhole(names[30], 7);
    assert.equal(await text(page, 'saves-port-count'), '40 save(s), all listed');
  });

  test('a card standing in for a slot still to come acts on nothing until its slot has come; the focus stays on it and the keys go on', async () => {
    const core = new Core();
    core.savesSlice = 7;
    const template = overview().port[0];
    const names = Array.from({ length: 20 }, (_, i) => `ZQPL36052_S${String(i).padStart(2, '0')}`);
    let round = 0; // changed: the first slot's size, so that a refresh makes a new listing
    const slots = () => names.map((name, i) => ({ ...template, name, icon: null, bytes: i ? template.bytes : round }));
    core.on('saves_overview', () => overview((o) => {
      o.port = slots();
      o.rpcs3 = [];
    }));
    const sliceAt = (from: number) => slots().slice(from, from + 7).map((x) => ({ ...x, twin: null }));
    const page = await s.open(core, 'game');
    await drawnWhole(page, '#saves-port .slot', names.length);
    const acting = () => core.calls.filter((c) => /^saves_(backup|copy|delete_slot)$/.test(c.cmd) || c.cmd === 'reveal').length;
    // Each button of the card of `name`: whether it is off (disabled, or aria-disabled while focused).
    const off = (name: string) => page.evaluate((sel) => [...document.querySelectorAll<HTMLButtonElement>(`${sel} button`)]
      .map((b) => b.disabled || b.getAttribute('aria-disabled') === 'true'), card('port', name));
    const standing = names[12];
    await page.locator(card('port', standing)).scrollIntoViewIfNeeded();
    await page.locator(card('port', standing)).getByRole('button').first().focus();

    // A refresh finds a new listing: its first slice comes, the rest is held.
    const held = core.hold('saves_slots');
    round++;
    await page.evaluate(() => document.getElementById('saves-refresh')!.click());
    await until(() => held.length === 1, 'the new listing\'s second slice asked for');
    await advance(page, 16);
    assert.equal(await text(page, 'saves-port-count'), '7 of 20 save(s) listed so far…');
    assert.ok((await off(names[3])).every((x) => !x), 'a card of the slice come acts');
    for (const name of [names[9], standing, names[19]]) {
      const buttons = await off(name);
      assert.ok(buttons.length > 0 && buttons.every(Boolean), `every button of ${name}, standing in, is off: ${buttons}`);
    }
    // Neither a click nor the keys on a card standing in ask anything of the core; the
    // focus stays where it was and Tab moves it on.
    const before = acting();
    await page.evaluate((sel) => document.querySelectorAll<HTMLButtonElement>(`${sel} button`).forEach((b) => b.click()), card('port', names[9]));
    assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(`${sel} button`), card('port', standing)), true,
      'the focus stays on the button of the card standing in');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Space');
    await advance(page, 16);
    assert.equal(acting(), before, 'nothing asked of the core');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(`${sel} button`), card('port', standing)), false,
      'Tab moves the focus on');

    // The slices come: the cards act again, on the slots of the new listing.
    for (let at = 7, k = 0; at < names.length; at += 7, k++) {
      held[k].ok(sliceAt(at));
      if (at + 7 < names.length) await until(() => held.length === k + 2, `the slice from ${at + 7} asked for`);
      await settle(page, core);
    }
    await advance(page, 16);
    assert.equal(await text(page, 'saves-port-count'), '20 save(s), all listed');
    for (const name of [names[9], standing, names[19]]) assert.ok((await off(name)).every((x) => !x), `${name} acts once its slot has come`);
    core.on('saves_backup', () => null);
    await page.locator(card('port', names[9])).getByRole('button').first().click();
    await until(() => args(core, 'saves_backup').length === 1, 'the backup asked for');
    assert.equal(args(core, 'saves_backup')[0].slot, names[9]);
  });

  test('an item deleted by keys gives the focus to the one now in its place, in every column', async () => {
    const core = new Core();
    core.askAnswer = true;
    let o = overview();
    core.on('saves_overview', () => o);
    const page = await s.open(core, 'game');
    const focused = () => page.evaluate(() => {
      const b = document.activeElement as HTMLElement;
      const item = b.closest<HTMLElement>('.slot, .backup');
      return `${b.closest('[id^="saves-"]')?.id} ${item?.dataset.slot ?? item?.dataset.key} ${b.textContent}`;
    });
    const cases = [
      { list: '#saves-rpcs3', item: card('rpcs3', 'ZQPL36052_RPCS3ONLY'), cmd: 'saves_delete_slot', answer: backup,
        gone: () => (o = overview((x) => (x.rpcs3 = x.rpcs3.filter((sl) => sl.name !== 'ZQPL36052_RPCS3ONLY')))) },
      { list: '#saves-backups', item: '#saves-backups .backup >> nth=0', cmd: 'saves_delete_backup', answer: null,
        gone: () => (o = overview((x) => (x.backups = x.backups.slice(1)))) },
    ];
    for (const c of cases) {
      core.on(c.cmd, () => (c.gone(), c.answer));
      await page.locator(c.item).getByRole('button', { name: 'Delete', exact: true }).focus();
      await page.keyboard.press('Enter');
      await settle(page, core);
      await advance(page, 16);
      await until(async () => (await focused()).startsWith(`${c.list.slice(1)} `), `the focus in ${c.list}: ${await focused()}`);
      assert.match(await focused(), / Delete$/, c.cmd);
    }
  });

  test('a long column puts in the document only the cards near the view, kept as it scrolls, Tab reaching the next card', async () => {
    const core = new Core();
    const template = overview().port[0];
    const names = Array.from({ length: 2000 }, (_, i) => `ZQPL36052_S${String(i).padStart(4, '0')}`);
    const slots = (bytes: (i: number) => number) => names.map((name, i) => ({ ...template, name, icon: null, bytes: bytes(i) }));
    let [port, rpcs3] = [slots(() => 100), slots(() => 100)];
    core.on('saves_overview', () => overview((o) => {
      o.port = port;
      o.rpcs3 = rpcs3;
    }));
    const page = await s.open(core, 'game');
    await drawnWhole(page, card('rpcs3', names[1999]), 1);
    const CARDS = '#saves-port .slot, #saves-rpcs3 .slot';
    // The view's elements, the cards among them, and the first and last slot of each side.
    const counted = () => page.evaluate((sel) => ({
      elements: document.querySelectorAll('#view-game *').length,
      cards: document.querySelectorAll(sel).length,
    }), CARDS);
    const few = await counted();
    assert.ok(few.cards < 100 && few.elements < 2000, JSON.stringify(few));
    for (const side of ['port', 'rpcs3'] as const) {
      const drawn = await drawnSlots(page, side);
      assert.ok(inOrder(names, drawn) && drawn[0] === names[0] && drawn.at(-1) === names[1999], drawn.join());
    }
    // The column stands as high as every card would.
    const high = await page.evaluate(() => document.getElementById('saves-port')!.getBoundingClientRect().height);
    assert.ok(high > 2000 * 60, `column height ${high}`);

    // Every card marked: a card without its mark is a new element. Changes recorded.
    const mark = () => page.evaluate((sel) => document.querySelectorAll<HTMLElement>(sel).forEach((c) => ((c as unknown as { mark?: string }).mark = c.dataset.slot)), CARDS);
    // The cards drawn, each as its column and slot; those not marked.
    const listed = (marked: boolean | null) => page.evaluate(([sel, m]) => [...document.querySelectorAll<HTMLElement>(sel as string)]
      .filter((c) => m === null || ((c as unknown as { mark?: string }).mark === c.dataset.slot) === m)
      .map((c) => `${c.parentElement!.id} ${c.dataset.slot}`), [CARDS, marked] as const);
    const unmarked = () => listed(false);
    await page.evaluate(() => {
      const w = window as unknown as { changes: number };
      w.changes = 0;
      const seen = new MutationObserver((records) => (w.changes += records.length));
      for (const id of ['saves-port', 'saves-rpcs3', 'saves-backups']) seen.observe(document.getElementById(id)!, { childList: true, subtree: true, attributes: true });
    });
    const changes = () => page.evaluate(() => {
      const w = window as unknown as { changes: number };
      const n = w.changes;
      w.changes = 0;
      return n;
    });
    await mark();
    await changes();

    // A refresh that changed nothing changes nothing in the columns.
    await page.evaluate(() => document.getElementById('saves-refresh')!.click());
    await settle(page, core);
    assert.equal(await changes(), 0);

    // Scrolled to the middle: the cards there drawn, as few; those still near the view kept.
    // The browser tells a scroll at its next rendering, which may come after a frame of
    // the fake clock: the page's frames run once its scroll listener has been called.
    await page.evaluate(() => {
      const w = window as unknown as { scrolls: number };
      w.scrolls = 0;
      document.addEventListener('scroll', () => (w.scrolls += 1), { capture: true, passive: true });
    });
    const scrolls = () => page.evaluate(() => (window as unknown as { scrolls: number }).scrolls);
    // Scrolls the page by `px`, or to slot `at` of the port's column.
    const scrollBy = async (px: number, at = -1) => {
      const told = await scrolls();
      await page.evaluate(([by, n]) => {
        const main = document.querySelector('main')!;
        const box = document.getElementById('saves-port')!.getBoundingClientRect();
        main.scrollTop += n < 0 ? by : box.top + (box.height * n) / 2000;
      }, [px, at] as const);
      await until(async () => (await scrolls()) > told, 'the page told of its scroll');
      await advance(page, 16);
      await advance(page, 16);
    };
    await scrollBy(0, 1000);
    const middle = await drawnSlots(page, 'port');
    assert.ok(middle.some((n) => Math.abs(names.indexOf(n) - 1000) < 20) && inOrder(names, middle), middle.join());
    assert.ok((await counted()).cards < 150);
    await mark();
    await scrollBy(100);
    const after = await drawnSlots(page, 'port');
    const fresh = (await unmarked()).filter((c) => c.startsWith('saves-port '));
    assert.ok(fresh.length < after.length / 2, `made anew on a short scroll: ${fresh.join()}`);

    // One slot in view changed: its card alone is made anew, the focus stays put; one far
    // from the view changed: nothing in the document changes.
    const inView = after[Math.floor(after.length / 2)];
    const focused = page.locator(card('port', inView)).getByRole('button', { name: 'Back up', exact: true });
    await focused.focus();
    const atView = names.indexOf(inView);
    await mark();
    await changes();
    const before = await listed(null);
    port = slots((i) => (i === atView + 1 || i === 5 ? 4096 : 100));
    await page.evaluate(() => document.getElementById('saves-refresh')!.click());
    await settle(page, core);
    assert.deepEqual((await unmarked()).filter((c) => before.includes(c)), [`saves-port ${names[atView + 1]}`]);
    assert.ok(await focused.evaluate((b) => b === document.activeElement), 'the focused button keeps the focus');

    // Tab from the last drawn card before a run not drawn reaches the next slot's card;
    // Shift+Tab from the first drawn after one reaches the slot before it.
    const edge = (after: boolean) => page.evaluate((a) => {
      const cards = [...document.querySelectorAll<HTMLElement>('#saves-port .slot')];
      const c = cards.find((x) => (a ? x.nextElementSibling : x.previousElementSibling)?.classList.contains('cards-gap'));
      return c?.dataset.slot ?? '';
    }, after);
    const focusName = () => page.evaluate(() => `${document.activeElement?.closest<HTMLElement>('.slot')?.dataset.slot} ${document.activeElement?.textContent}`);
    for (const [after, key, from, to] of [[true, 'Tab', 'Delete', 'Back up'], [false, 'Shift+Tab', 'Back up', 'Delete']] as const) {
      const at = await edge(after);
      assert.ok(at, 'a card beside a run not drawn');
      await page.locator(card('port', at)).getByRole('button', { name: from, exact: true }).focus();
      await page.keyboard.press(key);
      const next = names[names.indexOf(at) + (after ? 1 : -1)];
      assert.equal(await focusName(), `${next} ${to}`, `${key} from ${at}`);
    }
    // Into the column from its head: its first slot; back into it from the column after it: its last.
    await page.locator('#saves-open-port').focus();
    await page.keyboard.press('Tab');
    assert.equal(await focusName(), `${names[0]} Back up`);
    await page.locator('#saves-open-rpcs3').focus();
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusName(), `${names[1999]} Delete`);
  });

  test('an answer makes at once only the cards in view of one column; the margin and the other columns come in the tasks after', async () => {
    const core = new Core();
    const template = overview().port[0];
    const names = Array.from({ length: 2000 }, (_, i) => `ZQPL36052_S${String(i).padStart(4, '0')}`);
    let round = 0; // every slot's size: changed, every card is made anew
    const slots = () => names.map((name) => ({ ...template, name, icon: null, bytes: 100 + round }));
    core.on('saves_overview', () => overview((o) => {
      o.port = slots();
      o.rpcs3 = slots();
    }));
    const page = await s.open(core, 'game');
    await drawnWhole(page, card('rpcs3', names[1999]), 1);
    await page.evaluate(() => document.getElementById('saves-port')!.scrollIntoView({ block: 'start' }));
    // The cards drawn, once the frames and tasks after the last change have changed nothing
    // (a scroll is told at the browser's own next frame, then drawn at the page's).
    const drawnNow = () => page.evaluate(() => [...document.querySelectorAll<HTMLElement>('#saves-port .slot, #saves-rpcs3 .slot')]
      .map((c) => `${c.parentElement!.id} ${c.dataset.slot}`).sort());
    const steady = async () => {
      let [last, now] = [[] as string[], await drawnNow()];
      for (let i = 0; i < 20 && now.join() !== last.join(); i++) {
        await page.waitForTimeout(50);
        await advance(page, 16);
        await laterTasks(page);
        [last, now] = [now, await drawnNow()];
      }
      return now;
    };
    const before = await steady();
    // Each task's cards made, as the observer hears of them, each as its column and its slot.
    await page.evaluate(() => {
      const w = window as unknown as { drawings: string[][] };
      w.drawings = [];
      const seen = new MutationObserver((records) => {
        const made = records.flatMap((r) => [...r.addedNodes]).filter((n): n is HTMLElement => n instanceof HTMLElement && n.matches('.slot'));
        if (made.length) w.drawings.push(made.map((c) => `${c.parentElement!.id} ${c.dataset.slot}`));
      });
      for (const id of ['saves-port', 'saves-rpcs3']) seen.observe(document.getElementById(id)!, { childList: true });
    });
    round++;
    await page.evaluate(() => document.getElementById('saves-refresh')!.click());
    await settle(page, core);
    const after = await steady();
    const drawings = await page.evaluate(() => (window as unknown as { drawings: string[][] }).drawings);
    assert.ok(drawings.length >= 3, `drawn in ${drawings.length} parts`);
    const [first, ...rest] = drawings;
    assert.ok(first.every((c) => c.startsWith('saves-port ')), `the first part, one column: ${first}`);
    assert.ok(rest.flat().some((c) => c.startsWith('saves-rpcs3 ')) && rest.flat().some((c) => c.startsWith('saves-port ')),
      `the other column and the first one's margin after it: ${rest.map((d) => d.length)}`);
    assert.deepEqual(after, before, 'the same cards drawn in the end');
    assert.deepEqual([...new Set(drawings.flat())].sort(), after, 'each made anew');
  });

  test('a long column: slots gone, come or changed keep each card drawn once and in order, and the focus', async () => {
    const core = new Core();
    core.askAnswer = true;
    const template = overview().port[0];
    const name = (i: number) => `ZQPL36052_S${String(i).padStart(3, '0')}`;
    let names = Array.from({ length: 150 }, (_, i) => name(i));
    let bytes = (_: string) => 100;
    core.on('saves_overview', () => overview((o) => {
      o.port = names.map((n) => ({ ...template, name: n, icon: null, bytes: bytes(n) }));
      o.rpcs3 = [];
    }));
    core.on('saves_delete_slot', (a) => {
      names = names.filter((n) => n !== a.slot);
      return backup;
    });
    const page = await s.open(core, 'game');
    await drawnWhole(page, card('port', names[0]), 1);
    // The column's top in view: the cards there drawn.
    await page.locator('#saves-port').evaluate((box) => box.scrollIntoView());
    await drawnWhole(page, card('port', names[12]), 1);
    // The column as drawn: its slots drawn (in order) and which cards are the elements marked before.
    const drawn = () => page.evaluate(() => {
      const cards = [...document.getElementById('saves-port')!.querySelectorAll<HTMLElement>('.slot')];
      return {
        slots: cards.map((c) => c.dataset.slot!),
        marked: cards.filter((c) => (c as unknown as { mark?: string }).mark === c.dataset.slot).map((c) => c.dataset.slot!),
      };
    });
    const mark = () => page.evaluate(() => document.querySelectorAll<HTMLElement>('#saves-port .slot').forEach((c) => ((c as unknown as { mark?: string }).mark = c.dataset.slot)));
    const focused = () => page.evaluate(() => {
      const b = document.activeElement!;
      return `${b.closest<HTMLElement>('.slot')?.dataset.slot} ${b.textContent}`;
    });

    // Deleted from the list: every other card drawn is kept; the focus goes to the card now
    // in the deleted one's place.
    // Made anew: the cards drawn before and now that are not the same elements.
    const madeAnew = (before: string[], now: { slots: string[]; marked: string[] }) =>
      now.slots.filter((n) => before.includes(n) && !now.marked.includes(n));
    for (const at of [3, 10]) {
      await mark();
      const before = (await drawn()).slots;
      const gone = names[at];
      await click(page, card('port', gone), 'Delete');
      await settle(page, core);
      const now = await drawn();
      assert.ok(inOrder(names, now.slots) && !now.slots.includes(gone), `${gone} deleted`);
      assert.deepEqual(madeAnew(before, now), [], `${gone} deleted`);
      assert.equal(await focused(), `${names[at]} Delete`, `${gone} deleted`);
    }

    // A slot come near the top, one changed: those two made, the others kept.
    await mark();
    const before = (await drawn()).slots;
    names = [...names.slice(0, 3), 'ZQPL36052_NEW', ...names.slice(3)];
    bytes = (n) => (n === names[6] ? 4096 : 100);
    await page.click('#saves-refresh');
    await settle(page, core);
    const now = await drawn();
    assert.ok(inOrder(names, now.slots) && now.slots.includes('ZQPL36052_NEW'));
    assert.deepEqual(madeAnew(before, now), [names[6]]);

    // Cut to 10, to none, and grown again.
    for (const n of [10, 0, 150]) {
      names = Array.from({ length: n }, (_, i) => name(i));
      await page.click('#saves-refresh');
      await settle(page, core);
      const slotsNow = (await drawn()).slots;
      if (n === 10) assert.deepEqual(slotsNow, names);
      else if (!n) assert.equal(await text(page, 'saves-port'), en['saves.none']);
      else assert.ok(inOrder(names, slotsNow) && slotsNow[0] === names[0] && slotsNow.at(-1) === names[149] && slotsNow.length < 150);
    }
  });

  test('one RPCS3 user: no picker, that user used; none: the column says so and the port offers no copy', async () => {
    const core = new Core();
    core.on('saves_overview', () => overview((o) => (o.rpcs3Users = ['00000001'])));
    core.askAnswer = true;
    core.on('saves_copy', () => copyReport);
    let page = await s.open(core, 'game');
    assert.equal(await visible(page, '#saves-user-wrap'), false);
    await click(page, card('rpcs3', 'ZQPL36052_RPCS3ONLY'), 'Copy to the port');
    await settle(page, core);
    assert.deepEqual(args(core, 'saves_copy'), [{ from: 'rpcs3', to: 'port', user: '00000001', slot: 'ZQPL36052_RPCS3ONLY' }]);

    const none = new Core();
    none.on('saves_overview', () => overview((o) => {
      o.rpcs3Users = [];
      o.rpcs3 = [];
      o.backups = [];
      o.port = o.port.slice(2);
    }));
    page = await s.open(none, 'game');
    assert.deepEqual(await texts(page, '#saves-rpcs3 > *'), ['RPCS3 has no users here.']);
    assert.deepEqual(await texts(page, '#saves-port button'), ['Back up', 'Show', 'Delete']);
    assert.deepEqual(await texts(page, '#saves-backups > *'), ['No backups yet.']);
    none.on('saves_overview', () => overview((o) => (o.port = [])));
    await page.click('#saves-refresh');
    await settle(page, none);
    assert.deepEqual(await texts(page, '#saves-port > *'), ['No saves.']);
  });

  test('copy both ways: the question names the side and the save; a declined one changes nothing', async () => {
    const core = new Core();
    const page = await s.open(core, 'game');
    await page.evaluate(() => (document.getElementById('saves-msg')!.textContent = 'earlier'));
    await click(page, card('port', 'ZQPL36052_PROFILE'), 'Copy to RPCS3');
    await settle(page, core);
    assert.deepEqual(core.dialogs.map((d) => d.options), [
      { title: 'Copy', kind: 'warning', okLabel: 'Replace', cancelLabel: 'Cancel', destructive: true, message: 'Replace RPCS3\'s Chapter 2 with this one? RPCS3\'s is backed up first.' },
    ]);
    assert.deepEqual(args(core, 'saves_copy'), []);
    assert.equal(await text(page, 'saves-msg'), 'earlier');
    assert.equal(args(core, 'saves_overview').length, 1, 'no refresh after a declined question');

    core.askAnswer = true;
    core.on('saves_copy', () => copyReport);
    await click(page, card('port', 'ZQPL36052_PROFILE'), 'Copy to RPCS3');
    await settle(page, core);
    assert.deepEqual(args(core, 'saves_copy'), [{ from: 'port', to: 'rpcs3', user: '00000001', slot: 'ZQPL36052_PROFILE' }]);
    assert.equal(await text(page, 'saves-msg'), 'Copied. What was there before is backed up (the newest under Backups).');
    assert.equal(args(core, 'saves_overview').length, 2, 'a fresh overview after the action');

    core.on('saves_copy', () => ({ ...copyReport, backup: null }));
    await click(page, card('rpcs3', 'ZQPL36052_RPCS3ONLY'), 'Copy to the port');
    await settle(page, core);
    assert.deepEqual(core.dialogs[2].options, { title: 'Copy', kind: 'warning', okLabel: 'Copy', cancelLabel: 'Cancel', destructive: false, message: 'Copy ZQPL36052_RPCS3ONLY to This port?' },
      'a copy that replaces nothing is no destructive question');
    assert.equal(await text(page, 'saves-msg'), 'Copied.');

    // A question that cannot be asked is no answer: the copy is told why it did not happen.
    core.askAnswer = 'unasked';
    await click(page, card('rpcs3', 'ZQPL36052_RPCS3ONLY'), 'Copy to the port');
    await settle(page, core);
    assert.equal(await text(page, 'saves-msg'), en['fail.coreUnreachable']);
    assert.equal(args(core, 'saves_copy').length, 2);
  });

  test('one action at a time: while one runs every button waits and its item shows busy', async () => {
    const core = new Core();
    core.askAnswer = true;
    const held = core.hold('saves_copy');
    const page = await s.open(core, 'game');
    await click(page, card('port', 'ZQPL36052_SLOT1'), 'Copy to RPCS3');
    await settle(page, core);
    assert.equal(held.length, 1);
    assert.match((await page.getAttribute(card('port', 'ZQPL36052_SLOT1'), 'class'))!, /\bbusy\b/);
    const enabled = await page.evaluate((sel) => [...document.querySelectorAll<HTMLButtonElement>(sel)]
      .filter((b) => !b.disabled && b.getAttribute('aria-disabled') !== 'true').map((b) => b.id || b.textContent), SAVES_BUTTONS);
    assert.deepEqual(enabled, ['saves-refresh', 'saves-open-port', 'saves-open-rpcs3', 'saves-open-backups']);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Copy to RPCS3', 'the button pressed keeps the focus');
    await page.evaluate(() => document.getElementById('saves-backup-all')!.click());
    await settle(page, core);
    assert.deepEqual(args(core, 'saves_backup'), [], 'a second action is ignored');

    held[0].err('copy to the same side');
    await settle(page, core);
    assert.equal(await text(page, 'saves-msg'), 'copy to the same side');
    assert.doesNotMatch((await page.getAttribute(card('port', 'ZQPL36052_SLOT1'), 'class'))!, /busy/);
    assert.equal(await page.locator(`${SAVES_BUTTONS}:disabled`).count(), 0);
  });

  test('while a Play is being prepared: the banner says a change waits for it, the buttons stay on', async () => {
    const core = new Core();
    core.on('saves_overview', () => overview((o) => {
      o.gameStarting = true;
    }));
    const page = await s.open(core, 'game');
    assert.ok(await visible(page, '#saves-busy'));
    assert.equal(await page.textContent('#saves-busy strong'), en['saves.startingTitle']);
    assert.equal(await page.textContent('#saves-busy span'), en['saves.startingBody']);
    assert.equal(await page.locator(`${SAVES_BUTTONS}:disabled`).count(), 0);
  });

  test('while the game runs: the banner, the buttons that wait, the refusal of what stays usable', async () => {
    const core = new Core();
    core.on('saves_overview', () => overview((o) => {
      o.gameRunning = true;
      o.rpcs3Running = true;
    }));
    core.askAnswer = true;
    const refusal = 'the game is running: close it before changing saves';
    core.on('saves_delete_backup', () => {
      throw refusal;
    });
    const page = await s.open(core, 'game');
    assert.ok(await visible(page, '#saves-busy'));
    assert.equal(await text(page, 'saves-rpcs3-open'), en['saves.rpcs3Open']);
    assert.ok(await visible(page, '#saves-rpcs3-open'));
    const enabled = await page.evaluate((sel) => [...document.querySelectorAll<HTMLButtonElement>(sel)]
      .filter((b) => !b.disabled).map((b) => b.id || b.textContent), SAVES_BUTTONS);
    assert.deepEqual(enabled, ['saves-refresh', 'saves-open-port', 'saves-open-rpcs3', 'saves-open-backups',
      ...Array(7).fill('Delete')]);
    await click(page, '#saves-backups .backup >> nth=0', 'Delete');
    await settle(page, core);
    assert.deepEqual(args(core, 'saves_delete_backup'), [{ id: overview().backups[0].id }]);
    assert.equal(await text(page, 'saves-msg'), refusal);
    assert.equal(await page.locator('#saves-backups .backup').count(), 7);
  });

  test('the other actions: their questions, arguments and result lines', async () => {
    const core = new Core();
    core.askAnswer = true;
    const page = await s.open(core, 'game');
    const o = overview();
    const when = await dateOf(page, o.backups[1].created, 'en');
    const cases: { what: string; cmd: string; answer: unknown; run: () => Promise<void>; args: unknown; ask?: object; msg: string }[] = [
      {
        what: 'a slot backed up', cmd: 'saves_backup', answer: backup, run: () => click(page, card('rpcs3', 'ZQPL36052_RPCS3ONLY'), 'Back up'),
        args: { side: 'rpcs3', user: '00000001', slot: 'ZQPL36052_RPCS3ONLY' }, msg: 'Backed up: the newest under Backups.',
      },
      {
        what: 'nothing to back up', cmd: 'saves_backup', answer: null, run: () => click(page, card('port', 'quick.sav'), 'Back up'),
        args: { side: 'port', user: '00000001', slot: 'quick.sav' }, msg: '',
      },
      {
        what: 'everything backed up', cmd: 'saves_backup', answer: backup, run: () => page.click('#saves-backup-all'),
        args: { side: 'port', user: '', slot: null }, msg: 'Backed up: the newest under Backups.',
      },
      {
        what: 'no port saves', cmd: 'saves_backup', answer: null, run: () => page.click('#saves-backup-all'),
        args: { side: 'port', user: '', slot: null }, msg: 'No saves.',
      },
      {
        what: 'a slot deleted', cmd: 'saves_delete_slot', answer: backup, run: () => click(page, card('port', 'ZQPL36052_PROFILE'), 'Delete'),
        args: { side: 'port', user: '00000001', slot: 'ZQPL36052_PROFILE' },
        ask: { title: 'Delete', kind: 'warning', okLabel: 'Delete', cancelLabel: 'Cancel', destructive: true, message: 'Delete Chapter 2? It is backed up first.' },
        msg: 'Deleted (backed up first: the newest under Backups).',
      },
      {
        what: 'a backup restored', cmd: 'saves_restore', answer: coreRecord('saves-report-restore'),
        run: () => click(page, '#saves-backups .backup >> nth=1', 'Restore'), args: { id: o.backups[1].id, slot: null },
        ask: { title: 'Restore', kind: 'warning', okLabel: 'Restore', cancelLabel: 'Cancel', destructive: true, message: fill(en['saves.restoreAsk'], { when }) },
        msg: 'Restored. What was there before is backed up (the newest under Backups).',
      },
      {
        what: 'a backup deleted', cmd: 'saves_delete_backup', answer: null, run: () => click(page, '#saves-backups .backup >> nth=1', 'Delete'),
        args: { id: o.backups[1].id }, ask: { title: 'Delete', kind: 'warning', okLabel: 'Delete', cancelLabel: 'Cancel', destructive: true, message: `Delete the backup from ${when}?` }, msg: '',
      },
    ];
    for (const c of cases) {
      await page.evaluate(() => (document.getElementById('saves-msg')!.textContent = 'earlier'));
      core.on(c.cmd, () => c.answer);
      const calls = core.calls.length;
      const dialogs = core.dialogs.length;
      await c.run();
      await settle(page, core);
      assert.deepEqual(core.calls.slice(calls).map((x) => [x.cmd, x.args]), [[c.cmd, c.args], ['saves_overview', { user: '00000001', listing: 1 }]], c.what);
      assert.deepEqual(core.dialogs.slice(dialogs).map((d) => d.options), c.ask ? [c.ask] : [], c.what);
      assert.equal(await text(page, 'saves-msg'), c.msg, c.what);
    }

    const calls = core.calls.length;
    await page.selectOption('#saves-user', '00000002');
    await settle(page, core);
    assert.deepEqual(core.calls.slice(calls).map((x) => [x.cmd, x.args]), [['saves_overview', { user: '00000002', listing: 1 }]]);
    core.on('reveal', () => null);
    for (const id of ['saves-open-port', 'saves-open-rpcs3', 'saves-open-backups']) await page.click(`#${id}`);
    await click(page, card('port', 'ZQPL36052_SLOT1'), 'Show');
    await settle(page, core);
    assert.deepEqual(args(core, 'reveal').map((a) => a.path), [o.portDir, o.rpcs3Dir, o.backupsDir, o.port[1].path]);
    // Which RPCS3 folder the saves come from (the native one or the Flatpak's) is said,
    // under the home folder as "~" as every other path.
    assert.ok(o.rpcs3Home, 'the overview names the RPCS3 folder');
    assert.equal(await text(page, 'saves-rpcs3-where'), fill(en['saves.rpcs3Where'], { path: homeRelative(o.rpcs3Home) }));
    core.on('saves_overview', () => ({ ...overview(), rpcs3Home: '/home/player/.var/app/net.rpcs3.RPCS3/config/rpcs3' }));
    await page.click('#saves-refresh');
    await settle(page, core);
    assert.equal(await text(page, 'saves-rpcs3-where'), 'RPCS3\'s folder: ~/.var/app/net.rpcs3.RPCS3/config/rpcs3');
  });

  test('export and import: the dialogs, a cancel that changes nothing, the paths, an error with markup', async () => {
    const core = new Core();
    core.askAnswer = true;
    const page = await s.open(core, 'game');
    await page.evaluate(() => (document.getElementById('saves-msg')!.textContent = 'earlier'));
    const zip = [{ name: 'ZIP', extensions: ['zip'] }];

    await page.click('#saves-export-zip');
    await settle(page, core);
    assert.deepEqual(core.dialogs.map((d) => [d.dialog, d.options]),
      [['save', { title: 'Export .zip…', defaultPath: 'tolvarinde-saves.zip', filters: zip }]]);
    assert.equal(await text(page, 'saves-msg'), 'earlier', 'cancelled');
    assert.equal(args(core, 'saves_overview').length, 1);

    core.dialogAnswer = '/home/player/my saves';
    core.on('saves_export_zip', (a) => `${a.dest}.zip`);
    await page.click('#saves-export-zip');
    await settle(page, core);
    assert.deepEqual(args(core, 'saves_export_zip'), [{ slots: null, dest: '/home/player/my saves' }]);
    assert.equal(await text(page, 'saves-msg'), 'Exported to /home/player/my saves.zip.');

    core.dialogAnswer = '/home/player/old.zip';
    const imported = coreRecord<SavesReport>('saves-report-import');
    core.on('saves_import_zip', () => imported);
    await page.click('#saves-import-zip');
    await settle(page, core);
    assert.deepEqual(core.dialogs.slice(2).map((d) => [d.dialog, d.options]), [
      ['open', { title: 'Choose a .zip of saves', filters: zip }],
      ['ask', { title: 'Import saves', kind: 'warning', okLabel: 'Import', cancelLabel: 'Cancel', destructive: true, message: en['saves.importAsk'] }],
    ]);
    assert.deepEqual(args(core, 'saves_import_zip'), [{ path: '/home/player/old.zip' }]);
    assert.ok(imported.backup);
    assert.equal(await text(page, 'saves-msg'), 'Imported 3 save(s). What was there before is backed up (the newest under Backups).');

    const error = `<b>${markup}</b>: not a zip archive`;
    core.on('saves_import_zip', () => {
      throw error;
    });
    await page.click('#saves-import-zip');
    await settle(page, core);
    assert.equal(await text(page, 'saves-msg'), error);
    // A failure is an alert that holds the core's text as text, no markup.
    assert.deepEqual(await page.evaluate(() => [...document.getElementById('saves-msg')!.children].map((e) => [e.getAttribute('role'), e.childElementCount])),
      [['alert', 0]]);
    assert.equal(await page.locator('#saves-port .slot').count(), 3, 'the overview stays');

    core.askAnswer = false;
    const before = core.calls.length;
    await page.click('#saves-import-zip');
    await settle(page, core);
    assert.deepEqual(core.names().slice(before), ['saves_import_check'], 'a declined import asks the core nothing more than its look at the file');
  });

  test('nothing to export is told before the chooser opens, a file that is no .zip before the import asks, in the page\'s language', async () => {
    const none = coreRecord<Failure>('saves-export-none');
    const notZip = coreRecord<Failure>('saves-import-not-zip');
    for (const [lang, d] of [['en', en], ['pt-BR', ptBR]] as const) {
      const core = new Core({ uiLang: lang });
      core.askAnswer = true;
      core.on('saves_export_check', () => {
        throw none;
      });
      core.on('saves_import_check', () => {
        throw notZip;
      });
      const page = await s.open(core, 'game');
      await page.click('#saves-export-zip');
      await settle(page, core);
      assert.deepEqual(core.dialogs, [], `${lang}: no chooser`);
      assert.equal(await text(page, 'saves-msg'), d['saves.noneToExport'], lang);
      core.dialogAnswer = notZip.subject!;
      await page.click('#saves-import-zip');
      await settle(page, core);
      assert.deepEqual(core.dialogs.map((x) => x.dialog), ['open'], `${lang}: no question`);
      assert.equal(await text(page, 'saves-msg'), fill(d['saves.notAZip'], { path: notZip.subject! }), lang);
      assert.deepEqual(core.names().filter((n) => n.startsWith('saves_') && n.endsWith('_zip')), [], `${lang}: neither ran`);
      await s.close();
    }
  });

  test('backups to keep: a whole number from 0 to 100, saved with the settings, anything else refused with the range; a failed overview keeps the last', async () => {
    const core = new Core({ saveBackupsKeep: 4 });
    const page = await s.open(core, 'game');
    assert.equal(await page.inputValue('#saves-keep'), '4');
    const stored = () => (core.calls.filter((c) => c.cmd === 'save_settings').at(-1)?.args.settings as { saveBackupsKeep: number } | undefined)?.saveBackupsKeep;
    // Typed, then left: what is stored, and the field's line (null: the range refused).
    for (const [typed, want] of [['250', 4], ['2.6', 4], ['-3', 4], ['', 4], ['12', 12], ['0', 0], ['100', 100], ['101', 100]] as const) {
      await page.evaluate((v) => {
        const keep = document.getElementById('saves-keep') as HTMLInputElement;
        keep.value = v;
        keep.dispatchEvent(new Event('input'));
        keep.dispatchEvent(new Event('change'));
      }, typed);
      await advance(page, 250);
      await settle(page, core);
      assert.equal(stored() ?? 4, want, typed);
      assert.equal(await page.inputValue('#saves-keep'), String(want), `${typed}: the field shows what is stored`);
      const refused = String(want) !== typed;
      assert.equal(await text(page, 'saves-keep-msg'), refused ? fill(en['settings.wholeNumber'], { min: 0, max: 100 }) : '', typed);
    }

    core.on('saves_overview', () => {
      throw 'saves: the blocking pool is gone';
    });
    await page.click('#saves-refresh');
    await settle(page, core);
    assert.equal(await text(page, 'saves-msg'), 'saves: the blocking pool is gone');
    assert.equal(await page.locator('#saves-backups .backup').count(), 7);
  });
});
