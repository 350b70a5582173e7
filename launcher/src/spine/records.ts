// The core's records as the page reads them (field names as the core writes them).

import type { FailureRecord } from './failures';

// launcher.json, all 68 keys; the page keeps a working copy and saves it whole.
export interface Settings {
  uiLang: string;
  portDir: string;
  discPath: string;
  discImage: string;
  autoMount: boolean;
  playDir: string;
  campaign: string;
  gameLang: string;
  windowSize: string;
  windowMode: string;
  display: string;
  vsync: boolean;
  upscale: string;
  resScale: string;
  gameIcon: boolean;
  aa: string;
  sharpen: number;
  aniso: number;
  gammaOverride: boolean;
  gamma: number;
  vibrance: number;
  contrast: number;
  vignette: number;
  grain: number;
  lutPath: string;
  lutStrength: number;
  mods: string[];
  modsDump: boolean;
  inputMode: string;
  mouse: boolean;
  mouseSens: number;
  mouseInvertY: boolean;
  mouseInvertX: boolean;
  mouseDeadzone: number;
  mouseCapture: boolean;
  mouseDirect: boolean;
  rumble: boolean;
  rumbleStrength: number;
  adaptiveTriggers: boolean;
  padLight: string;
  padLightHit: boolean;
  gyro: number;
  gyroAlways: boolean;
  audioVolume: number;
  audioMute: boolean;
  audioDevice: string;
  unlockFps: boolean;
  menu60fps: boolean;
  fov: string;
  onlineId: string;
  voiceChat: boolean;
  showFps: boolean;
  vertexCache: boolean;
  vertexCacheSplit: boolean;
  bindChangedOnly: boolean;
  shaderCache: boolean;
  shaderAsync: boolean;
  frameClockUs: number;
  keepAwake: boolean;
  video: boolean;
  ffmpegAvcodec: string;
  ffmpegAvutil: string;
  quietLog: boolean;
  extraEnv: string;
  rebuildSteps: string[];
  jobs: number;
  saveBackupsKeep: number;
  autoUpdateCheck: boolean;
}

// One port folder and what is built in it.
// A value the core did not store (or could not read from launcher.json): a failure as
// every failure crosses (its text, its kind's wire name, its subject where its words take
// one) and the key it is of ('' for the file as a whole).
export interface SettingRefusal {
  err: string;
  kind: string;
  subject?: string;
  key: string;
}

export interface Builds {
  root: string;
  ok: boolean;
  v17: boolean;
  legacy: boolean;
  missing: string[];
  rebuildSh: string | null;
  builtAt: number;
  ebootV17: string | null;
}

// The disc the launcher would use.
export interface DiscInfo {
  root: string | null;
  title: string;
  titleId: string;
  appVer: string;
  image: string | null;
  ours: boolean;
  mounted: string[];
  imageGone: boolean; // the remembered image is no file any more
  imageRefused: FailureRecord | null; // why the remembered image cannot be the disc (none found)
}

// The newest save of the port.
export interface SaveInfo {
  name: string;
  title: string;
  subtitle: string;
  modified: number;
  folder: string;
}

// What Home shows; asked for after every action, on view entry and on some events.
export interface Status {
  builds: Builds | null;
  disc: DiscInfo;
  icon: string | null; // the address of the disc's ICON0.PNG, fetched apart
  background: string | null; // that of its PIC1.PNG
  lastSave: SaveInfo | null;
  gameRunning: boolean;
  otherGameRunning: boolean;
  otherGameStarting: boolean; // another launcher prepares a Play
  rebuildRunning: boolean;
  playDir: string;
  dataRoot: string;
  firstBoot: boolean;
  updateFiles: string[];
  onlineDir: string;
  onlineUpdate: boolean;
  onlineMenus: boolean;
  hostSupported: boolean;
  experimental: boolean;
  os: string;
  libraryDir: string;
  appBundle: string | null;
  finderIcon: boolean;
  version: string;
  features: string[];
  gameStarting: boolean; // a Play is being prepared; gameRunning is false until its game runs
}

// The answer of play.
export interface PlayStarted {
  log: string;
  backup: string | null;
  backupError: string | null;
  report: string | null;
  sessionError: FailureRecord | null;
  mounted: string | null;
  firstBoot: boolean;
  campaign: string;
}

// The answer of play_online.
export interface OnlineStarted {
  log: string;
  mounted: string | null;
  firstBoot: boolean;
  menus: string;
}

// One row of the prerequisites.
export interface CheckItem {
  level: string;
  name: string;
  message: string;
  key: string;
  vars: Record<string, string>;
  path: string | null;
  optional: boolean;
}

// What the machine has and lacks (check_prereqs).
export interface Prereqs {
  supported: boolean;
  clt: boolean;
  checks: CheckItem[];
  ok: boolean;
  deps: boolean;
  depsDir: string;
  sources: string | null;
  elfs: boolean;
  disc: boolean;
  buildsOk: boolean;
  freeGb: number | null;
  needGb: number;
}

// The Steam client and the game's entry in it (steam_status).
export interface SteamStatus {
  available: boolean;
  installed: boolean;
  running: boolean;
  users: number;
  added: number;
  sandboxed: number; // accounts of a Steam whose entries cannot start the launcher (a Flatpak)
}

// The answer of steam_add.
export interface SteamAdded {
  users: number;
  art: boolean;
  sandboxed: number;
}

// The shader cache (shader_cache_info).
export interface ShaderCacheInfo {
  path: string | null;
  bytes: number;
  files: number;
  own: boolean; // the launcher's own folder, not one the player named
  refused?: FailureRecord | null; // why a clear would be refused, told before any question
}

