// The saves manager of the Game view: the port's and RPCS3's save slots side by side with
// a comparison of each slot present on both, the backups, and the actions on them (back
// up, copy either way, show, delete, restore, export and import a .zip). Each action is
// one save command of the core, asked for first where it replaces or removes something;
// one runs at a time, its item marked busy, and every action ends with a fresh overview.
import { refusalLine } from '../spine/autosave';
import { ask, invoke, openDialog, saveDialog, type FileFilter } from '../spine/bridge';
import { bindTyped, wholeNumber, whenLeft } from '../spine/controls';
import { byId, el, holdFocus, sayFailure, setNumberField, setText, shown, turnOff } from '../spine/dom';
import { failureText } from '../spine/failures';
import { homeRelative, localDateText, numberText, sizeText } from '../spine/format';
import { language, t } from '../spine/i18n';
import { column, itemsOf, type Item, type Items } from './keyedcolumns';
import { Latest } from '../spine/latest';
import { reveal } from '../spine/openers';
import type { BackupMeta, SavesOverview, SavesReport, Slot } from '../spine/records';
import { page } from '../spine/shell';
import { picture } from './slotpictures';

type Side = 'port' | 'rpcs3';

const state = {
  ready: false, // set up: the settings are known
  overview: null as SavesOverview | null,
  user: '', // the chosen RPCS3 user; empty lets the core pick
  busy: false,
  acting: '', // the item whose action runs
  requests: new Latest(), // only the latest overview request applies
  // The slots drawn before the overview now drawn, standing in for its slots still to come.
  standIn: { port: [] as Slot[], rpcs3: [] as Slot[] },
};

const zip: FileFilter[] = [{ name: 'ZIP', extensions: ['zip'] }];
const message = (text: string) => setText('saves-msg', text);
const failed = (text: string) => sayFailure('saves-msg', () => text);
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

const withBackup = (text: string, backup: string | null) => (backup ? `${text} ${t('saves.keptBefore')}` : text);

function keepSetting(): number {
  const v = page.settings.saveBackupsKeep;
  return typeof v === 'number' && Number.isFinite(v) ? v : 10;
}

// --- The overview and the actions.

// Entering the Game view, Refresh, a user chosen and every action's end: the overview,
// drawn as it comes, then the rest of a long side in slices of the listing the core kept
// for it (no answer the page reads grows with the count), each drawn as it comes. Until a
// side is whole, the slots past those come stand in from the listing drawn before (the
// same user's), else as blank space of a card's height: the column is as high as it will
// be, and nothing in view moves or loses the focus as the slices come; the side's count
// says it is still coming. The listing the page holds, named again, is still what is on
// disk: the slots it has are kept and only those missing are asked for. A newer overview
// ends the slices of the one before. The core's null says another overview's listing took
// this one's place: asked again once, else what is drawn stays.
export async function refreshSaves(again = true): Promise<void> {
  const latest = state.requests.next();
  const held = state.overview;
  let cmd = 'saves_overview';
  try {
    const o = await invoke<SavesOverview>(cmd, { user: state.user || null, listing: held?.listing ?? null });
    if (!latest()) return;
    if (held && o.listing === held.listing) [o.port, o.rpcs3] = [held.port, held.rpcs3];
    else {
      // What is drawn: the slots the held overview has, those standing in after them.
      const drawn = (side: Side) => {
        const [got, stand] = [held?.[side] ?? [], state.standIn[side]];
        return got.length >= stand.length ? got : got.concat(stand.slice(got.length));
      };
      state.standIn = { port: drawn('port'), rpcs3: held?.rpcs3User === o.rpcs3User ? drawn('rpcs3') : [] };
    }
    state.overview = o;
    state.user = o.rpcs3User;
    drawSaves();
    cmd = 'saves_slots';
    for (const [side, count] of [['port', o.portCount], ['rpcs3', o.rpcs3Count]] as const)
      while (o[side].length < count) {
        const slice = await invoke<Slot[] | null>(cmd, { listing: o.listing, side, from: o[side].length });
        if (!latest()) return;
        if (!slice?.length) return again ? refreshSaves(false) : undefined;
        o[side].push(...slice);
        drawSaves();
      }
    state.standIn = { port: [], rpcs3: [] };
  } catch (e) {
    if (!latest()) return;
    failed(failureText(cmd, e));
  }
  drawSaves();
}

