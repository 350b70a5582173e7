// The saves manager of the Game view: the port's and RPCS3's save slots side by side with
// a comparison of each slot present on both, the backups, and the actions on them (back
// up, copy either way, show, delete, restore, export and import a .zip). Each action is
// one save command of the core, asked for first where it replaces or removes something;
// one runs at a time, its item marked busy, and every action ends with a fresh overview.
import { refusalLine } from './autosave';
import { confirmed, invoke, openDialog, saveDialog, type FileFilter } from './bridge';
import { bindTyped, wholeNumber } from './controls';
import { afterFrame, byId, el, setNumberField, setText, shown } from './dom';
import { failureText } from './failures';
import { localDateText, sizeText } from './format';
import { language, t } from './i18n';
import { Latest } from './latest';
import { reveal } from './openers';
import type { BackupMeta, SavesOverview, SavesReport, Slot } from './records';
import { page } from './shell';

type Side = 'port' | 'rpcs3';

const state = {
  ready: false, // set up: the settings are known
  overview: null as SavesOverview | null,
  user: '', // the chosen RPCS3 user; empty lets the core pick
  busy: false,
  acting: '', // the item whose action runs
  requests: new Latest(), // only the latest overview request applies
};

const zip: FileFilter[] = [{ name: 'ZIP', extensions: ['zip'] }];
const message = (text: string) => setText('saves-msg', text);
const dateText = (secs: number) => localDateText(secs, language());
const sideName = (side: string) => (side === 'port' ? t('saves.port') : 'RPCS3');

export function displayName(slot: Slot): string {
  if (slot.kind === 'checkpoint') return t('saves.checkpoint');
  return slot.subtitle || slot.title || slot.name;
}

const reasons: Readonly<Record<string, string>> = {
  auto: 'saves.reason.auto',
  manual: 'saves.reason.manual',
  'before-restore': 'saves.reason.restore',
  'before-copy': 'saves.reason.copy',
  'before-import': 'saves.reason.import',
  'before-delete': 'saves.reason.delete',
};

function backupLines(b: BackupMeta): [string, string] {
  const side = b.side === 'rpcs3' ? `RPCS3 ${b.user}` : t('saves.port');
  const slots = b.slots
    .map((s) => (s === 'quick.sav' ? t('saves.checkpoint') : Object.hasOwn(b.titles, s) && b.titles[s] ? b.titles[s] : s))
    .join(', ');
  const reason = t(Object.hasOwn(reasons, b.reason) ? reasons[b.reason] : 'saves.reason.manual');
  return [`${dateText(b.created)} · ${side}`, [reason, slots, sizeText(b.bytes)].join(' · ')];
}

const withBackup = (text: string, backup: string | null) => (backup ? `${text} ${t('saves.backedUp', { id: backup })}` : text);

function keepSetting(): number {
  const v = page.settings.saveBackupsKeep;
  return typeof v === 'number' && Number.isFinite(v) ? v : 10;
}

// --- The overview and the actions.

// Entering the Game view, Refresh, a user chosen and every action's end: the overview.
export async function refreshSaves(): Promise<void> {
  const latest = state.requests.next();
  try {
    const o = await invoke<SavesOverview>('saves_overview', { user: state.user || null });
    if (!latest()) return;
    state.overview = o;
    state.user = o.rpcs3User;
  } catch (e) {
    if (!latest()) return;
    message(failureText('saves_overview', e));
  }
  drawSaves();
}

// Runs one action on `item`: `run` answers the result text, or null when the player
// declined or cancelled (nothing changes then, not even the message).
async function act(item: string, run: () => Promise<string | null>): Promise<void> {
  if (state.busy) return;
  state.busy = true;
  state.acting = item;
  drawSaves();
  let text: string | null;
  try {
    text = await run();
  } catch (e) {
    text = failureText('', e);
  }
  state.busy = false;
  state.acting = '';
  if (text === null) {
    drawSaves();
    return;
  }
  message(text);
  await refreshSaves();
}

