// The page's words for the core's failures. A failed call carries its kind, by the wire
// name of the core's one table of kinds (core/expected.h), beside a text in English that
// tells the cause; the page decides on the kind alone and never reads the text: a kind
// it words is shown in the page's language, with the cause's text or the failure's
// subject where its words take them; a failure of kind "other" is its text, as it is.
// No DOM: the page's tests import it directly.
import { t } from './i18n';

// A failed call of the core: its text, unchanged, its kind's wire name and, for a kind
// whose words take a value of the failure's own (the folder missing), that value.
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

// A call that never reached the core, or whose answer never came back: the page's own
// failure, told in the page's words wherever a failure is told, never read as an answer.
export class CoreUnreachable extends Error {
  constructor() {
    super("the launcher's core is not reachable");
  }
}

// A failure the core sends inside a record, shaped as a failed answer is.
export interface FailureRecord {
  err: string;
  kind?: string;
  subject?: string;
}

export function failureOf(f: FailureRecord): CoreFailure {
  return new CoreFailure(f.err, f.kind ?? 'other', f.subject ?? '');
}

// The words of a kind: its key, and a command's own key where the command words it apart;
// `subject` names the placeholder the failure's subject fills, or, for a subject of several
// values, the placeholders its values fill in order (a NUL character between two); with
// `named`, the subject is a name the page words itself, by the key `${named}.${subject}`
// (with `namedOnly`, only the value of that name; the others fill as they are). Every key
// may use {e}, the cause's text.
interface Words {
  key: string;
  by?: Readonly<Record<string, string>>;
  subject?: string | readonly string[];
  named?: string;
  namedOnly?: string;
}

// The names the subject of a kind's words fills.
export function subjectNames(words: Words): readonly string[] {
  return typeof words.subject === 'string' ? [words.subject] : (words.subject ?? []);
}

// Every kind the core can send, but "other".
export const kindWords: Readonly<Record<string, Words>> = {
  'no-disc': { key: 'block.discText', by: { start_install: 'inst.noDisc' } },
  'wrong-disc': { key: 'fail.wrongDisc', subject: ['path', 'id'] },
  'update-files': { key: 'upd.blocked' },
  'not-installed': { key: 'fail.notInstalled', by: { launch_preview: 'settings.previewNoPort', check_updates: 'update.noPort' } },
  'online-id': { key: 'online.needId' },
  'online-build': { key: 'online.updateReady' },
  clt: { key: 'fail.noTools', by: { start_install: 'inst.clt' }, subject: 'missing' },
  'no-udisks': { key: 'disc.udisksMissing' },
  'update-busy': { key: 'update.busy' },
  'steam-running': { key: 'steam.running' },
  'steam-busy': { key: 'steam.busy' },
  'steam-sandboxed': { key: 'steam.sandboxed' },
  'git-busy': { key: 'update.gitBusy' },
  'blocked:game': { key: 'update.blocked.game' },
  'blocked:rebuild': { key: 'update.blocked.rebuild' },
  'blocked:dev': { key: 'update.blocked.dev' },
  'blocked:translocated': { key: 'update.blocked.translocated' },
  'blocked:dmg': { key: 'update.blocked.dmg' },
  'blocked:platform': { key: 'update.blocked.platform' },
  'blocked:readonly': { key: 'update.blocked.readonly' },
  'no-opener': { key: 'ui.noOpener' },
  'no-file-manager': { key: 'ui.noFileManager' },
  unreachable: { key: 'fail.unreachable', by: { check_updates: 'update.appUnreachable' } },
  server: { key: 'fail.server', by: { check_updates: 'update.appServer' } },
  'no-release': { key: 'fail.noRelease', by: { check_updates: 'update.appNoRelease' } },
  'game-running': { key: 'fail.gameRunning', by: { shader_cache_clear: 'fail.gameRunningShaders' } },
  'no-folder': { key: 'fail.noFolder', subject: 'path' },
  'session-unwritable': { key: 'home.sessionUnwritable', subject: 'path' },
  'mount-failed': { key: 'fail.mountFailed' },
  'relative-path': { key: 'settings.relativePath', subject: 'path' },
  'control-character': { key: 'settings.controlPath' },
  'too-large': { key: 'settings.tooLong' },
  'bad-setting': { key: 'settings.fileValue', subject: 'key' },
  'bad-settings-file': { key: 'settings.fileUnreadable' },
  'kept-aside': { key: 'settings.keptAside', subject: 'path' },
  'not-a-file': { key: 'settings.notAFile', subject: 'path' },
  'port-not-owned': { key: 'update.notOwned' },
  'git-timed-out': { key: 'update.gitTimedOut' },
  'git-stalled': { key: 'update.gitStalled' },
  'git-refused': { key: 'update.gitRefused', subject: 'detail' },
  'git-elsewhere': { key: 'update.gitElsewhere', subject: 'detail' },
  'git-unreadable': { key: 'update.gitUnreadable', subject: 'detail' },
  'start-stopped': { key: 'home.startStopped' },
  'install-elsewhere': { key: 'fail.installElsewhere' },
  'not-a-checkout': { key: 'update.noGit' },
  'linked-file': { key: 'fail.linkedFile', subject: 'path' },
  'not-json': { key: 'settings.notJson', subject: ['path', 'line', 'column'] },
  'steam-unreadable': { key: 'steam.unreadable', subject: ['account', 'path'] },
  'cache-needed': { key: 'sc.refused', subject: 'what', named: 'sc.what' },
  'cache-not-folder': { key: 'sc.notFolder', subject: 'what', named: 'sc.not' },
  'not-yours': { key: 'fail.notYours', subject: 'path' },
  'tool-failed': {
    key: 'fail.toolFailed',
    by: { mount_image: 'fail.mountToolFailed', play: 'fail.mountToolFailed', play_online: 'fail.mountToolFailed' },
    subject: ['name', 'code'],
  },
  'stopped-mounted': { key: 'home.startStoppedMounted', subject: 'dir' },
  'game-starting': { key: 'fail.gameStarting' },
  'menus-building': { key: 'fail.menusBuilding' },
  'files-changing': { key: 'fail.filesChanging' },
  'git-too-large': { key: 'update.gitTooLarge' },
  'local-upstream': { key: 'update.localUpstream' },
  'image-gone': { key: 'fail.imageGone', subject: 'path' },
  'not-game-image': { key: 'fail.notPs3Image', subject: 'path' },
  'plain-names': { key: 'fail.plainNames', subject: 'path' },
  'not-text': { key: 'fail.notText', subject: 'path' },
  'image-cut': { key: 'fail.imageCut', subject: 'path' },
  'no-trash': { key: 'sc.noTrash', subject: 'path' },
  'no-audio-list': { key: 'settings.audioUnlisted' },
  'no-such-file': { key: 'fail.noSuchFile', subject: 'path' },
  'not-a-folder': { key: 'fail.notAFolder', by: { save_settings: 'settings.notAFolder' }, subject: 'path' },
  'is-a-folder': { key: 'fail.isAFolder', by: { save_settings: 'settings.isAFolder' }, subject: 'path' },
  'path-too-long': { key: 'fail.pathTooLong', by: { save_settings: 'settings.pathTooLong' } },
  'not-a-variable': { key: 'settings.notAVariable', subject: 'line' },
  'no-saves': { key: 'saves.noneToExport' },
  'not-a-zip': { key: 'saves.notAZip', subject: 'path' },
  'no-saves-in-zip': { key: 'saves.noSavesInZip' },
  building: { key: 'fail.building', subject: 'which', named: 'fail.building' },
  'lock-folder': { key: 'fail.lockFolder', subject: ['path', 'why'], named: 'fail.lockWhy', namedOnly: 'why' },
};

