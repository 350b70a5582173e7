// Columns of cards drawn by key, a slice at a time (the saves manager's slots and backups).
// Each column keeps the element it drew for each item, by the item's identity (the slot's
// name, the backup's id), with the version of the record it was made from. A drawing keeps
// every element whose version is unchanged and only sets its buttons' state, so a refresh
// that changed nothing costs a comparison per item and keeps focus and selection. An item
// that changed or came is made anew a slice at a time: the ones in view first, then slices
// of a few milliseconds, each a task of its own (a timer) so that the page answers and
// paints between them; an old element stays until its new one replaces it. A new drawing
// takes over from the slices of the last. An element gone lets go of its waiting picture
// (slotpictures.ts).
// A column holds its cards in groups of GROUP (div.cards, by the item's place): the engine
// lays out and paints a column by walking its children, so a frame that adds cards to one
// group walks the groups, not the thousands of cards drawn before.
import { afterFrame, byId, el } from '../spine/dom';
import { t } from '../spine/i18n';
import { dropped } from './slotpictures';

export interface Item {
  id: string; // unique within its column
  version: string; // everything its element shows but its buttons' state
  lock: string; // its buttons' state (disabled, busy)
  make: (old: HTMLElement | undefined) => HTMLElement; // may take over the old element's picture
  setLock: (node: HTMLElement) => void;
}
interface Drawn {
  version: string;
  node: HTMLElement;
}
export interface Job {
  near: boolean; // its old element is in view
  rank: number; // place in the drawing order when not in view
  run: () => void;
}

const columns = new Map<string, Map<string, Drawn>>(); // by the column's id, then the item's
const locks = new WeakMap<HTMLElement, string>(); // the buttons' state each element shows
// The cards are made in slices, one after each display frame: here what a frame costs is
// mostly the engine's drawing of the cards just made, so a slice makes items for a few
// milliseconds and a few dozen at most, and at least a few, so that a machine busy
// elsewhere still gets on.
const SLICE_MS = 10;
const SLICE_LEAST = 8;
const SLICE_MOST = 48;
const GROUP = 64;
const SHORT_LIST = 24;
let drawing = 0;

function lockItem(item: Item, node: HTMLElement): void {
  if (locks.get(node) === item.lock) return;
  item.setLock(node);
  locks.set(node, item.lock);
}

const inView = (node: HTMLElement) => {
  const r = node.getBoundingClientRect();
  return r.height > 0 && r.bottom > 0 && r.top < innerHeight;
};

// Plans a column, reading only (where the elements drawn before stand), and answers its
// drawing: the elements kept are put in order at once, the items to make come back as jobs.
// `empty` is the key of the text an empty column shows. `rank` places its items among the
// other columns' when none is in view.
export function column(id: string, items: Item[], empty: string, rank = (i: number) => i): () => Job[] {
  const box = byId(id);
  if (!box) return () => [];
  const before = columns.get(id) ?? new Map<string, Drawn>();
  const now = new Map<string, Drawn>();
  const seen = new Set<string>(); // an identity given twice is told apart by its place
  const keys = items.map((item, i) => (seen.has(item.id) ? `${item.id}\n${i}` : (seen.add(item.id), item.id)));
  const kept: [number, HTMLElement][] = []; // each element kept, with its item's place
  const jobs: Job[] = [];
  items.forEach((item, i) => {
    const old = before.get(keys[i]);
    if (old) {
      now.set(keys[i], old);
      kept.push([i, old.node]);
      if (old.version === item.version) return;
    }
    jobs.push({ near: !!old && inView(old.node), rank: rank(i), run: () => make(box, now, items, keys, i) });
  });
  return () => {
    columns.set(id, now);
    for (const [key, d] of before) if (now.get(key) !== d) dropped(d.node);
    if (!items.length) {
      box.replaceChildren(el('p', 'muted', t(empty)));
      return [];
    }
    const groups = groupsOf(box, Math.ceil(items.length / GROUP));
    const keep = new Set(kept.map(([, node]) => node));
    for (const group of groups) for (const child of [...group.children]) if (!keep.has(child as HTMLElement)) child.remove();
    let at = 0;
    groups.forEach((group, g) => {
      let n = 0;
      for (; at < kept.length && kept[at][0] < (g + 1) * GROUP; at++, n++) {
        const node = kept[at][1];
        if (group.children[n] !== node) group.insertBefore(node, group.children[n] ?? null);
      }
    });
    items.forEach((item, i) => {
      const d = now.get(keys[i]);
      if (d) lockItem(item, d.node);
    });
    return jobs;
  };
}

// The column's `count` groups, made or removed to that number; anything else in the
// column (the text of an empty one) goes.
function groupsOf(box: HTMLElement, count: number): HTMLElement[] {
  const groups = [...box.children].filter((c): c is HTMLElement => c.classList.contains('cards'));
  if (groups.length !== box.children.length) box.replaceChildren(...groups);
  while (groups.length > count) groups.pop()!.remove();
  while (groups.length < count) groups.push(box.appendChild(el('div', 'cards')));
  return groups;
}

// Makes item `i` of a column: in place of its old element, else in its group after the
// item before it.
function make(box: HTMLElement, now: Map<string, Drawn>, items: Item[], keys: string[], i: number): void {
  const item = items[i];
  const old = now.get(keys[i]);
  const node = item.make(old?.node);
  lockItem(item, node);
  if (old) {
    old.node.replaceWith(node);
    dropped(old.node);
  } else {
    const first = i - (i % GROUP);
    let j = i - 1;
    while (j >= first && !now.has(keys[j])) j--;
    if (j >= first) now.get(keys[j])!.node.after(node);
    else (box.children[Math.floor(i / GROUP)] as HTMLElement | undefined)?.prepend(node);
  }
  now.set(keys[i], { version: item.version, node });
}

// A long list: the columns as put in order are drawn first; then the jobs in view, in one
// slice; then the rest, a slice after each frame.
export function drawSlices(jobs: Job[]): void {
  const mine = ++drawing;
  const near = jobs.filter((j) => j.near);
  const queue = [...near, ...jobs.filter((j) => !j.near).sort((a, b) => a.rank - b.rank)];
  let next = 0;
  const slice = (least: number) => {
    if (mine !== drawing) return;
    const start = next;
    const end = performance.now() + SLICE_MS;
    const more = () => next - start < least || (next - start < SLICE_MOST && performance.now() < end);
    while (next < queue.length && more()) queue[next++].run();
    if (next < queue.length) afterFrame(() => slice(SLICE_LEAST));
  };
  // A short list costs less than a frame: it is drawn at once.
  if (queue.length <= SHORT_LIST) slice(queue.length);
  else afterFrame(() => slice(Math.max(SLICE_LEAST, near.length)));
}
