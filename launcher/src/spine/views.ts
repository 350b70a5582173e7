// The views, the Advanced tabs and the page language: a switch shows its part of the
// skeleton, fills the number fields that became visible and runs the panels' entry
// refresh (or, for the language, redraws every part whose texts the script builds).
import { fillShownFields, nextTask, redrawLines } from './dom';
import { setLanguage } from './i18n';
import { applyTexts } from './localise';
import { isTab, isView, page, panels, type TabName, type ViewName } from './shell';

export function switchView(view: ViewName, tab?: TabName): void {
  for (const el of document.querySelectorAll('section.view')) {
    const on = el.id === `view-${view}`;
    el.classList.toggle('active', on);
  }
  // The current view is marked for assistive technology too (aria-current).
  for (const el of document.querySelectorAll<HTMLElement>('button.nav')) {
    const on = el.dataset.view === view;
    el.classList.toggle('active', on);
    if (on) el.setAttribute('aria-current', 'page');
    else el.removeAttribute('aria-current');
  }
  const main = document.querySelector('main');
  if (main) main.scrollTop = 0;
  page.view = view;
  fillShownFields();
  panels.viewOpened(view, tab);
}

export function switchTab(tab: TabName): void {
  page.lastTab = tab;
  // A tab list: the selected tab alone is in the Tab order; the arrow keys move between
  // the tabs (tabKeys).
  for (const el of document.querySelectorAll<HTMLElement>('button.tab')) {
    const on = el.dataset.tab === tab;
    el.classList.toggle('active', on);
    el.setAttribute('aria-selected', String(on));
    el.tabIndex = on ? 0 : -1;
  }
  for (const el of document.querySelectorAll('.tab-panel')) el.classList.toggle('active', el.id === `tab-${tab}`);
  fillShownFields();
  panels.tabOpened(tab);
}

// The arrow keys on a tab: Left and Right (Up and Down too) open the tab before or after
// it, round the ends, Home and End the first and the last; the tab opened takes the focus.
export function tabKeys(e: KeyboardEvent): void {
  const at = e.target instanceof HTMLElement ? e.target.closest<HTMLElement>('[role="tab"]') : null;
  const list = at?.closest('[role="tablist"]');
  if (!at || !list) return;
  const tabs = [...list.querySelectorAll<HTMLElement>('[role="tab"]')];
  const i = tabs.indexOf(at);
  const step: Record<string, number> = { ArrowLeft: i - 1, ArrowUp: i - 1, ArrowRight: i + 1, ArrowDown: i + 1, Home: 0, End: tabs.length - 1 };
  if (!(e.key in step) || e.altKey || e.ctrlKey || e.metaKey) return;
  e.preventDefault();
  const next = tabs[(step[e.key] + tabs.length) % tabs.length];
  if (isTab(next.dataset.tab)) switchTab(next.dataset.tab);
  next.focus();
}

// The first opening of a view costs what the later ones do. Styling a part of a view the
// first time looks up each font size and weight it uses, which made the Game view's first
// opening take several frames; so after the start each part of each hidden view is styled
// once, unseen, a part per task. Nothing is drawn: the part is shown
// invisible and hidden again within its task, before any frame.
export function warmViews(): void {
  const parts = [...document.querySelectorAll<HTMLElement>('section.view > *')];
  const next = () => {
    const part = parts.shift();
    if (!part) return;
    const view = part.parentElement;
    if (view && !view.classList.contains('active')) {
      view.classList.add('warming');
      part.setAttribute('data-warming', '');
      void getComputedStyle(part).color;
      part.removeAttribute('data-warming');
      view.classList.remove('warming');
    }
    nextTask(next);
  };
  nextTask(next);
}

// A data-go value: a view name, or a view name, a colon and a tab name.
export function go(target: string): void {
  const [view, tab] = target.split(':', 2);
  if (!isView(view)) return;
  switchView(view, isTab(tab) ? tab : undefined);
}

// Sets the page language (and the document's lang) and puts its texts into the document.
export function setTexts(value: unknown): void {
  document.documentElement.lang = setLanguage(value);
  applyTexts(document);
}

// The language switch: the texts, then every part whose texts the script builds, redrawn.
export function switchLanguage(value: unknown): void {
  setTexts(value);
  panels.languageDrawn();
  redrawLines();
}
