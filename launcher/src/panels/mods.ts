// The texture packs of the Graphics view: the packs the core finds in the mods folder, the
// ticked ones first in their priority order (stored in the `mods` setting), the others
// after them; the dump switch and the two folders. The list follows the disk: it is asked
// for again when the view opens and whenever the window gets the focus.
import { invoke } from '../spine/bridge';
import { bindSwitch, updateSettings } from '../spine/controls';
import { byId } from '../spine/dom';
import { t } from '../spine/i18n';
import { reveal } from '../spine/openers';
import type { ModPack, ModsView } from '../spine/records';
import { page } from '../spine/shell';

const state = { ready: false, view: null as ModsView | null };

// The enabled packs: the setting's names, in order, that are packs on disk now.
function enabled(): string[] {
  const names = new Set((state.view?.packs ?? []).map((p) => p.name));
  const stored = Array.isArray(page.settings.mods) ? page.settings.mods : [];
  return stored.filter((n, i) => names.has(n) && stored.indexOf(n) === i);
}

function store(list: string[]): void {
  updateSettings({ mods: list });
  drawMods();
}

function move(list: string[], i: number, by: -1 | 1): void {
  const j = i + by;
  if (j < 0 || j >= list.length) return;
  [list[i], list[j]] = [list[j], list[i]];
  store(list);
}

// Set-up, entering Graphics, Refresh and the window's focus: the packs on disk.
export async function refreshMods(): Promise<void> {
  try {
    state.view = await invoke<ModsView>('list_mods');
  } catch {
    state.view = null; // nothing known: the empty-list item, and the folder buttons do nothing
  }
  drawMods();
}

function item(pack: ModPack, on: string[]): HTMLLIElement {
  const li = document.createElement('li');
  const index = on.indexOf(pack.name);
  li.className = index >= 0 ? 'mod on' : 'mod';
  const label = document.createElement('label');
  const tick = document.createElement('input');
  tick.type = 'checkbox';
  tick.checked = index >= 0;
  tick.addEventListener('change', () => store(tick.checked ? [...on, pack.name] : on.filter((n) => n !== pack.name)));
  const text = document.createElement('span');
  const name = document.createElement('strong');
  name.textContent = pack.name;
  const line = document.createElement('span');
  line.className = 'msg';
  const count = t('mods.textures', { n: pack.textures });
  line.textContent = pack.description ? `${pack.description} · ${count}` : count;
  text.append(name, line);
  label.append(tick, text);
  li.append(label);
  if (index >= 0) {
    const order = document.createElement('span');
    order.className = 'mod-order';
    for (const [arrow, key, by] of [['↑', 'mods.up', -1], ['↓', 'mods.down', 1]] as const) {
      const b = document.createElement('button');
      b.textContent = arrow;
      b.title = t(key);
      b.disabled = by < 0 ? index === 0 : index === on.length - 1;
      b.addEventListener('click', () => move([...on], index, by));
      order.append(b);
    }
    li.append(order);
  }
  return li;
}

export function drawMods(): void {
  if (!state.ready) return;
  const list = byId('mods-list');
  if (!list) return;
  const packs = state.view?.packs ?? [];
  if (!packs.length) {
    const none = document.createElement('li');
    none.className = 'muted';
    none.textContent = t('mods.none');
    list.replaceChildren(none);
    return;
  }
  const on = enabled();
  const byName = new Map(packs.map((p) => [p.name, p]));
  const first = on.map((n) => byName.get(n)!);
  const rest = packs.filter((p) => !on.includes(p.name));
  list.replaceChildren(...[...first, ...rest].map((p) => item(p, on)));
}

// Reveals one of the view's folders, asking for the view first when none is known.
async function openFolder(field: 'dir' | 'dumpDir'): Promise<void> {
  if (!state.view) await refreshMods();
  if (state.view) await reveal(state.view[field], 'mods-msg');
}

export function setUpMods(): void {
  bindSwitch('mods-dump', 'modsDump');
  byId('mods-refresh')?.addEventListener('click', () => void refreshMods());
  byId('mods-open')?.addEventListener('click', () => void openFolder('dir'));
  byId('mods-dump-open')?.addEventListener('click', () => void openFolder('dumpDir'));
  window.addEventListener('focus', () => void refreshMods());
  state.ready = true;
  void refreshMods();
}
