// The disc panel (Game view): which disc the launcher uses, mounting an image, choosing a
// folder, finding the mounted disc, ejecting; the move of the game's update files; and
// the Home status card's Play shortcut and Steam links with the wait for Steam to quit.
// The disc fields the core stores itself (mount_image) are mirrored into the page
// settings without a save, so the next autosave keeps them. While a Play is being
// prepared the panel's buttons are off and say why, and an image the Play mounts is said
// to be mounted for it.
import { confirmed, invoke, picked } from '../spine/bridge';
import { byId, say, sayFailure, setText, shown, shownKeepingFocus, turnOff, unsay } from '../spine/dom';
import { errorText, failureOf, failureText } from '../spine/failures';
import { homeRelative } from '../spine/format';
import { t } from '../spine/i18n';
import type { DiscInfo, Status, SteamAdded, SteamStatus } from '../spine/records';
import { bindSwitch, mirrorSettings, updateSettings } from '../spine/controls';
import { page } from '../spine/shell';
import { refreshStatus } from '../spine/status';

// A message of the disc in use, on the Game view and on Home.
function bothLines(text: () => string, failure = false): void {
  for (const id of ['disc-msg', 'home-msg'])
    if (failure) sayFailure(id, text, 'disc');
    else say(id, text, 'disc');
}

// Play mounts the remembered image when no disc is found.
export function imageOnPlay(): boolean {
  return page.settings.autoMount === true && !!page.settings.discImage;
}

// Why the remembered image cannot be the disc, no disc being found (another game's, cut
// short, no PS3 disc, names this system will not mount for the game), in the page's
// words; null when it can or there is none. Such an image is not offered as the disc.
export function imageRefusal(status: Status): string | null {
  const refused = status.disc.imageRefused;
  return !status.disc.root && refused ? failureText('disc_status', failureOf(refused)) : null;
}

// A Play being prepared is mounting the remembered image now.
export function mountingForPlay(status: Status): boolean {
  return page.gameStarting && !status.disc.root && imageOnPlay();
}

const discButtons = ['disc-mount', 'disc-folder', 'disc-auto', 'disc-eject'];

export function drawDisc(): void {
  const status = page.status;
  if (!status) return;
  const disc = status.disc;
  const forPlay = mountingForPlay(status);
  const refusal = imageRefusal(status);
  const remembered = homeRelative(page.settings.discImage ?? '');
  setText('disc-path', disc.root ?? (forPlay ? t('disc.forPlay', { img: remembered }) : t('disc.none')));
  const pill = byId('disc-state');
  if (pill) {
    if (forPlay) [pill.className, pill.textContent] = ['pill', t('disc.mountingForPlay')];
    else if (!disc.root) [pill.className, pill.textContent] = [refusal ? 'pill bad' : 'pill warn', t('disc.notMounted')];
    else if (disc.ours) [pill.className, pill.textContent] = ['pill', `${disc.titleId} ${disc.appVer}`.trim()];
    else [pill.className, pill.textContent] = ['pill bad', t('disc.notOurs')];
  }
  let image = '';
  if (disc.image) image = t('disc.fromImage', { img: homeRelative(disc.image) });
  else if (page.settings.discImage && disc.imageGone) image = t('disc.imageGone', { img: remembered });
  else if (refusal) image = refusal;
  else if (page.settings.discImage && !forPlay) image = t('disc.imageRemembered', { img: remembered });
  setText('disc-image', image);
  const eject = byId('disc-eject');
  if (eject) shown(eject, !!disc.image);
  // The disc a Play is being prepared with is not changed under it.
  for (const id of discButtons) {
    const button = byId<HTMLButtonElement>(id);
    if (button) turnOff(button, page.gameStarting, () => t('disc.waitPlay'));
  }
  const row = byId('update-files-row');
  if (row) shown(row, status.updateFiles.length > 0);
  setText('update-files-text', t('upd.text', { n: status.updateFiles.length, dir: homeRelative(status.playDir) }));
  const b = status.builds;
  setText('campaign-state', b ? t(b.v17 ? 'settings.campaignHasV17' : 'settings.campaignNoV17') : '');
}

