// Puts the lookup's texts into the document: every element with data-i18n gets the text
// of its key as its whole content (so the attribute sits on a leaf), data-i18n-placeholder
// and data-i18n-title set a placeholder and a tooltip.
import { t } from './i18n';

export function applyTexts(root: ParentNode = document): void {
  for (const el of root.querySelectorAll<HTMLElement>('[data-i18n]')) el.textContent = t(el.dataset.i18n ?? '');
  for (const el of root.querySelectorAll<HTMLElement>('[data-i18n-placeholder]'))
    el.setAttribute('placeholder', t(el.dataset.i18nPlaceholder ?? ''));
  for (const el of root.querySelectorAll<HTMLElement>('[data-i18n-title]')) el.title = t(el.dataset.i18nTitle ?? '');
}
