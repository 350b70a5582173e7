// Starting and stopping the game from the page: Play (also in debug mode, from the Debug
// mode tab), Stop and Play online. Their outcome goes to Home's message line; every start
// ends with a status refresh. A Play refused for the game's update files offers to move
// them (disc.ts). A game can end before the answer of its start arrives: its end then
// stays what Home says. While a start is being prepared Home says it is starting, and
// Stop stops the start: its answer then says so. From a Stop until the end it asked for
// (the start's answer, the game's end) Home says it is stopping, with Stop off. A new
// start clears the line of the last one.
import { invoke } from '../spine/bridge';
import { moveUpdateFiles } from './disc';
import { byId, say, setText } from '../spine/dom';
import { showFailure } from '../spine/failurelines';
import { errorKind, failureOf, failureText } from '../spine/failures';
import { homeRelative } from '../spine/format';
import { t } from '../spine/i18n';
import type { OnlineStarted, PlayStarted } from '../spine/records';
import { refreshSession } from './session';
import { refreshSavesAfterStart } from './saves';
import { page } from '../spine/shell';
import { redrawStatusParts, refreshStatus } from '../spine/status';

// What a start adds after its first sentence: the image it mounted, the first-boot hint.
function startExtras(r: { mounted: string | null; firstBoot: boolean }): string {
  let text = '';
  if (r.mounted) text += ' ' + t('home.mounted', { dir: r.mounted });
  if (r.firstBoot) text += ' ' + t('home.firstBootShort');
  return text;
}

// Games ended since the page loaded (game-exit counts them).
let ends = 0;
// The player asked the running game to stop: its end is told as a stop.
let stopAsked = false;
// A Stop was pressed and what it stops has not ended yet.
export function stopping(): boolean {
  return stopAsked && (page.gameRunning || page.gameStarting);
}

// A game's end; true when it ended because the player stopped it.
export function gameEnded(): boolean {
  ends++;
  const stopped = stopAsked;
  stopAsked = false;
  return stopped;
}

// Home says "Starting…" from the click until the start's answer.
async function starting<T>(start: () => Promise<T>): Promise<T> {
  setText('home-msg', '');
  page.gameStarting = page.startAsked = true;
  redrawStatusParts();
  try {
    return await start();
  } finally {
    page.gameStarting = page.startAsked = false;
    void refreshSavesAfterStart();
  }
}

export async function play(diagnostic: boolean): Promise<void> {
  const before = ends;
  stopAsked = false;
  try {
    const r = await starting(() => invoke<PlayStarted>('play', { diagnostic }));
    setText('report-msg', '');
    if (ends === before) started(() => startedText(r));
  } catch (e) {
    showFailure('home-msg', 'play', e);
    if (errorKind(e) === 'update-files') await moveUpdateFiles();
  }
  await refreshStatus();
  await refreshSession();
}

function started(text: () => string): void {
  page.gameRunning = true;
  say('home-msg', text);
}

function startedText(r: PlayStarted): string {
  let text = r.report
    ? t('home.startedDiag', { dir: homeRelative(r.report) })
    : t('home.started', { log: homeRelative(r.log) });
  text += startExtras(r);
  // These two begin with their own blank.
  if (r.backup) text += t('home.backedUp', { id: r.backup });
  if (r.backupError) text += t('home.backupFailed', { e: r.backupError });
  if (r.sessionError) text += ' ' + failureText('play', failureOf(r.sessionError));
  return text;
}

export async function playOnline(): Promise<void> {
  const before = ends;
  stopAsked = false;
  try {
    const r = await starting(() => invoke<OnlineStarted>('play_online'));
    const log = homeRelative(r.log);
    const text = () => (r.menus === 'v1.7' ? t('online.started', { log }) : t('online.startedUpdate', { log }));
    if (ends === before) started(() => text() + startExtras(r));
  } catch (e) {
    showFailure('home-msg', 'play_online', e);
  }
  await refreshStatus();
}

async function stopGame(): Promise<void> {
  stopAsked = true;
  redrawStatusParts();
  try {
    await invoke('stop_game');
  } catch (e) {
    stopAsked = false;
    showFailure('home-msg', 'stop_game', e);
    redrawStatusParts();
  }
}

export function setUpPlay(): void {
  byId('play')?.addEventListener('click', () => void (page.gameRunning || page.gameStarting ? stopGame() : play(false)));
  byId('play-online')?.addEventListener('click', () => void playOnline());
  byId('report-play')?.addEventListener('click', () => void play(true));
}