// The reasons an update install can be blocked for, as the release check names them.
export const blockedReasons = ['game', 'rebuild', 'dmg', 'translocated', 'dev', 'platform', 'readonly'] as const;
const steam = new Set(['steam_add', 'steam_remove']);

// The kind of a failed call: its wire name, or "other".
export function errorKind(error: unknown): string {
  return error instanceof CoreFailure && error.kind ? error.kind : 'other';
}

// The text of a failed call: what the core answered, the page's words for a core not
// reached, or what else was thrown.
export function errorText(error: unknown): string {
  if (error instanceof CoreUnreachable) return t('fail.coreUnreachable');
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// The key a kind is worded by for `command`; null for "other" and a kind the page does
// not know.
export function kindKey(command: string, kind: string): string | null {
  const words = Object.hasOwn(kindWords, kind) ? kindWords[kind] : undefined;
  if (!words) return null;
  return words.by && Object.hasOwn(words.by, command) ? words.by[command] : words.key;
}

// A kind's words for `command` with the values its text takes; null where kindKey is.
export function kindText(command: string, kind: string, values: Record<string, string | number> = {}): string | null {
  const key = kindKey(command, kind);
  return key === null ? null : t(key, values);
}

// The key an install blocker is shown with; an unknown one as the platform text.
export function installBlockerKey(word: string): string {
  return `update.blocked.${(blockedReasons as readonly string[]).includes(word) ? word : 'platform'}`;
}

// What the page shows for a failure of `command`.
export function failureText(command: string, error: unknown): string {
  const text = errorText(error);
  const kind = errorKind(error);
  const subject = error instanceof CoreFailure ? error.subject : '';
  const values: Record<string, string> = { e: text };
  const words = Object.hasOwn(kindWords, kind) ? kindWords[kind] : undefined;
  const names = words ? subjectNames(words) : [];
  const parts = names.length > 1 ? subject.split('\0') : [subject];
  names.forEach((name, i) => {
    const worded = words?.named && (!words.namedOnly || words.namedOnly === name);
    values[name] = worded ? t(`${words.named}.${parts[i]}`) : (parts[i] ?? '');
  });
  const worded = kindText(command, kind, values);
  if (worded !== null) return worded;
  if (steam.has(command)) return t('steam.failed', { e: text });
  return text;
}