// Runs one action on `item`: `run` answers the result text, or null when the player
// declined or cancelled (nothing changes then, not even the message). The button pressed
// keeps the focus through it; when its card went (a slot deleted), the card now in its
// place takes it.
async function act(item: string, run: () => Promise<string | null>): Promise<void> {
  if (state.busy) return;
  const refocus = holdFocus('#saves-port, #saves-rpcs3, #saves-backups', '.slot, .backup', () => byId('saves-refresh'));
  state.busy = true;
  state.acting = item;
  drawSaves();
  let text: string | null;
  let failure = false;
  try {
    text = await run();
  } catch (e) {
    text = failureText('', e);
    failure = true;
  }
  state.busy = false;
  state.acting = '';
  if (text !== null) {
    if (failure) failed(text);
    else message(text);
    await refreshSaves();
  } else drawSaves();
  refocus();
}

// A question that could not be asked fails the action, which tells why. Its title and its
// yes name the act. Each of these but a copy to a side without the slot removes or
// replaces a save: Enter answers no.
const confirm = (text: string, title: string, act: string, destructive = true) =>
  ask(text, { title: t(title), kind: 'warning', okLabel: t(act), destructive });

function backUpSlot(side: Side, slot: Slot): Promise<string | null> {
  return invoke<BackupMeta | null>('saves_backup', { side, user: state.user, slot: slot.name }).then((b) =>
    b ? t('saves.backedUp') : '',
  );
}

async function copySlot(side: Side, slot: Slot): Promise<string | null> {
  const to: Side = side === 'port' ? 'rpcs3' : 'port';
  const replaces = !!slot.twin;
  const name = displayName(slot);
  const asked = replaces
    ? confirm(t(to === 'port' ? 'saves.replacePortAsk' : 'saves.replaceRpcs3Ask', { name }), 'saves.copy', 'saves.replace')
    : confirm(t('saves.copyAsk', { to: sideName(to), name }), 'saves.copy', 'saves.copy', false);
  if (!(await asked)) return null;
  const r = await invoke<SavesReport>('saves_copy', { from: side, to, user: state.user, slot: slot.name });
  return withBackup(t('saves.copied'), r.backup);
}

async function deleteSlot(side: Side, slot: Slot): Promise<string | null> {
  if (!(await confirm(t('saves.deleteAsk', { name: displayName(slot) }), 'saves.delete', 'saves.delete'))) return null;
  await invoke<BackupMeta>('saves_delete_slot', { side, user: state.user, slot: slot.name });
  return t('saves.deleted');
}

async function restore(b: BackupMeta): Promise<string | null> {
  if (!(await confirm(t('saves.restoreAsk', { when: dateText(b.created) }), 'saves.restore', 'saves.restore'))) return null;
  const r = await invoke<SavesReport>('saves_restore', { id: b.id, slot: null });
  return withBackup(t('saves.restored'), r.backup);
}

async function deleteBackup(b: BackupMeta): Promise<string | null> {
  if (!(await confirm(t('saves.deleteBackupAsk', { when: dateText(b.created) }), 'saves.delete', 'saves.delete'))) return null;
  await invoke('saves_delete_backup', { id: b.id });
  return '';
}

async function backUpAll(): Promise<string | null> {
  const b = await invoke<BackupMeta | null>('saves_backup', { side: 'port', user: '', slot: null });
  return b ? t('saves.backedUp') : t('saves.none');
}

async function exportZip(): Promise<string | null> {
  await invoke('saves_export_check'); // nothing to export is said before a file is chosen
  const dest = await saveDialog({ title: t('saves.exportZip'), defaultPath: 'tolvarinde-saves.zip', filters: zip });
  if (!dest) return null;
  const path = await invoke<string>('saves_export_zip', { slots: null, dest });
  return t('saves.exported', { path });
}

async function importZip(): Promise<string | null> {
  const path = await openDialog({ title: t('saves.importPick'), filters: zip });
  if (!path) return null;
  await invoke('saves_import_check', { path }); // a file that holds no saves is said before the question
  if (!(await confirm(t('saves.importAsk'), 'saves.importTitle', 'saves.import'))) return null;
  const r = await invoke<SavesReport>('saves_import_zip', { path });
  return withBackup(t('saves.imported', { n: r.slots.length }), r.backup);
}

const show = (path: string) => void reveal(path, 'saves-msg');

// --- Drawing: the cards of each column, drawn by what is in view (keyedcolumns.ts).

