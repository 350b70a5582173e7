// Columns of cards drawn by what is in view (the saves manager's slots and backups). A
// column's items are made only for the cards drawn (a list of 20,000 costs a drawing its
// identities and the cards in view), and it puts in the document only the cards in view
// and a margin above and below it; its first and last card (so that Tab and
// Shift+Tab enter it where they did when every card was there); and the card holding the
// focus with the one on each side of it (so that Tab and Shift+Tab reach the next card,
// and a card scrolled away from keeps the focus). A short list has every card drawn. Each
// run of cards not drawn is a gap element of their height: measured once drawn (by the
// item's identity), guessed from those measured before that. Scrolling draws the column
// again at the next frame.
// A card drawn is kept while its item's version is unchanged and only its buttons' state is
// set: a drawing that changed nothing costs a comparison per card drawn, moves no element
// and keeps focus and selection. A card whose item changed is made anew in its place. A
// column in a hidden view is not laid out or drawn: it is drawn when its view shows again.
// A card gone lets go of its waiting picture (slotpictures.ts). Items still to come (a long
// list taken in slices) stand as blank space of their guessed height after the column's
// last card, so that the column is as high as it will be and what is in view stays put
// as they come.
// No drawing holds the page longer than what is seen needs: the columns an answer draws are
// drawn one per task, and a drawing makes at once only the new cards in view (with the
// ends and those by the focus), those of the margin in a task after it.
import { byId, el, nextTask } from '../spine/dom';
import { t } from '../spine/i18n';
import { dropped } from './slotpictures';

export interface Item {
  id: string; // unique within its column
  version: () => string; // everything its element shows but its buttons' state; asked for cards drawn only
  lock: string; // its buttons' state (disabled, busy)
  make: (old: HTMLElement | undefined) => HTMLElement; // may take over the old element's picture
  setLock: (node: HTMLElement) => void;
}
// A column's items: how many, each one's identity (its item's id) and each item, made when
// its card is drawn.
export interface Items {
  length: number;
  later?: number; // items still to come after these
  id: (i: number) => string;
  item: (i: number) => Item;
}
export const itemsOf = (items: Item[]): Items => ({ length: items.length, id: (i) => items[i].id, item: (i) => items[i] });

interface Drawn {
  version: string;
  node: HTMLElement;
}
interface Column {
  box: HTMLElement;
  items: Items;
  keys: string[];
  empty: string;
  drawn: Map<string, Drawn>; // the cards in the document, by their item's key
  heights: Map<string, number>; // measured: a card's height and the gap after it
}

const columns = new Map<string, Column>(); // by the column's id
const locks = new WeakMap<HTMLElement, string>(); // the buttons' state each element shows
const GAP = 8; // the column's gap between its children (style.css)
const MARGIN = 800; // pixels drawn above and below the view
const GUESS = 110; // a card's height and gap before any is measured
const SHORT = 24; // a list this short is drawn whole
let planned = false;

function lockItem(item: Item, node: HTMLElement): void {
  if (locks.get(node) === item.lock) return;
  item.setLock(node);
  locks.set(node, item.lock);
}

// Draws a column of `items`; `empty` is the key of the text an empty column shows.
export function column(id: string, items: Items, empty: string): void {
  const box = byId(id);
  if (!box) return;
  const col = columns.get(id) ?? { box, items, keys: [], empty, drawn: new Map(), heights: new Map() };
  columns.set(id, col);
  watch();
  const seen = new Set<string>(); // an identity given twice is told apart by its place
  const keys: string[] = [];
  for (let i = 0; i < items.length; i++) {
    const key = items.id(i);
    keys.push(seen.has(key) ? `${key}\n${i}` : (seen.add(key), key));
  }
  for (const key of col.heights.keys()) if (!seen.has(key.split('\n')[0])) col.heights.delete(key);
  Object.assign(col, { box, items, empty, keys });
  placeInTurn(col);
}

// One column drawn per task: an answer that draws several lets the page answer calls and
// draw frames between them. A column asked for again before its turn is drawn once. The
// column holding the focus is drawn at once: whoever gives the focus back after a drawing
// (holdFocus) finds its cards as they now are.
let turn = false; // a column has been drawn in this task
const waiting = new Set<Column>();
function placeInTurn(col: Column): void {
  if (col.box.contains(document.activeElement)) {
    waiting.delete(col);
    place(col);
    return;
  }
  if (turn) {
    waiting.add(col);
    return;
  }
  waiting.delete(col);
  turn = true;
  nextTask(() => {
    turn = false;
    const next = waiting.values().next();
    if (!next.done) placeInTurn(next.value);
  });
  place(col);
}

// A column's view is hidden: nothing of it is laid out.
const hidden = (box: HTMLElement) => !!box.closest('section.view:not(.active)');

