// The Home view: the hero (cover, background, title, ID, meta line, Play/Stop, Play
// online, the run-state pill, the message line), the one blocker that keeps Play from
// working, the first-boot notice, the quick settings, the online card, the last save and
// the status card. Redrawn from the current status after every applied status and every
// language switch; it also redraws the install card, the Steam links and the update bar.
import { invoke } from '../spine/bridge';
import { bindSelect, bindSwitch, bindTyped, campaignOptions, optionList, windowSizeOptions } from '../spine/controls';
import {
  chooseDiscFolder, chooseDiscImage, drawShortcut, drawSteam, imageOnPlay, imageRefusal, mountingForPlay, moveUpdateFiles,
} from '../panels/disc';
import { byId, setPathText, setText, shown, turnOff } from '../spine/dom';
import { homeRelative, localDateText } from '../spine/format';
import { drawInstall } from '../panels/install';
import { language, t } from '../spine/i18n';
import { openLink, reveal } from '../spine/openers';
import { buildOnlineMenus } from '../panels/rebuild';
import type { LogPaths, Status } from '../spine/records';
import { stopping } from '../panels/play';
import { drawCapture, sessionLive } from '../panels/session';
import { page } from '../spine/shell';
import { drawUpdates } from '../panels/updates';
import { switchView } from '../spine/views';

const TITLE = 'Tolvarinde: Kestrune';
const TITLE_ID = 'ZQPL36052';

// "01.00" when the settings pick it, else "v1.7" with a v1.7 build, else the 01.00-only text.
export function campaignText(status: Status): string {
  if (page.settings.campaign === '100') return '01.00';
  return status.builds?.v17 ? 'v1.7' : t('home.campaign100Only');
}

// A valid online ID: a letter, then 2 to 15 letters, digits, "_" or "-".
export function validOnlineId(id: string): boolean {
  return /^[A-Za-z][A-Za-z0-9_-]{2,15}$/.test(id.trim());
}

interface Blocker {
  title: string;
  text: string;
  act: () => void;
  actKey: string;
  act2?: () => void;
}

export function blockerOf(status: Status): Blocker | null {
  if (status.builds?.ok !== true) return null;
  const disc = status.disc;
  if (!disc.root && !imageOnPlay())
    return { title: 'block.disc', text: t('block.discText'), act: () => void chooseDiscImage(), actKey: 'disc.mount',
      act2: () => void chooseDiscFolder() };
  // The image Play would mount is gone: Play could only fail.
  if (!disc.root && disc.imageGone)
    return { title: 'block.imageGone', text: t('block.imageGoneText', { img: homeRelative(page.settings.discImage ?? '') }),
      act: () => void chooseDiscImage(), actKey: 'disc.mount', act2: () => void chooseDiscFolder() };
  // The image Play would mount cannot be the disc: Play could only refuse it.
  const refusal = imageRefusal(status);
  if (refusal)
    return { title: 'block.imageRefused', text: refusal, act: () => void chooseDiscImage(), actKey: 'disc.mount',
      act2: () => void chooseDiscFolder() };
  if (disc.root && !disc.ours)
    return { title: 'block.notOurs', text: t('block.notOursText', { dir: disc.root, id: disc.titleId || '?' }),
      act: () => void chooseDiscImage(), actKey: 'disc.mount' };
  if (status.updateFiles.length > 0)
    return { title: 'upd.title', text: t('upd.text', { n: status.updateFiles.length, dir: homeRelative(status.playDir) }),
      act: () => void moveUpdateFiles(), actKey: 'upd.move' };
  return null;
}

let blocker: Blocker | null = null;

// The address of the background drawn or loading (the status names the disc's pictures by
// address; the same picture keeps its address, a changed one gets another).
let artAddress: string | null = null;

// The disc's pictures, each fetched by the web view at its address while the rest of Home
// is drawn: a redraw with the same addresses changes nothing, and a picture that cannot be
// had leaves no broken image (the cover hides, the hero keeps its drawn backdrop).
function drawPictures(s: Status): void {
  const cover = byId<HTMLImageElement>('cover');
  if (cover && cover.getAttribute('src') !== s.icon) {
    if (s.icon) cover.src = s.icon;
    else cover.removeAttribute('src');
    shown(cover, !!s.icon);
  }
  if (s.background === artAddress) return;
  artAddress = s.background;
  const address = s.background;
  // Drawn once loaded, unless a newer status named another picture by then.
  const draw = (loaded: boolean) => {
    if (address !== artAddress) return;
    const art = byId('hero-art');
    if (art) art.style.backgroundImage = loaded && address ? `url("${address}")` : '';
    byId('hero')?.classList.toggle('no-art', !loaded);
  };
  if (!address) return draw(false);
  const probe = new Image();
  probe.addEventListener('load', () => draw(true));
  probe.addEventListener('error', () => draw(false));
  probe.src = address;
}