// The game's log files and the saves folder (log_paths).
export interface LogPaths {
  game: string;
  install: string;
  saves: string;
}

// One distinct problem of a triaged log.
export interface Issue {
  severity: string;
  title: string;
  count: number;
  firstLine: number;
}

// The triage of a debug session's log (triage.json, read back by the core).
export interface Triage {
  errors: number;
  warnings: number;
  lines: number;
  fpsAvg: number | null;
  fpsMin: number | null;
  stale: boolean;
  md: string;
  top: Issue[];
}

// One debug session's report folder (report_info, report_list, report_capture, ...).
export interface ReportInfo {
  dir: string;
  id: string;
  live: boolean;
  debug: boolean;
  captures: number;
  pending: boolean;
  passes: number;
  bytes: number;
  logBytes: number;
  duration: number | null;
  exit: string | null;
  stopped: boolean;
  crashReport: boolean;
  zip: string | null;
  zipBytes: number;
  triage: Triage | null;
}

// report_list: the sessions the page can act on, newest first, and how many report folders
// were left out (a name the page could not hand back as it is) and how many older sessions
// are past the list's end.
export interface ReportListing {
  sessions: ReportInfo[];
  unlisted: number;
  older: number;
}

// The port checkout's git state (the sources half of check_updates).
export interface UpdateSources {
  git: boolean;
  branch: string;
  commit: string;
  subject: string;
  commitTime: number;
  upstream: string;
  behind: number;
  ahead: number;
  dirty: number;
  sourcesTime: number;
  fetched: boolean;
  error: string | null;
  // Why the check says nothing or stopped short, by its failure kind: 'not-installed' (no
  // port folder yet), 'port-not-owned' (another user's folder, which git will not read),
  // 'git-timed-out' (git ran past its time), 'git-stalled' (the remote sent nothing for a
  // while, so its git was ended), 'git-refused' (the repository sets keys a clone
  // never writes: no git runs there), 'git-elsewhere' (its .git or objects lie elsewhere),
  // 'git-unreadable' (its git settings file cannot be read), 'git-too-large' (its .git holds
  // too many entries to look at: git gc packs them), 'local-upstream' (its branch tracks a
  // branch of the same repository: nothing fetched).
  problem: 'not-installed' | 'port-not-owned' | 'git-timed-out' | 'git-stalled' | 'git-refused' | 'git-elsewhere' | 'git-unreadable'
    | 'git-too-large' | 'local-upstream' | null;
  // What the problem names: the keys to remove, or the file.
  problemSubject: string | null;
}

// The launcher's own release state (the app half of check_updates).
export interface AppUpdate {
  current: string;
  checked: boolean;
  latest: string | null;
  newer: boolean;
  url: string | null;
  notes: string | null;
  pubDate: string | null;
  disabled: boolean;
  error: string | null;
  errorKind: string | null; // what kind of failure `error` is: a failure kind's wire name
  installBlocker: string | null;
  installedPending: string | null;
  updatedFrom: string | null;
}

// The answer of check_updates.
export interface UpdateInfo {
  sources: UpdateSources;
  rebuildNeeded: boolean;
  builtAt: number;
  app: AppUpdate;
}

// The payload of "update-progress" while the launcher installs its update.
export interface UpdateProgress {
  downloaded: number;
  total: number | null;
  phase: string;
}

// The tail of the game's log (read_game_log): `text` is the file's from byte `from` on;
// a read that follows the log hands back `file` and `next` and gets what came since.
export interface GameLog {
  path: string;
  exists: boolean;
  size: number;
  modified: number;
  text: string;
  truncated: boolean;
  file: string;
  from: number;
  next: number;
}

// --- The saves manager, the binding editor and the texture packs.

// One save slot of a side.
export interface Slot {
  name: string;
  kind: string;
  title: string;
  subtitle: string;
  detail: string;
  modified: number;
  bytes: number;
  path: string;
  icon: string | null;
  hash: string;
  twin: string | null; // the hash of the other side's slot of this name, when there is one
}

// One save backup.
export interface BackupMeta {
  id: string;
  created: number;
  reason: string;
  side: string;
  user: string;
  slots: string[];
  titles: Record<string, string>;
  bytes: number;
  digest: string;
}

// The answer of saves_overview: the first slice of each side's slots, the rest in slices
// of saves_slots (which answers null once a later overview's listing took its place).
export interface SavesOverview {
  port: Slot[];
  rpcs3: Slot[];
  portCount: number;
  rpcs3Count: number;
  listing: number;
  rpcs3Users: string[];
  rpcs3User: string;
  backups: BackupMeta[];
  portDir: string;
  portUsrdir: string;
  rpcs3Dir: string;
  rpcs3Home: string; // the RPCS3 folder in use: the native one or the Flatpak's
  backupsDir: string;
  gameRunning: boolean;
  rpcs3Running: boolean;
  gameStarting: boolean; // a Play is being prepared: a change made now runs after it
}

// What copying, restoring and importing wrote.
export interface SavesReport {
  slots: string[];
  backup: string | null;
}

// The answer of get_input_map.
export interface InputMapView {
  path: string;
  exists: boolean;
  bindings: Record<'keyboard' | 'mouseButtons' | 'controller', Record<string, string[]>>;
}

// One texture pack.
export interface ModPack {
  name: string;
  textures: number;
  description: string;
}

// The answer of list_mods.
export interface ModsView {
  dir: string;
  dumpDir: string;
  packs: ModPack[];
}