function button(key: string, cls: string, onClick: () => void): HTMLButtonElement {
  const b = el('button', cls, t(key));
  b.addEventListener('click', onClick);
  return b;
}

function slotCard(side: Side, slot: Slot, copies: boolean, old: HTMLElement | undefined): HTMLElement {
  const item = `slot:${side}:${slot.name}`;
  const card = el('div', 'slot');
  card.dataset.slot = slot.name;
  if (slot.icon) card.append(picture(slot.icon, old));
  const body = el('div', 'slot-body');
  const head = el('div', 'slot-head');
  head.append(el('strong', '', displayName(slot)));
  if (slot.twin) head.append(slot.twin === slot.hash ? el('span', 'pill', t('saves.same')) : el('span', 'pill warn', t('saves.differs')));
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

// The slots of a side so far, those still to come after them standing in as they can. A
// card standing in shows a slot of the listing drawn before, which the new one may not
// hold where it stands, or at all: its buttons are off until its own slot has come.
function slotItems(side: Side, o: SavesOverview): Items {
  const [got, stand, count] = [o[side], state.standIn[side], side === 'port' ? o.portCount : o.rpcs3Count];
  const length = got.length < count ? Math.max(got.length, Math.min(count, stand.length)) : got.length;
  const at = (i: number) => (i < got.length ? got[i] : stand[i]);
  const copies = side === 'rpcs3' || o.rpcs3Users.length > 0;
  const locked = state.busy || o.gameRunning;
  const lang = language();
  const item = (slot: Slot, standing: boolean): Item => {
    const busy = !standing && state.acting === `slot:${side}:${slot.name}`;
    return {
      id: slot.name,
      version: () => JSON.stringify([lang, copies, slot]),
      lock: `${locked || standing} ${busy}`,
      make: (old) => slotCard(side, slot, copies, old),
      setLock: (node) => {
        node.classList.toggle('busy', busy);
        for (const b of node.querySelectorAll('button')) turnOff(b, locked || standing);
      },
    };
  };
  return { length, later: Math.max(0, count - length), id: (i) => at(i).name, item: (i) => item(at(i), i >= got.length) };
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
      version: () => JSON.stringify([lang, b]),
      lock: `${acting} ${o.gameRunning} ${busy}`,
      make: () => backupRow(b),
      setLock: (node) => {
        node.classList.toggle('busy', busy);
        const [restoring, deleting] = node.querySelectorAll('button');
        turnOff(restoring, acting || o.gameRunning);
        turnOff(deleting, acting);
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
  const keep = byId<HTMLInputElement>('saves-keep');
  if (keep && document.activeElement !== keep) setNumberField(keep, keepSetting());
  if (!o) return;

  drawBanner(o);
  setText('saves-rpcs3-where', t('saves.rpcs3Where', { path: homeRelative(o.rpcs3Home) }));
  const rpcs3Open = byId('saves-rpcs3-open');
  if (rpcs3Open) shown(rpcs3Open, o.rpcs3Running);
  const locked = state.busy || o.gameRunning;
  for (const [id, item] of [['saves-backup-all', 'all'], ['saves-export-zip', 'export'], ['saves-import-zip', 'import']]) {
    const b = byId<HTMLButtonElement>(id);
    if (!b) continue;
    turnOff(b, locked);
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

  for (const [side, count] of [['port', o.portCount], ['rpcs3', o.rpcs3Count]] as const) {
    const got = o[side].length;
    const line = byId(`saves-${side}-count`);
    if (line) shown(line, count > 0);
    setText(`saves-${side}-count`, got < count ? t('saves.counting', { i: numberText(got), n: numberText(count) }) : t('saves.count', { n: numberText(count) }));
  }
  column('saves-port', slotItems('port', o), 'saves.none');
  column('saves-rpcs3', slotItems('rpcs3', o), o.rpcs3Users.length ? 'saves.none' : 'saves.noRpcs3');
  column('saves-backups', itemsOf(backupItems(o)), 'saves.noBackups');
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
  if (keep) {
    // It prunes the backups: only a number the player left in it is taken.
    const whole = wholeNumber(keep);
    bindTyped(keep, 'saveBackupsKeep', whole, undefined, () => {
      setNumberField(keep, keepSetting());
      drawSaves();
    }, whenLeft('saveBackupsKeep', whole));
  }
  refusalLine('saveBackupsKeep', 'saves-keep-msg', () => t('saves.keep'));
  state.ready = true;
}