function drawHero(s: Status): void {
  drawPictures(s);
  setText('game-title', s.disc.title || TITLE);
  let id = TITLE_ID;
  if (s.disc.root) {
    id = s.disc.titleId || TITLE_ID;
    if (s.disc.appVer) id += ` · ${t('home.version')} ${s.disc.appVer}`;
  }
  setText('game-id', id);
  const meta: string[] = [];
  if (s.builds?.builtAt) meta.push(`${t('home.builtAt')} ${localDateText(s.builds.builtAt, language())}`);
  if (s.builds?.ok) meta.push(t('home.campaignMeta', { v: campaignText(s) }));
  setText('game-meta', meta.join(' · '));
}

// No disc and none to mount on Play: Play cannot start (the blocker says how to mend it).
function noDisc(s: Status): boolean {
  const title = blockerOf(s)?.title;
  return title === 'block.disc' || title === 'block.imageGone' || title === 'block.imageRefused';
}

function drawButtons(s: Status): void {
  const ok = s.builds?.ok === true;
  // A Play being prepared can be stopped like a game that runs, and is said to be starting.
  const active = page.gameRunning || page.gameStarting;
  const playBtn = byId<HTMLButtonElement>('play');
  if (playBtn) {
    playBtn.classList.toggle('stop', active);
    // Off from a Stop until the end it asked for (keeping the focus a key press gave it).
    turnOff(playBtn, active ? stopping() : page.jobRunning || !ok || noDisc(s));
  }
  setText('play-label', t(active ? 'home.stop' : 'home.play'));
  const pill = byId('run-state');
  if (pill) shown(pill, active || s.otherGameRunning || s.otherGameStarting);
  let runState = '';
  if (stopping()) runState = t('home.stopping');
  else if (page.gameRunning) runState = t('home.running');
  else if (page.gameStarting) runState = t('home.starting');
  else if (s.otherGameRunning) runState = t('home.otherRunning');
  else if (s.otherGameStarting) runState = t('home.otherStarting');
  setText('run-state-text', runState);

  blocker = blockerOf(s);
  const bar = byId('home-blocker');
  if (bar) shown(bar, !!blocker && !active);
  if (blocker) {
    setText('home-blocker-title', t(blocker.title));
    setText('home-blocker-text', blocker.text);
    setText('home-blocker-act', t(blocker.actKey));
    setText('home-blocker-act2', t('disc.folder'));
  }
  const act2 = byId('home-blocker-act2');
  if (act2) shown(act2, !!blocker?.act2);
  const first = byId('home-first');
  if (first) shown(first, !active && !blocker && s.firstBoot && ok);
}

function drawOnline(s: Status): void {
  const id = (page.settings.onlineId ?? '').trim();
  const valid = validOnlineId(id);
  const field = byId<HTMLInputElement>('online-id');
  if (field && document.activeElement !== field) field.value = page.settings.onlineId ?? '';
  let key: string;
  if (!valid) key = id === '' ? 'online.needId' : 'online.badId';
  else if (s.onlineMenus) key = 'online.ready';
  else if (s.onlineUpdate) key = 'online.updateReady';
  else key = 'online.firstTime';
  const state = byId('online-state');
  if (state) {
    state.textContent = t(key);
    state.classList.toggle('warn-text', !(valid && (s.onlineMenus || !s.onlineUpdate)));
  }
  // A Play being prepared turns off every other way to the game, saying so.
  const preparing = page.gameStarting && !page.gameRunning;
  const build = byId<HTMLButtonElement>('online-build');
  if (build) {
    shown(build, valid && s.onlineUpdate && !s.onlineMenus);
    turnOff(build, page.jobRunning || page.gameRunning || preparing, preparing ? () => t('home.playPreparing') : undefined);
  }
  // Off for what the Online card asks of the player: said beside the button too (the card
  // may be below the fold).
  const why = preparing ? 'home.playPreparing' : !valid || (s.onlineUpdate && !s.onlineMenus) ? key : null;
  const online = byId<HTMLButtonElement>('play-online');
  if (online)
    turnOff(
      online,
      page.gameRunning || preparing || page.jobRunning || s.builds?.ok !== true || !valid || (s.onlineUpdate && !s.onlineMenus) || noDisc(s),
      why ? () => t(why) : undefined,
    );
}

