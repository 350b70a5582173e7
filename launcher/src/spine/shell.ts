// The page's spine: the page-wide state every panel reads, the views and tabs it can
// show, and the panels' parts the spine runs (filled in once by main.ts, `connectPanels`),
// through which the panels reach each other's drawing. The spine's work lives in modules
// named for it: status.ts (the status refresh), autosave.ts (the settings' autosave, its
// refusals and the saved flash), views.ts (views, tabs and the language switch),
// failurelines.ts (the panels' message lines) and openers.ts (links and the file manager).
// Everything runs on the page's one script thread.
import type { Settings, Status } from './records';

export type ViewName = 'home' | 'graphics' | 'performance' | 'game' | 'controls' | 'advanced';
export type TabName = 'install' | 'updates' | 'log' | 'diagnostics' | 'env';

export const VIEWS: readonly ViewName[] = ['home', 'graphics', 'performance', 'game', 'controls', 'advanced'];
export const TABS: readonly TabName[] = ['install', 'updates', 'log', 'diagnostics', 'env'];

export interface PageState {
  // The working copy, loaded once by get_settings; changed only by updateSettings and
  // mirrorSettings (controls.ts).
  settings: Readonly<Partial<Settings>>;
  status: Status | null; // the last applied status
  gameRunning: boolean;
  // A Play being prepared: no game runs yet, and Stop stops the start.
  gameStarting: boolean;
  // A Play asked for and not yet answered: a status asked for before the click may still
  // come back saying nothing starts.
  startAsked: boolean;
  jobRunning: boolean;
  view: ViewName;
  lastTab: TabName;
}

export const page: PageState = {
  settings: {},
  status: null,
  gameRunning: false,
  gameStarting: false,
  startAsked: false,
  jobRunning: false,
  view: 'home',
  lastTab: 'install',
};

// The panels' parts the spine runs.
export interface Panels {
  // After every applied status; `steam` adds the question to Steam at the end.
  statusDrawn(steam: boolean): void;
  // After every language switch, once the document has its texts.
  languageDrawn(): void;
  // A view switch: the view's entry refresh (Advanced opens `tab`, else the last tab).
  viewOpened(view: ViewName, tab?: TabName): void;
  // A tab switch: the tab's entry refresh.
  tabOpened(tab: TabName): void;
}

const nothing = () => undefined;
export const panels: Panels = { statusDrawn: nothing, languageDrawn: nothing, viewOpened: nothing, tabOpened: nothing };

export function connectPanels(p: Panels): void {
  Object.assign(panels, p);
}

export function isView(name: unknown): name is ViewName {
  return (VIEWS as readonly unknown[]).includes(name);
}

export function isTab(name: unknown): name is TabName {
  return (TABS as readonly unknown[]).includes(name);
}
