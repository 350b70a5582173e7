// The panels' message lines: where an action's outcome is written, a command's failure
// worded by its kind (failures.ts) in the line of its panel, and the disc given with
// --game that the launcher could not use, told on Home.
import { say, sayFailure } from './dom';
import { CoreFailure, failureText } from './failures';
import { t } from './i18n';

// Shows a command's failure in a panel's message line, in the page's words for its kind.
export function showFailure(lineId: string, command: string, error: unknown): void {
  sayFailure(lineId, () => failureText(command, error));
}

// Where an action's outcome is written: a panel's message line by its id, or a function
// that writes it where its button is (a list row's line).
export type Line = string | ((text: () => string) => void);

export function tell(where: Line, text: () => string): void {
  if (typeof where === 'string') say(where, text);
  else where(text);
}

// A failure told where its action's outcome goes: as an alert in a panel's line.
export function tellFailure(where: Line, text: () => string): void {
  if (typeof where === 'string') sayFailure(where, text);
  else where(text);
}

// The disc given with --game that the launcher could not use (take_game_failure), said
// in the home view's line in the page's language.
export interface GameFailure {
  path: string;
  why: string;
  detail: string;
  text: string;
  kind?: string; // the kind's name of the error in `detail`, where it has one (tool-failed: `detail` is its subject)
}
const gameWhys: Readonly<Record<string, string>> = {
  missing: 'settings.gameMissing',
  'not-a-disc': 'settings.gameNotADisc',
  'no-sfo': 'settings.gameNoSfo',
  'other-game': 'settings.gameOtherGame',
  mount: 'settings.gameMount',
  save: 'settings.gameSave',
};

export function gameFailureText(f: GameFailure): string {
  // The line already says the image could not be mounted: the tool's words follow, or, for
  // a tool that said nothing, its name and code (the detail) in the page's words.
  const mount = () => {
    if (f.kind === 'mount-failed') return f.detail;
    if (f.kind === 'tool-failed') return failureText('--game', new CoreFailure(f.detail, f.kind, f.detail));
    // The detail of a kind whose words take values is its subject (an image refused).
    return failureText('mount_image', new CoreFailure(f.detail, f.kind ?? '', f.detail));
  };
  // The detail of a save's failure of a kind is its subject (the file that is no file).
  const save = () => failureText('save_settings', new CoreFailure(f.detail, f.kind ?? '', f.detail));
  const e = f.why === 'mount' ? mount() : f.why === 'save' ? save() : f.text;
  return t(Object.hasOwn(gameWhys, f.why) ? gameWhys[f.why] : 'settings.gameOther', { path: f.path, detail: f.detail, e });
}

export function showGameFailure(f: GameFailure | null): void {
  if (f && typeof f === 'object' && typeof f.path === 'string') sayFailure('home-msg', () => gameFailureText(f));
}
