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
  for (const el of document.querySelectorAll<HTMLElement>('button.nav'))
    el.classList.toggle('active', el.dataset.view === view);
  const main = document.querySelector('main');
  if (main) main.scrollTop = 0;
  page.view = view;
  fillShownFields();
  panels.viewOpened(view, tab);
}

export function switchTab(tab: TabName): void {
  page.lastTab = tab;
  for (const el of document.querySelectorAll<HTMLElement>('button.tab'))
    el.classList.toggle('active', el.dataset.tab === tab);
  for (const el of document.querySelectorAll('.tab-panel')) el.classList.toggle('active', el.id === `tab-${tab}`);
  fillShownFields();
  panels.tabOpened(tab);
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