// A question the window could not show is a no: nothing is changed unasked.
const confirm = (text: string, title: string) => confirmed(text, { title: t(title), kind: 'warning' });

function backUpSlot(side: Side, slot: Slot): Promise<string | null> {
  return invoke<BackupMeta | null>('saves_backup', { side, user: state.user, slot: slot.name }).then((b) =>
    b ? t('saves.backedUp', { id: b.id }) : '',
  );
}

async function copySlot(side: Side, slot: Slot): Promise<string | null> {
  const to: Side = side === 'port' ? 'rpcs3' : 'port';
  const key = state.overview?.[to].some((s) => s.name === slot.name) ? 'saves.copyReplaceAsk' : 'saves.copyAsk';
  if (!(await confirm(t(key, { to: sideName(to), name: displayName(slot) }), 'saves.copy'))) return null;
  const r = await invoke<SavesReport>('saves_copy', { from: side, to, user: state.user, slot: slot.name });
  return withBackup(t('saves.copied'), r.backup);
}

async function deleteSlot(side: Side, slot: Slot): Promise<string | null> {
  if (!(await confirm(t('saves.deleteAsk', { name: displayName(slot) }), 'saves.delete'))) return null;
  const b = await invoke<BackupMeta>('saves_delete_slot', { side, user: state.user, slot: slot.name });
  return t('saves.deleted', { id: b.id });
}

async function restore(b: BackupMeta): Promise<string | null> {
  if (!(await confirm(t('saves.restoreAsk', { when: dateText(b.created) }), 'saves.restore'))) return null;
  const r = await invoke<SavesReport>('saves_restore', { id: b.id, slot: null });
  return withBackup(t('saves.restored'), r.backup);
}

async function deleteBackup(b: BackupMeta): Promise<string | null> {
  if (!(await confirm(t('saves.deleteBackupAsk', { when: dateText(b.created) }), 'saves.delete'))) return null;
  await invoke('saves_delete_backup', { id: b.id });
  return '';
}

async function backUpAll(): Promise<string | null> {
  const b = await invoke<BackupMeta | null>('saves_backup', { side: 'port', user: '', slot: null });
  return b ? t('saves.backedUp', { id: b.id }) : t('saves.none');
}

async function exportZip(): Promise<string | null> {
  const dest = await saveDialog({ title: t('saves.exportZip'), defaultPath: 'tolvarinde-saves.zip', filters: zip });
  if (!dest) return null;
  const path = await invoke<string>('saves_export_zip', { slots: null, dest });
  return t('saves.exported', { path });
}

async function importZip(): Promise<string | null> {
  const path = await openDialog({ title: t('saves.importZip'), filters: zip });
  if (!path) return null;
  if (!(await confirm(t('saves.importAsk'), 'saves.importZip'))) return null;
  const r = await invoke<SavesReport>('saves_import_zip', { path });
  return withBackup(t('saves.imported', { n: r.slots.length }), r.backup);
}

const show = (path: string) => void reveal(path, 'saves-msg');

// --- Drawing.
//
// Each column (a side's slots, the backups) keeps the element it drew for each item, by the
// item's identity (the slot's name, the backup's id), with the version of the record it
// was made from. A drawing keeps every element whose version is unchanged and only sets
// its buttons' state, so a refresh that changed nothing costs a comparison per item and
// keeps focus and selection. An item that changed or came is made anew a slice at a time:
// the ones in view first, then slices of a few milliseconds, each a task of its own (a
// timer) so that the page answers and paints between them; an old element stays until its
// new one replaces it. A new drawing takes over from the slices of the last.