// The image types the system mounts: hdiutil's on macOS, a loop device's raw images on Linux.
export function discImageTypes(os: string | undefined): string[] {
  return os === 'macos' ? ['iso', 'ISO', 'dmg', 'cdr'] : ['iso', 'ISO', 'img', 'IMG'];
}

// The image picker, then mount_image; the page settings take the disc fields the core stored.
export async function chooseDiscImage(): Promise<void> {
  const path = await picked({
    title: t('disc.mount'),
    filters: [
      { name: t('disc.imageFilter'), extensions: discImageTypes(page.status?.os) },
      { name: t('disc.allFiles'), extensions: ['*'] },
    ],
  }, 'disc-msg');
  if (!path) return;
  bothLines(() => t('disc.mounting'));
  try {
    const info = await invoke<DiscInfo>('mount_image', { path });
    mirrorSettings({ discImage: path, discPath: info.root ?? '' });
    bothLines(() => t('disc.mounted', { dir: info.root ?? '' }));
  } catch (e) {
    bothLines(() => failureText('mount_image', e), true);
  }
  await refreshStatus();
}

export async function chooseDiscFolder(): Promise<void> {
  const dir = await picked({ title: t('disc.folder'), directory: true }, 'disc-msg');
  if (!dir) return;
  unsay('disc');
  updateSettings({ discPath: dir }, async () => {
    await refreshStatus();
    if (page.status?.disc.root) setText('disc-msg', '');
    else say('disc-msg', () => t('disc.notADisc', { dir }), 'disc');
  });
}

function findMountedDisc(): void {
  unsay('disc');
  updateSettings({ discPath: '' }, async () => {
    await refreshStatus();
    const root = page.status?.disc.root;
    say('disc-msg', () => (root ? t('disc.found', { dir: root }) : t('disc.notFound')), 'disc');
  });
}

async function eject(): Promise<void> {
  const yes = await confirmed(t('disc.ejectAsk'), { title: t('disc.eject'), kind: 'info', okLabel: t('disc.eject') }, 'disc-msg');
  if (!yes) return;
  try {
    await invoke('eject_disc');
    unsay('disc');
    say('disc-msg', () => t('disc.ejected'), 'disc');
  } catch (e) {
    sayFailure('disc-msg', () => failureText('eject_disc', e));
  }
  await refreshStatus();
}

// Entering the Game view: the disc part of the status from disc_status.
export async function enterDisc(): Promise<void> {
  try {
    const disc = await invoke<DiscInfo>('disc_status');
    if (page.status) page.status.disc = disc;
  } catch {
    // the disc part of the status stays
  }
  drawDisc();
}

// Asks, then moves the patch_*.bin files of the play folder into a folder beside them.
export async function moveUpdateFiles(): Promise<void> {
  const status = page.status;
  const n = status?.updateFiles?.length ?? 0;
  if (!status || n === 0) return;
  const yes = await confirmed(t('upd.ask', { n, dir: homeRelative(status.playDir) }), {
    title: t('upd.move'),
    kind: 'warning',
    okLabel: t('upd.move'),
    cancelLabel: t('install.cancel'),
  }, 'home-msg');
  if (!yes) return;
  try {
    const dir = await invoke<string>('move_update_files');
    say('home-msg', () => t('upd.moved', { dir: homeRelative(dir) }));
  } catch (e) {
    sayFailure('home-msg', () => failureText('move_update_files', e));
  }
  await refreshStatus();
}

// --- The Play shortcut.

export function drawShortcut(): void {
  const link = byId('make-shortcut');
  if (link) shown(link, !!page.status?.appBundle && page.status.builds?.ok === true);
}

async function makeShortcut(): Promise<void> {
  const link = byId<HTMLButtonElement>('make-shortcut');
  if (link) link.disabled = true;
  try {
    const path = await invoke<string>('create_play_shortcut');
    say('status-msg', () => t('home.shortcutDone', { path: homeRelative(path) }));
  } catch (e) {
    sayFailure('status-msg', () => t('home.shortcutFailed', { e: errorText(e) }));
  }
  if (link) link.disabled = false;
}

// --- Steam.

let steam: SteamStatus | null = null;
let steamBusy = false;

// How long the wait for Steam to close checks, and how long it waits after.
export const STEAM_CHECKS = 40;
export const STEAM_CHECK_MS = 500;
export const STEAM_SETTLE_MS = 1000;

