// Puts the lookup's texts into the document: every element with data-i18n gets the text
// of its key as its whole content (so the attribute sits on a leaf), data-i18n-placeholder
// and data-i18n-title set a placeholder and a tooltip.
import { t } from './i18n';

// Where a key's text goes: which elements, their key, what they show now, how to show it.
interface Target {
  selector: string;
  key(el: HTMLElement): string | undefined;
  shown(el: HTMLElement): string | null;
  show(el: HTMLElement, text: string): void;
}

const targets: readonly Target[] = [
  {
    selector: '[data-i18n]',
    key: (el) => el.dataset.i18n,
    shown: (el) => el.textContent,
    show: (el, text) => {
      el.textContent = text;
    },
  },
  {
    selector: '[data-i18n-placeholder]',
    key: (el) => el.dataset.i18nPlaceholder,
    shown: (el) => el.getAttribute('placeholder'),
    show: (el, text) => el.setAttribute('placeholder', text),
  },
  {
    selector: '[data-i18n-title]',
    key: (el) => el.dataset.i18nTitle,
    shown: (el) => el.title,
    show: (el, text) => {
      el.title = text;
    },
  },
];

export function applyTexts(root: ParentNode = document): void {
  // Only what differs is written: the document as served holds the default language's
  // texts already, and a text written again is a new node and a new layout for nothing.
  for (const target of targets) {
    const els = root.querySelectorAll<HTMLElement>(target.selector);
    for (let i = 0; i < els.length; i++) {
      const el = els[i];
      const text = t(target.key(el) ?? '');
      if (target.shown(el) !== text) target.show(el, text);
    }
  }
}