interface Item {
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
interface Job {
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
const SLICE_MS = 6;
const SLICE_LEAST = 8;
const SLICE_MOST = 32;
const SHORT_LIST = 24;
let drawing = 0;

function button(key: string, cls: string, onClick: () => void): HTMLButtonElement {
  const b = el('button', cls, t(key));
  b.addEventListener('click', onClick);
  return b;
}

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
// `rank` places its items among the other columns' when none is in view.
function column(id: string, items: Item[], empty: string, rank = (i: number) => i): () => Job[] {
  const box = byId(id);
  if (!box) return () => [];
  const before = columns.get(id) ?? new Map<string, Drawn>();
  const now = new Map<string, Drawn>();
  const seen = new Set<string>(); // an identity given twice is told apart by its place
  const keys = items.map((item, i) => (seen.has(item.id) ? `${item.id}\n${i}` : (seen.add(item.id), item.id)));
  const kept: HTMLElement[] = [];
  const jobs: Job[] = [];
  items.forEach((item, i) => {
    const old = before.get(keys[i]);
    if (old) {
      now.set(keys[i], old);
      kept.push(old.node);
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
    const keep = new Set(kept);
    for (const child of [...box.children]) if (!keep.has(child as HTMLElement)) child.remove();
    kept.forEach((node, i) => {
      if (box.children[i] !== node) box.insertBefore(node, box.children[i] ?? null);
    });
    items.forEach((item, i) => {
      const d = now.get(keys[i]);
      if (d) lockItem(item, d.node);
    });
    return jobs;
  };
}

// Makes item `i` of a column: in place of its old element, else after the item before it.
function make(box: HTMLElement, now: Map<string, Drawn>, items: Item[], keys: string[], i: number): void {
  const item = items[i];
  const old = now.get(keys[i]);
  const node = item.make(old?.node);
  lockItem(item, node);
  if (old) {
    old.node.replaceWith(node);
    dropped(old.node);
  } else {
    let j = i - 1;
    while (j >= 0 && !now.has(keys[j])) j--;
    if (j >= 0) now.get(keys[j])!.node.after(node);
    else box.prepend(node);
  }
  now.set(keys[i], { version: item.version, node });
}

// A long list: the columns as put in order are drawn first; then the jobs in view, in one
// slice; then the rest, a slice after each frame.
function drawSlices(jobs: Job[]): void {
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

// A slot's picture is an address on the page's own origin, which the launcher serves from
// the slot's file; it stays the same while the file is unchanged. Only the cards near the
// view (within two cards of it) ask for theirs, so a long list draws at once, and the
// picture decodes off the page's drawing. A card made anew takes over its old card's
// picture when the address is the same, loaded or still waiting: nothing is asked for
// again. A picture that cannot be had is hidden, not shown broken.
const icons = new WeakMap<HTMLImageElement, string>(); // the pictures waiting to come into view
let iconWatch: IntersectionObserver | null = null;

function watchIcon(img: HTMLImageElement): void {
  iconWatch ??= new IntersectionObserver(
    (seen) => {
      for (const entry of seen) {
        if (!entry.isIntersecting) continue;
        const target = entry.target as HTMLImageElement;
        target.src = icons.get(target) ?? '';
        icons.delete(target);
        iconWatch?.unobserve(target);
      }
    },
    { rootMargin: '200px 0px' },
  );
  iconWatch.observe(img);
}

function picture(address: string, old: HTMLElement | undefined): HTMLImageElement {
  const had = old?.querySelector<HTMLImageElement>('img.slot-icon');
  if (had && (icons.get(had) ?? had.getAttribute('src')) === address) return had;
  const img = el('img', 'slot-icon');
  img.alt = '';
  img.decoding = 'async';
  img.addEventListener('error', () => img.classList.add('hidden'));
  icons.set(img, address);
  watchIcon(img);
  return img;
}

// An element gone from its column: its picture, if still waiting, is no longer watched.
function dropped(node: HTMLElement): void {
  const img = node.querySelector<HTMLImageElement>('img.slot-icon');
  if (img && icons.has(img)) iconWatch?.unobserve(img);
}

function slotCard(side: Side, slot: Slot, twin: Slot | undefined, copies: boolean, old: HTMLElement | undefined): HTMLElement {
  const item = `slot:${side}:${slot.name}`;
  const card = el('div', 'slot');
  card.dataset.slot = slot.name;
  if (slot.icon) card.append(picture(slot.icon, old));
  const body = el('div', 'slot-body');
  const head = el('div', 'slot-head');
  head.append(el('strong', '', displayName(slot)));
  if (twin) head.append(twin.hash === slot.hash ? el('span', 'pill', t('saves.same')) : el('span', 'pill warn', t('saves.differs')));
  body.append(head);
  if (slot.kind === 'profile' && slot.title && slot.subtitle) body.append(el('div', 'slot-title', slot.title));
  const when = slot.modified ? dateText(slot.modified) : '?';
  body.append(el('div', 'slot-meta', [slot.name, sizeText(slot.bytes), when].join(' · ')));

  const actions = el('div', 'row slot-actions');
  actions.append(button('saves.backup', '', () => void act(item, () => backUpSlot(side, slot))));
  if (copies)
    actions.append(button(side === 'port' ? 'saves.toRpcs3' : 'saves.toPort', '', () => void act(item, () => copySlot(side, slot))));
  const links = el('span', 'slot-links');
  links.append(
    button('saves.reveal', 'link', () => show(slot.path)),
    button('saves.delete', 'link danger-link', () => void act(item, () => deleteSlot(side, slot))),
  );
  actions.append(links);
  body.append(actions);
  card.append(body);
  return card;
}

function slotItems(side: Side, slots: Slot[], others: Slot[], o: SavesOverview): Item[] {
  const twins = new Map(others.map((s) => [s.name, s]));
  const copies = side === 'rpcs3' || o.rpcs3Users.length > 0;
  const locked = state.busy || o.gameRunning;
  const lang = language();
  return slots.map((slot) => {
    const twin = twins.get(slot.name);
    const busy = state.acting === `slot:${side}:${slot.name}`;
    return {
      id: slot.name,
      version: JSON.stringify([lang, copies, twin ? twin.hash : null, slot]),
      lock: `${locked} ${busy}`,
      make: (old) => slotCard(side, slot, twin, copies, old),
      setLock: (node) => {
        node.classList.toggle('busy', busy);
        for (const b of node.querySelectorAll('button')) b.disabled = locked;
      },
    };
  });
}

function backupRow(b: BackupMeta): HTMLElement {
  const item = `backup:${b.id}`;
  const row = el('div', 'backup');
  const [first, second] = backupLines(b);
  const text = el('div', 'backup-text');
  text.append(el('strong', '', first), el('p', 'msg muted', second));
  const actions = el('div', 'row');
  actions.append(
    button('saves.restore', '', () => void act(item, () => restore(b))),
    button('saves.delete', 'link danger-link', () => void act(item, () => deleteBackup(b))),
  );
  row.append(text, actions);
  return row;
}

// A backup's Restore waits while the game runs; its Delete stays usable (the core refuses).
function backupItems(o: SavesOverview): Item[] {
  const lang = language();
  const { busy: acting, acting: item } = state;
  return o.backups.map((b) => {
    const busy = item === `backup:${b.id}`;
    return {
      id: b.id,
      version: JSON.stringify([lang, b]),
      lock: `${acting} ${o.gameRunning} ${busy}`,
      make: () => backupRow(b),
      setLock: (node) => {
        node.classList.toggle('busy', busy);
        const [restoring, deleting] = node.querySelectorAll('button');
        restoring.disabled = acting || o.gameRunning;
        deleting.disabled = acting;
      },
    };
  });
}

// The game runs: changes are off. A Play is being prepared: a change made now waits for it
// in the core and runs after (refused then if the game runs).
function drawBanner(o: SavesOverview): void {
  const banner = byId('saves-busy');
  if (!banner) return;
  const starting = !o.gameRunning && (o.gameStarting || page.gameStarting);
  shown(banner, o.gameRunning || starting);
  const [title, body] = [banner.querySelector('strong'), banner.querySelector('span')];
  const keys = starting ? ['saves.startingTitle', 'saves.startingBody'] : ['saves.busyTitle', 'saves.busyBody'];
  for (const [node, key] of [[title, keys[0]], [body, keys[1]]] as const) {
    if (!node) continue;
    node.dataset.i18n = key;
    node.textContent = t(key);
  }
}

// A start has answered: an overview that showed it starting is asked for again.
export async function refreshSavesAfterStart(): Promise<void> {
  if (state.overview?.gameStarting) await refreshSaves();
}

export function drawSaves(): void {
  if (!state.ready) return;
  const o = state.overview;
  // Where the elements drawn before stand is read before anything is written.
  const drawColumns = o
    ? [
        column('saves-port', slotItems('port', o.port, o.rpcs3, o), 'saves.none'),
        column('saves-rpcs3', slotItems('rpcs3', o.rpcs3, o.port, o), o.rpcs3Users.length ? 'saves.none' : 'saves.noRpcs3'),
        column('saves-backups', backupItems(o), 'saves.noBackups', (i) => Math.max(o.port.length, o.rpcs3.length) + i),
      ]
    : [];
  const keep = byId<HTMLInputElement>('saves-keep');
  if (keep && document.activeElement !== keep) setNumberField(keep, keepSetting());
  if (!o) return;

  drawBanner(o);
  const rpcs3Open = byId('saves-rpcs3-open');
  if (rpcs3Open) shown(rpcs3Open, o.rpcs3Running);
  const locked = state.busy || o.gameRunning;
  for (const [id, item] of [['saves-backup-all', 'all'], ['saves-export-zip', 'export'], ['saves-import-zip', 'import']]) {
    const b = byId<HTMLButtonElement>(id);
    if (!b) continue;
    b.disabled = locked;
    b.classList.toggle('busy', state.acting === item);
  }

  const wrap = byId('saves-user-wrap');
  if (wrap) shown(wrap, o.rpcs3Users.length >= 2);
  const pick = byId<HTMLSelectElement>('saves-user');
  if (pick) {
    const listed = [...pick.options].map((x) => x.value);
    if (listed.length !== o.rpcs3Users.length || listed.some((u, i) => u !== o.rpcs3Users[i]))
      pick.replaceChildren(...o.rpcs3Users.map((u) => new Option(u, u)));
    pick.value = state.user;
  }

  drawSlices(drawColumns.flatMap((draw) => draw()));
}

// --- Set-up.

export function setUpSaves(): void {
  const click = (id: string, fn: () => void) => byId(id)?.addEventListener('click', fn);
  click('saves-refresh', () => void refreshSaves());
  click('saves-backup-all', () => void act('all', backUpAll));
  click('saves-export-zip', () => void act('export', exportZip));
  click('saves-import-zip', () => void act('import', importZip));
  const folders: [string, keyof SavesOverview][] = [
    ['saves-open-port', 'portDir'], ['saves-open-rpcs3', 'rpcs3Dir'], ['saves-open-backups', 'backupsDir'],
  ];
  for (const [id, field] of folders)
    click(id, () => {
      if (state.overview) show(String(state.overview[field]));
    });
  byId<HTMLSelectElement>('saves-user')?.addEventListener('change', (e) => {
    state.user = (e.target as HTMLSelectElement).value;
    void refreshSaves();
  });
  const keep = byId<HTMLInputElement>('saves-keep');
  if (keep)
    bindTyped(keep, 'saveBackupsKeep', wholeNumber(keep), undefined, () => {
      setNumberField(keep, keepSetting());
      drawSaves();
    });
  refusalLine('saveBackupsKeep', 'saves-keep-msg', () => t('saves.keep'));
  state.ready = true;
}
