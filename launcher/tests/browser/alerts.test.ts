// Failures told in the lines of Home, Game and Advanced are alerts holding the page's
// words: a shortcut not made, a Reset not saved, a disc image not mounted, a game log
// not read (said once, not again at each poll).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { ptBR } from '../../src/texts/pt-BR';
import { fill, session } from './session';
import { advance, Core, settle } from './standin';

// The alert in a line, marked so one made again shows; null when the line holds none.
const alert = (page: Page, id: string) =>
  page.evaluate((i) => {
    const a = document.querySelector(`#${i} > [role="alert"]`) as (HTMLElement & { seen?: boolean }) | null;
    const was = a?.seen === true;
    if (a) a.seen = true;
    return a ? { text: a.textContent, was } : null;
  }, id);
const press = (id: string) => (page: Page) => page.evaluate((i) => document.getElementById(i)!.click(), id);

describe('failures are alerts', () => {
  const s = session();

  test('a shortcut, a Reset, a disc image and the game log that fail: an alert in each line, in the page\'s words', async () => {
    // Each: the view (and tab), the command that fails and its text, how the player gets
    // there, the lines and what each says.
    const cases: [string, string, string, (page: Page) => Promise<unknown>, [string, string][]][] = [
      ['home', 'create_play_shortcut', 'no desktop folder', press('make-shortcut'),
        [['status-msg', fill(ptBR['home.shortcutFailed'], { e: 'no desktop folder' })]]],
      ['advanced', 'save_settings', 'the disk is full', press('reset'), [['reset-msg', 'the disk is full']]],
      ['game', 'mount_image', 'wrong fs type', press('disc-mount'), [['disc-msg', 'wrong fs type'], ['home-msg', 'wrong fs type']]],
      ['advanced:log', 'read_game_log', 'the log is a folder', async () => undefined, [['glog-state', 'the log is a folder']]],
    ];
    for (const [view, command, failure, act, lines] of cases) {
      const core = new Core({ uiLang: 'pt-BR' });
      core.askAnswer = true;
      core.dialogAnswer = '/home/ana/disc.iso';
      core.on(command, () => {
        throw failure;
      });
      const [name, tab] = view.split(':');
      const page = await s.open(core, name);
      if (tab) await page.click(`button.tab[data-tab="${tab}"]`);
      await settle(page, core);
      await act(page);
      await settle(page, core);
      for (const [line, want] of lines) assert.deepEqual(await alert(page, line), { text: want, was: false }, `${command}: ${line}`);
      if (command === 'read_game_log') {
        // The next poll fails alike: the same alert stands.
        await advance(page, 2100);
        await settle(page, core);
        assert.ok(core.names().filter((n) => n === command).length > 1, 'the log was asked for again');
        assert.deepEqual(await alert(page, 'glog-state'), { text: failure, was: true }, 'not made again');
      }
    }
  });
});
