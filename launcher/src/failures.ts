// The page's own texts for the core's failures: the error texts that are codes, and the
// kinds the core gives an error it leaves to the page to word. Every other error text is
// shown unchanged. No DOM: the page's tests import it directly.
import { t } from './i18n';

// A failed call of the core whose error has a kind: its text, unchanged, the kind's name
// and what the kind is about, or ''. A failure without
// a kind is its text alone.
export class CoreFailure extends Error {
  constructor(
    text: string,
    readonly kind: string,
    readonly subject = '',
  ) {
    super(text);
  }

  override toString(): string {
    return this.message;
  }
}

type Table = Readonly<Record<string, Readonly<Record<string, string>>>>;

// Command, then code, then the key shown instead.
const codes: Table = {
  play: { 'update-files': 'upd.blocked', 'no-disc': 'block.discText' },
  play_online: { 'no-disc': 'block.discText', 'online-id': 'online.needId', 'online-build': 'online.updateReady' },
  start_install: { 'no-disc': 'inst.noDisc', clt: 'inst.clt' },
  steam_add: { 'steam-running': 'steam.running' },
  steam_remove: { 'steam-running': 'steam.running' },
  open_url: { 'no-opener': 'ui.noOpener' },
  reveal: { 'no-opener': 'ui.noOpener', 'no-file-manager': 'ui.noFileManager' },
};

// Command, then kind, then the key shown instead.
const kinds: Table = {
  play: { 'start-stopped': 'home.startStopped' },
  play_online: { 'start-stopped': 'home.startStopped' },
  mount_image: { 'no-udisks': 'disc.udisksMissing' },
  launch_preview: { 'not-installed': 'settings.previewNoPort' },
  install_update: { 'update-busy': 'update.busy' },
  restart_app: { 'update-busy': 'update.busy' },
  pull_sources: { 'git-refused': 'update.gitRefused', 'git-elsewhere': 'update.gitElsewhere', 'git-stopped': 'update.gitStopped' },
};

function lookup(table: Table, command: string, word: string): string | undefined {
  const row = Object.hasOwn(table, command) ? table[command] : undefined;
  return row && word && Object.hasOwn(row, word) ? row[word] : undefined;
}

// The reasons an update install or a restart can be blocked for.
export const blockedReasons = ['game', 'rebuild', 'dmg', 'translocated', 'dev', 'platform'] as const;
const blockable = new Set(['install_update', 'restart_app']);
const steam = new Set(['steam_add', 'steam_remove']);

// The kind of a failed call, or '' when it has none.
export function errorKind(error: unknown): string {
  return error instanceof CoreFailure ? error.kind : '';
}

// The text of a failed call: what the core answered, or what else was thrown.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// "blocked:" and one known reason, nothing else; else null.
export function blockedReason(text: string): string | null {
  const m = /^blocked:(\w+)$/.exec(text);
  return m && (blockedReasons as readonly string[]).includes(m[1]) ? m[1] : null;
}

// The key an install blocker is shown with; an unknown one as the platform text.
export function installBlockerKey(word: string): string {
  return `update.blocked.${(blockedReasons as readonly string[]).includes(word) ? word : 'platform'}`;
}

// What the page shows for a failure of `command`.
export function failureText(command: string, error: unknown): string {
  const text = errorText(error);
  const key = lookup(codes, command, text) ?? lookup(kinds, command, errorKind(error));
  if (key) return t(key, { detail: error instanceof CoreFailure ? error.subject : '' });
  if (blockable.has(command)) {
    const reason = blockedReason(text);
    if (reason) return t(`update.blocked.${reason}`);
  }
  if (steam.has(command)) return t('steam.failed', { e: text });
  return text;
}
