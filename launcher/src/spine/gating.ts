// Feature gating: parts of the page that a built game may not understand yet. An element
// with data-feature gets a "rebuild the port" note while the status has builds whose
// features lack that name (the element stays usable); one with data-feature-hide shows
// only when the features have it; patches-none shows when none of those shows. An option
// only one system's game has (data-os, the status's system name) shows on that system
// alone: hidden until a status says so.
import { byId, shown } from './dom';
import { t } from './i18n';
import type { Status } from './records';

const notes = new WeakMap<HTMLElement, HTMLElement>();

function placeNote(el: HTMLElement): HTMLElement {
  const note = document.createElement('p');
  note.className = 'hint hint-warn needs-rebuild';
  const head = [...el.children].find((c) => c.tagName === 'H2' || c.classList.contains('section-head'));
  if (head) head.after(note);
  else (el.querySelector('.opt-text') ?? el).append(note);
  notes.set(el, note);
  return note;
}

export function applyFeatureGating(status: Status | null): void {
  const features = new Set(status?.features ?? []);
  const builds = !!status?.builds;
  for (const el of document.querySelectorAll<HTMLElement>('[data-feature]')) {
    const lacking = builds && !features.has(el.dataset.feature ?? '');
    let note = notes.get(el);
    if (!note && lacking) note = placeNote(el);
    if (!note) continue;
    note.textContent = t('feature.rebuild');
    shown(note, lacking);
  }
  let anyShown = false;
  for (const el of document.querySelectorAll<HTMLElement>('[data-feature-hide]')) {
    const on = features.has(el.dataset.featureHide ?? '');
    shown(el, on);
    anyShown ||= on;
  }
  for (const el of document.querySelectorAll<HTMLElement>('[data-os]')) shown(el, status?.os === el.dataset.os);
  const none = byId('patches-none');
  if (none) shown(none, !anyShown);
}