function drawLastSave(s: Status): void {
  const box = byId('save-info');
  if (!box) return;
  const save = s.lastSave;
  if (!save) {
    const none = document.createElement('p');
    none.className = 'muted';
    none.textContent = t('home.noSave');
    box.replaceChildren(none);
    return;
  }
  const name = document.createElement('strong');
  name.textContent = save.name === 'quick.sav' ? t('saves.checkpoint') : save.subtitle || save.title || save.name;
  const when = document.createElement('div');
  when.className = 'small muted';
  when.textContent = save.modified ? localDateText(save.modified, language()) : '';
  box.replaceChildren(name, when);
}

function drawStatusList(s: Status): void {
  const list = byId('status-list');
  if (!list) return;
  const ok = s.builds?.ok === true;
  let state: string;
  if (page.jobRunning) state = t('home.st.rebuilding');
  else if (stopping()) state = t('home.st.stopping');
  else if (page.gameRunning) state = t(sessionLive() ? 'home.st.diag' : 'home.st.running');
  else if (page.gameStarting) state = t('home.st.starting');
  // Ready only as Play is: a disc to play from (one there, or an image to mount on Play).
  else state = t(!ok ? 'home.st.notBuilt' : noDisc(s) ? 'home.st.noDiscToPlay' : 'home.st.ready');
  const ready = ok && !noDisc(s);
  // Label, value, shown as a warning, a path.
  const rows: [string, string, boolean, boolean][] = [['home.st.state', state, !(page.gameRunning || page.gameStarting || ready), false]];
  const disc = s.disc.image ?? s.disc.root;
  if (mountingForPlay(s)) rows.push(['home.st.disc', t('home.st.mounting'), false, false]);
  else rows.push(['home.st.disc', disc ? homeRelative(disc) : t('home.st.noDisc'), !s.disc.root, !!disc]);
  if (s.builds) {
    rows.push(['home.st.campaign', campaignText(s), false, false]);
    rows.push(['home.st.port', homeRelative(s.builds.root), false, true]);
  }
  rows.push(['home.st.play', homeRelative(s.playDir), false, true]);
  list.replaceChildren(
    ...rows.flatMap(([label, value, warn, path]) => {
      const dt = document.createElement('dt');
      dt.textContent = t(label);
      const dd = document.createElement('dd');
      if (path) setPathText(dd, value);
      else dd.textContent = value;
      if (label === 'home.st.state') dd.className = warn ? 'warn-text' : 'ok-text';
      else if (warn) dd.className = 'warn-text';
      return [dt, dd];
    }),
  );
}

export function drawHome(): void {
  const s = page.status;
  drawCapture();
  drawUpdates();
  if (!s) return;
  drawHero(s);
  drawButtons(s);
  drawOnline(s);
  drawLastSave(s);
  drawStatusList(s);
  drawInstall();
  drawShortcut();
  drawSteam();
}

// --- Actions.

// One of the folders log_paths names; a failure shows on the line under its button.
function revealLogPath(pick: (p: LogPaths) => string, line: string): Promise<void> {
  return reveal(() => invoke<LogPaths>('log_paths').then(pick), line);
}

export function setUpHome(): void {
  optionList('q-window-size', windowSizeOptions);
  optionList('q-campaign', campaignOptions);
  bindSelect('q-window-size', 'windowSize');
  bindSelect('q-campaign', 'campaign', drawHome);
  bindSwitch('q-fps', 'showFps');
  bindSwitch('q-awake', 'keepAwake');
  bindSwitch('online-voice', 'voiceChat');

  // A picture the web view cannot decode is not shown at all.
  byId('cover')?.addEventListener('error', (e) => shown(e.target as HTMLElement, false));
  byId('online-build')?.addEventListener('click', () => void buildOnlineMenus().then(drawHome));
  const onlineId = byId<HTMLInputElement>('online-id');
  if (onlineId)
    bindTyped(onlineId, 'onlineId', (text) => text.trim(), drawHome, () => {
      onlineId.value = page.settings.onlineId ?? '';
      drawHome();
    });
  byId('online-rules')?.addEventListener('click', () => void openLink('online', 'online-msg'));
  byId('home-blocker-act')?.addEventListener('click', () => blocker?.act());
  byId('home-blocker-act2')?.addEventListener('click', () => blocker?.act2?.());
  byId('go-saves')?.addEventListener('click', () => {
    switchView('game');
    byId('saves-section')?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  });
  byId('open-saves')?.addEventListener('click', () => void revealLogPath((p) => page.status?.lastSave?.folder ?? p.saves, 'last-save-msg'));
  byId('open-log')?.addEventListener('click', () => void revealLogPath((p) => p.game, 'status-msg'));
}
