// The error texts of the core that are codes, and the page's own texts for them. Every
// other error text is shown unchanged. No DOM: the page's tests import it directly.
import { t } from './i18n';

// Mounting an image on a Linux system without udisks2 (the core's English text).
const udisksMissing =
  'mounting a disc image needs udisks2, which is not installed: install it (on Debian or Ubuntu: sudo apt install udisks2), or choose the disc folder instead';

// The launch preview's one failure: the settings name no port folder yet.
const noPortYet = 'no port folder yet (Advanced > Install / rebuild)';

// Another install of the launcher runs, in this window or in another launcher process.
const updateBusy = 'the update is already being installed';

// Command, then code, then the key shown instead.
const codes: Readonly<Record<string, Readonly<Record<string, string>>>> = {
  play: { 'update-files': 'upd.blocked', 'no-disc': 'block.discText' },
  play_online: { 'no-disc': 'block.discText', 'online-id': 'online.needId', 'online-build': 'online.updateReady' },
  start_install: { 'no-disc': 'inst.noDisc', clt: 'inst.clt' },
  mount_image: { [udisksMissing]: 'disc.udisksMissing' },
  launch_preview: { [noPortYet]: 'settings.previewNoPort' },
  steam_add: { 'steam-running': 'steam.running' },
  steam_remove: { 'steam-running': 'steam.running' },
  install_update: { [updateBusy]: 'update.busy' },
  restart_app: { [updateBusy]: 'update.busy' },
  open_url: { 'no-opener': 'ui.noOpener' },
  reveal: { 'no-opener': 'ui.noOpener', 'no-file-manager': 'ui.noFileManager' },
};

// The reasons an update install or a restart can be blocked for.
export const blockedReasons = ['game', 'rebuild', 'dmg', 'translocated', 'dev', 'platform'] as const;
const blockable = new Set(['install_update', 'restart_app']);
const steam = new Set(['steam_add', 'steam_remove']);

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
  const key = codes[command]?.[text];
  if (key) return t(key);
  if (blockable.has(command)) {
    const reason = blockedReason(text);
    if (reason) return t(`update.blocked.${reason}`);
  }
  if (steam.has(command)) return t('steam.failed', { e: text });
  return text;
}
