// Puts the lookup's texts into the document: every element with data-i18n gets the text
// of its key as its whole content (so the attribute sits on a leaf), data-i18n-placeholder
// and data-i18n-title set a placeholder and a tooltip.
import { t } from './i18n';

export function applyTexts(root: ParentNode = document): void {
  // Only what differs is written: the document as served holds the default language's
  // texts already, and a text written again is a new node and a new layout for nothing.
  const texts = root.querySelectorAll<HTMLElement>('[data-i18n]');
  for (let i = 0; i < texts.length; i++) {
    const el = texts[i];
    const text = t(el.dataset.i18n ?? '');
    if (el.textContent !== text) el.textContent = text;
  }
  const placeholders = root.querySelectorAll<HTMLElement>('[data-i18n-placeholder]');
  for (let i = 0; i < placeholders.length; i++) {
    const el = placeholders[i];
    const text = t(el.dataset.i18nPlaceholder ?? '');
    if (el.getAttribute('placeholder') !== text) el.setAttribute('placeholder', text);
  }
  const titles = root.querySelectorAll<HTMLElement>('[data-i18n-title]');
  for (let i = 0; i < titles.length; i++) {
    const el = titles[i];
    const text = t(el.dataset.i18nTitle ?? '');
    if (el.title !== text) el.title = text;
  }
}
