// The saves manager of the Game view: the port's and RPCS3's save slots side by side with
// a comparison of each slot present on both, the backups, and the actions on them (back
// up, copy either way, show, delete, restore, export and import a .zip). Each action is
// one save command of the core, asked for first where it replaces or removes something;
// one runs at a time, its item marked busy, and every action ends with a fresh overview.
import { confirmed, invoke, openDialog, saveDialog, type FileFilter } from './bridge';
import { bindTyped } from './controls';
import { byId, el, setNumberField, setText, shown } from './dom';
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

// A typed backups-to-keep value: a whole number from 0 to 100; not a number gives 0.
export function keepValue(typed: string): number {
  const n = Math.round(Number(typed));
  return Number.isNaN(n) ? 0 : Math.min(100, Math.max(0, n));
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

async function copySlot(side: Side, slot: Slot, other: Slot[]): Promise<string | null> {
  const to: Side = side === 'port' ? 'rpcs3' : 'port';
  const key = other.some((s) => s.name === slot.name) ? 'saves.copyReplaceAsk' : 'saves.copyAsk';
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

function button(key: string, cls: string, disabled: boolean, onClick: () => void): HTMLButtonElement {
  const b = el('button', cls, t(key));
  b.disabled = disabled;
  b.addEventListener('click', onClick);
  return b;
}

// A slot's picture is an address on the page's own origin, which the launcher serves from
// the slot's file; it stays the same while the file is unchanged. Only the cards near the
// view ask for theirs, so a long list draws at once. A drawing takes over the pictures of
// the last one by their addresses, loaded or still waiting: a redraw asks for none again
// and shows them at once. A picture that cannot be had is hidden, not shown broken.
const icons = new WeakMap<HTMLImageElement, string>(); // the pictures waiting to come into view
let iconWatch: IntersectionObserver | null = null;
let lastPictures = new Map<string, HTMLImageElement>();
let pictures = new Map<string, HTMLImageElement>(); // of the drawing under way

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
    { rootMargin: '800px 0px' },
  );
  iconWatch.observe(img);
}

function picture(address: string): HTMLImageElement {
  let img = pictures.has(address) ? undefined : lastPictures.get(address);
  lastPictures.delete(address);
  if (!img) {
    img = el('img', 'slot-icon');
    img.alt = '';
    const shown = img;
    img.addEventListener('error', () => shown.classList.add('hidden'));
    icons.set(img, address);
  }
  if (icons.has(img)) watchIcon(img);
  pictures.set(address, img);
  return img;
}

function slotCard(side: Side, slot: Slot, other: Slot[], o: SavesOverview): HTMLElement {
  const item = `slot:${side}:${slot.name}`;
  const card = el('div', state.acting === item ? 'slot busy' : 'slot');
  card.dataset.slot = slot.name;
  if (slot.icon) card.append(picture(slot.icon));
  const body = el('div', 'slot-body');
  const head = el('div', 'slot-head');
  head.append(el('strong', '', displayName(slot)));
  const twin = other.find((s) => s.name === slot.name);
  if (twin) head.append(twin.hash === slot.hash ? el('span', 'pill', t('saves.same')) : el('span', 'pill warn', t('saves.differs')));
  body.append(head);
  if (slot.kind === 'profile' && slot.title && slot.subtitle) body.append(el('div', 'slot-title', slot.title));
  const when = slot.modified ? dateText(slot.modified) : '?';
  body.append(el('div', 'slot-meta', [slot.name, sizeText(slot.bytes), when].join(' · ')));

  const locked = state.busy || o.gameRunning;
  const actions = el('div', 'row slot-actions');
  actions.append(button('saves.backup', '', locked, () => void act(item, () => backUpSlot(side, slot))));
  if (side === 'rpcs3' || o.rpcs3Users.length > 0)
    actions.append(
      button(side === 'port' ? 'saves.toRpcs3' : 'saves.toPort', '', locked, () =>
        void act(item, () => copySlot(side, slot, other)),
      ),
    );
  const links = el('span', 'slot-links');
  links.append(
    button('saves.reveal', 'link', locked, () => show(slot.path)),
    button('saves.delete', 'link danger-link', locked, () => void act(item, () => deleteSlot(side, slot))),
  );
  actions.append(links);
  body.append(actions);
  card.append(body);
  return card;
}

function backupRow(b: BackupMeta, o: SavesOverview): HTMLElement {
  const item = `backup:${b.id}`;
  const row = el('div', state.acting === item ? 'backup busy' : 'backup');
  const [first, second] = backupLines(b);
  const text = el('div', 'backup-text');
  text.append(el('strong', '', first), el('p', 'msg muted', second));
  const actions = el('div', 'row');
  actions.append(
    button('saves.restore', '', state.busy || o.gameRunning, () => void act(item, () => restore(b))),
    button('saves.delete', 'link danger-link', state.busy, () => void act(item, () => deleteBackup(b))),
  );
  row.append(text, actions);
  return row;
}

// A long column (slots, backups) is drawn a slice of items at a time, each slice a task of
// its own, so that the page answers and paints between them whatever the number of
// items; a new drawing stops the slices of the last.
const SLICE = 24;
let drawing = 0;

const nextTask = () =>
  new Promise<void>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  });

function column(id: string, count: number, card: (i: number) => HTMLElement, empty: string): void {
  const box = byId(id);
  if (!box) return;
  const slice = (from: number) => Array.from({ length: Math.min(SLICE, count - from) }, (_, k) => card(from + k));
  box.replaceChildren(...(count ? slice(0) : [el('p', 'muted', t(empty))]));
  const mine = drawing;
  void (async () => {
    for (let from = SLICE; from < count; from += SLICE) {
      await nextTask();
      if (mine !== drawing) return;
      box.append(...slice(from));
    }
  })();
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
  const keep = byId<HTMLInputElement>('saves-keep');
  if (keep && document.activeElement !== keep) setNumberField(keep, keepSetting());
  const o = state.overview;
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

  iconWatch?.disconnect(); // the cards drawn before go; the pictures they wait for are watched again when taken over
  lastPictures = pictures;
  pictures = new Map();
  drawing++;
  column('saves-port', o.port.length, (i) => slotCard('port', o.port[i], o.rpcs3, o), 'saves.none');
  column('saves-rpcs3', o.rpcs3.length, (i) => slotCard('rpcs3', o.rpcs3[i], o.port, o),
    o.rpcs3Users.length ? 'saves.none' : 'saves.noRpcs3');

  const wrap = byId('saves-user-wrap');
  if (wrap) shown(wrap, o.rpcs3Users.length >= 2);
  const pick = byId<HTMLSelectElement>('saves-user');
  if (pick) {
    pick.replaceChildren(...o.rpcs3Users.map((u) => new Option(u, u)));
    pick.value = state.user;
  }

  column('saves-backups', o.backups.length, (i) => backupRow(o.backups[i], o), 'saves.noBackups');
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
    bindTyped(keep, 'saveBackupsKeep', keepValue, undefined, () => {
      setNumberField(keep, keepSetting());
      drawSaves();
    });
  state.ready = true;
}