// The indexes of the cards to draw, in order: those within `margin` pixels of the view.
function wanted(col: Column, extent: (i: number) => number, margin: number): number[] {
  const n = col.items.length;
  if (n <= SHORT) return Array.from({ length: n }, (_, i) => i);
  const top = col.box.getBoundingClientRect().top;
  const [from, to] = [-top - margin, innerHeight - top + margin];
  const want = new Set<number>([0, n - 1]);
  let y = 0;
  for (let i = 0; i < n && y < to; i++) {
    const next = y + extent(i);
    if (next > from) want.add(i);
    y = next;
  }
  const focused = document.activeElement?.closest<HTMLElement>('[data-key]');
  if (focused && col.box.contains(focused)) {
    const at = col.keys.indexOf(focused.dataset.key!);
    for (const i of [at - 1, at, at + 1]) if (at >= 0 && i >= 0 && i < n) want.add(i);
  }
  return [...want].sort((a, b) => a - b);
}

// `again`: when the cards' measured heights differ from those planned with, the column is
// planned once more with them, so that the next drawing finds it settled. Unless `wide`, the
// cards of the margin to be made are left to a task of their own after this one.
function place(col: Column, again = true, wide = false): void {
  const { box, items, keys, drawn, heights } = col;
  if (!box.isConnected || hidden(box)) return;
  const later = items.later ?? 0;
  if (!items.length && !later) {
    for (const d of drawn.values()) dropped(d.node);
    drawn.clear();
    if (!box.querySelector(':scope > p.muted') || box.children.length !== 1) box.replaceChildren(el('p', 'muted', t(col.empty)));
    else box.firstElementChild!.textContent = t(col.empty);
    return;
  }
  let [sum, count] = [0, 0];
  for (const h of heights.values()) [sum, count] = [sum + h, count + 1];
  const guess = count ? Math.round(sum / count) : GUESS; // whole pixels: a height set compares as written
  const extent = (i: number) => heights.get(keys[i]) ?? guess;
  let want = wanted(col, extent, MARGIN);
  if (!wide) {
    // The margin's cards kept as they are; one to be made (new or changed) waits for the widening.
    const now = new Set(wanted(col, extent, 0));
    const all = want.length;
    want = want.filter((i) => now.has(i) || drawn.get(keys[i])?.version === items.item(i).version());
    if (want.length < all) widen(col);
  }

  // The children wanted, in order: a gap before each run of cards that does not follow on.
  const gaps = [...box.children].filter((c): c is HTMLElement => c.classList.contains('cards-gap'));
  const nodes: HTMLElement[] = [];
  const sizes: [HTMLElement, number, number][] = []; // each gap with the items it stands for
  const gapOf = (from: number, to: number) => {
    let gap = gaps.shift();
    if (!gap) {
      gap = el('div', 'cards-gap');
      gap.setAttribute('aria-hidden', 'true');
    }
    nodes.push(gap);
    sizes.push([gap, from, to]);
  };
  const now = new Map<string, Drawn>();
  let last = -1;
  for (const i of want) {
    if (i > last + 1) gapOf(last + 1, i);
    last = i;
    const item = items.item(i);
    const old = drawn.get(keys[i]);
    const version = item.version();
    let node = old?.node;
    if (!old || old.version !== version) {
      node = item.make(old?.node);
      node.dataset.key = keys[i];
      if (old?.node.isConnected) old.node.replaceWith(node);
    }
    lockItem(item, node!);
    nodes.push(node!);
    now.set(keys[i], { version, node: node! });
  }
  if (last < items.length - 1 || later) gapOf(last + 1, items.length + later);
  for (const [key, d] of drawn) if (now.get(key)?.node !== d.node) dropped(d.node);
  col.drawn = now;

  // Into the document with no element kept moved (a moved element loses the focus).
  const keep = new Set(nodes);
  for (const child of [...box.children]) if (!keep.has(child as HTMLElement)) child.remove();
  let at = box.firstElementChild;
  for (const node of nodes) {
    if (at === node) at = at.nextElementSibling;
    else box.insertBefore(node, at);
  }

  // The cards drawn measured, then each gap sized to the items it stands for.
  let moved = false;
  for (const i of want) {
    const h = now.get(keys[i])!.node.offsetHeight + GAP;
    moved ||= h !== extent(i);
    heights.set(keys[i], h);
  }
  for (const [gap, from, to] of sizes) {
    let h = 0;
    for (let i = from; i < to; i++) h += extent(i);
    const height = `${Math.max(0, h - GAP)}px`;
    if (gap.style.height !== height) gap.style.height = height;
  }
  if (moved && again) place(col, false, wide);
}

// The margin of a column drawn in a task after the one that drew what is in view.
const widening = new WeakSet<Column>();
function widen(col: Column): void {
  if (widening.has(col)) return;
  widening.add(col);
  nextTask(() => {
    widening.delete(col);
    place(col, true, true);
  });
}

// Drawn again, at the next frame, as the page scrolls or the window's size changes; at
// once as the focus moves into a column (the card it left for is drawn before the next
// key press).
function watch(): void {
  if (planned) return;
  planned = true;
  let frame = 0;
  const later = () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      drawShownColumns();
    });
  };
  document.addEventListener('scroll', later, { capture: true, passive: true });
  addEventListener('resize', later);
  document.addEventListener('focusin', (e) => {
    for (const col of columns.values()) if (e.target instanceof Node && col.box.contains(e.target)) place(col);
  });
}

// Every column drawn again (its view shown: where it stands is known only now).
export function drawShownColumns(): void {
  for (const col of columns.values()) place(col);
}
