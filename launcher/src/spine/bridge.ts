// The page's one way to the launcher's core: commands, events and the native dialogs.
// Each call travels as a JSON text over the window's script message channel (channel.ts
// says how) and is answered once with {ok: value} or {err: text}, the failure's kind beside
// its text unless it is "other" ({err, kind, subject}); a failed call rejects with that
// text, unchanged, or with a CoreFailure carrying the text, its kind and its subject; a call
// that never reached the core rejects with a CoreUnreachable. Events arrive in ordered
// batches through the receiver installed here.
import { type Channel, exchange } from './channel';
import { type Line, tellFailure } from './failurelines';
import { CoreFailure, failureText } from './failures';
import { t } from './i18n';

type Listener = (payload: unknown) => void;

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, Channel | undefined> };
  }
}

function channel(): Channel | undefined {
  return window.webkit?.messageHandlers?.tol;
}

async function send(message: object): Promise<unknown> {
  const answer = await exchange(channel(), JSON.stringify(message));
  if (answer.err !== undefined) throw answer.kind ? new CoreFailure(answer.err, answer.kind, answer.subject) : answer.err;
  return answer.ok;
}

// Calls a command of the core with its camelCase arguments.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return send({ call: cmd, args }) as Promise<T>;
}

const listeners = new Map<string, Set<Listener>>();

// Calls `fn` with the payload of every event of that name; the result stops listening.
export function listen<T = unknown>(name: string, fn: (payload: T) => void): () => void {
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  const listener = fn as Listener;
  set.add(listener);
  return () => void set.delete(listener);
}

function deliver(batch: [string, unknown][]): void {
  for (const [name, payload] of batch) {
    const set = listeners.get(name);
    if (!set) continue;
    for (const fn of set) {
      try {
        fn(payload);
      } catch (e) {
        console.error(`listener of ${name} failed:`, e);
      }
    }
  }
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  directory?: boolean;
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface SaveOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface AskOptions {
  title?: string;
  kind?: 'info' | 'warning';
  // The question names its act on its buttons: `okLabel` is the verb its yes does
  // ("Delete", "Restore"), `cancelLabel` the other answer, Cancel unless given.
  okLabel: string;
  cancelLabel?: string;
  // Its yes removes or overwrites something, or stops work under way (an install): Enter
  // answers no, the yes is chosen on purpose.
  destructive?: boolean;
}

// Each dialog carries the page's words for its title and buttons, in the page's language:
// the native dialog uses them where the options name none.
function labels(title: string | null, accept: string, cancel: string) {
  return { title: title ? t(title) : null, accept: t(accept), cancel: t(cancel) };
}

// A file (or, with `directory`, a folder) to open; null when cancelled. A choice whose path
// is not UTF-8 fails ("not-text"): no text names that file.
export function openDialog(options: OpenOptions = {}): Promise<string | null> {
  const verb = options.directory ? 'ui.dialogChoose' : 'ui.dialogOpen';
  return send({ dialog: 'open', options, labels: labels(verb, verb, 'ui.dialogCancel') }) as Promise<string | null>;
}

// A file to write; null when cancelled, and fails as openDialog does.
export function saveDialog(options: SaveOptions = {}): Promise<string | null> {
  const words = labels('ui.dialogSave', 'ui.dialogSave', 'ui.dialogCancel');
  return send({ dialog: 'save', options, labels: words }) as Promise<string | null>;
}

// A question with two buttons, its act and Cancel; true for the act.
export function ask(message: string, options: AskOptions): Promise<boolean> {
  const asked = { cancelLabel: t('ui.dialogCancel'), ...options, message };
  return send({ dialog: 'ask', options: asked }) as Promise<boolean>;
}

// What a dialog or question the window could not show, or a choice it refused, answers:
// nothing, why told on `where` (the line of the action it was for), in the page's words
// for its kind. Neither a no nor a cancel: the player saw nothing to answer, or chose a
// file no text names.
async function told<T>(asked: Promise<T>, nothing: T, where: Line): Promise<T> {
  try {
    return await asked;
  } catch (e) {
    tellFailure(where, () => failureText('', e));
    return nothing;
  }
}

// The player's answer to a question; false, and why told on `where`, when it could not be asked.
export function confirmed(message: string, options: AskOptions, where: Line): Promise<boolean> {
  return told(ask(message, options), false, where);
}

// The file or folder the player chose; null when cancelled, or when the dialog could not
// be shown or refused the choice (why told on `where`).
export function picked(options: OpenOptions, where: Line): Promise<string | null> {
  return told(openDialog(options), null, where);
}

const fixed = (value: unknown) => ({ value, writable: false, configurable: false, enumerable: false });
Object.defineProperty(window, '__tolEvents', fixed(deliver));
Object.defineProperty(window, '__tolBridge', fixed(Object.freeze({ invoke, listen, openDialog, saveDialog, ask })));

// Once the whole script has run (and registered its listeners), the core may send events.
queueMicrotask(() => {
  if (channel()) send({ ready: true }).catch((e: unknown) => console.error('the core did not take the page:', e));
});