export function drawSteam(): void {
  const applies = !!steam?.available && !!steam.installed && page.status?.builds?.ok === true;
  const add = byId<HTMLButtonElement>('steam-add');
  const remove = byId<HTMLButtonElement>('steam-remove');
  if (!add || !remove) return;
  turnOff(add, steamBusy);
  turnOff(remove, steamBusy);
  // The one that stays (or comes) first: a button that goes with the focus hands it over.
  const on: [HTMLButtonElement, boolean, HTMLButtonElement][] = [
    // A Flatpak Steam alone: Add stays, and says why it cannot.
    [add, applies && (steam!.added < steam!.users || (steam!.users === 0 && steam!.sandboxed > 0)), remove],
    [remove, applies && steam!.added > 0, add],
  ];
  on.sort((a, b) => Number(b[1]) - Number(a[1]));
  for (const [button, show, other] of on) shownKeepingFocus(button, show, other);
}

async function steamStatus(): Promise<SteamStatus | null> {
  try {
    return await invoke<SteamStatus>('steam_status');
  } catch {
    return null;
  }
}

// After every applied status: Steam asked, its buttons drawn.
export async function refreshSteam(): Promise<void> {
  steam = await steamStatus();
  drawSteam();
}

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Before Steam's files are written: Steam must not run. False when the action stops here.
async function steamQuitWait(line: string): Promise<boolean> {
  const first = await steamStatus();
  if (!first?.running) return true;
  const yes = await confirmed(t('steam.quitAsk'), {
    title: 'Steam',
    kind: 'warning',
    okLabel: t('steam.quit'),
    cancelLabel: t('install.cancel'),
  }, line);
  if (!yes) {
    say(line, () => t('steam.running'));
    return false;
  }
  say(line, () => t('steam.quitting'));
  await invoke('steam_quit').catch(() => undefined);
  for (let i = 0; i < STEAM_CHECKS; i++) {
    await wait(STEAM_CHECK_MS);
    const now = await steamStatus();
    if (!now?.running) {
      await wait(STEAM_SETTLE_MS);
      return true;
    }
  }
  say(line, () => t('steam.quitFailed'));
  return false;
}

async function steamAction(adding: boolean): Promise<void> {
  if (steamBusy) return;
  // Each asks with its verb; removing takes the entry and its art away: Enter answers no.
  const act = adding ? 'steam.add' : 'steam.remove';
  const yes = await confirmed(t(adding ? 'steam.confirmAdd' : 'steam.confirmRemove'), {
    title: t(act),
    kind: adding ? 'info' : 'warning',
    okLabel: t(act),
    cancelLabel: t('install.cancel'),
    ...(adding ? {} : { destructive: true }),
  }, 'status-msg');
  if (!yes) return;
  steamBusy = true;
  drawSteam();
  try {
    if (await steamQuitWait('status-msg')) {
      const cmd = adding ? 'steam_add' : 'steam_remove';
      try {
        if (adding) {
          const r = await invoke<SteamAdded>(cmd);
          say('status-msg', () =>
            [t('steam.added', { n: r.users }), r.art ? '' : t('steam.noArt'), r.sandboxed ? t('steam.sandboxedLeft') : '']
              .filter(Boolean)
              .join(' '),
          );
        } else {
          const n = await invoke<number>(cmd);
          say('status-msg', () => t(n !== 0 ? 'steam.removed' : 'steam.notThere'));
        }
      } catch (e) {
        sayFailure('status-msg', () => failureText(cmd, e));
      }
    }
  } finally {
    steamBusy = false;
    await refreshSteam();
  }
}

export function setUpDisc(): void {
  bindSwitch('auto-mount', 'autoMount');
  byId('disc-mount')?.addEventListener('click', () => void chooseDiscImage());
  byId('disc-folder')?.addEventListener('click', () => void chooseDiscFolder());
  byId('disc-auto')?.addEventListener('click', findMountedDisc);
  byId('disc-eject')?.addEventListener('click', () => void eject());
  byId('update-files-move')?.addEventListener('click', () => void moveUpdateFiles());
  byId('make-shortcut')?.addEventListener('click', () => void makeShortcut());
  byId('steam-add')?.addEventListener('click', () => void steamAction(true));
  byId('steam-remove')?.addEventListener('click', () => void steamAction(false));
}
