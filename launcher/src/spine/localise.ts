// Puts the lookup's texts into the document: every element with data-i18n gets the text
// of its key as its whole content (so the attribute sits on a leaf), data-i18n-placeholder
// data-i18n-title and data-i18n-label set a placeholder, a tooltip and a name read out
// (aria-label); data-number holds a number that the
// element's text (data-number-text, "{n}" where it goes) shows in the language's form.
import { numberText } from './format';
import { fill, t } from './i18n';

// Where a key's text goes: which elements, their text, what they show now, how to show it.
interface Target {
  selector: string;
  text(el: HTMLElement): string;
  shown(el: HTMLElement): string | null;
  show(el: HTMLElement, text: string): void;
}

const targets: readonly Target[] = [
  {
    selector: '[data-i18n]',
    text: (el) => t(el.dataset.i18n ?? ''),
    shown: (el) => el.textContent,
    show: (el, text) => {
      el.textContent = text;
    },
  },
  {
    selector: '[data-i18n-placeholder]',
    text: (el) => t(el.dataset.i18nPlaceholder ?? ''),
    shown: (el) => el.getAttribute('placeholder'),
    show: (el, text) => el.setAttribute('placeholder', text),
  },
  {
    selector: '[data-number]',
    text: (el) => fill(el.dataset.numberText ?? '{n}', { n: numberText(Number(el.dataset.number)) }),
    shown: (el) => el.textContent,
    show: (el, text) => {
      el.textContent = text;
    },
  },
  {
    selector: '[data-i18n-title]',
    text: (el) => t(el.dataset.i18nTitle ?? ''),
    shown: (el) => el.title,
    show: (el, text) => {
      el.title = text;
    },
  },
  {
    selector: '[data-i18n-label]',
    text: (el) => t(el.dataset.i18nLabel ?? ''),
    shown: (el) => el.getAttribute('aria-label'),
    show: (el, text) => el.setAttribute('aria-label', text),
  },
];

export function applyTexts(root: ParentNode = document): void {
  // Only what differs is written: the document as served holds the default language's
  // texts already, and a text written again is a new node and a new layout for nothing.
  for (const target of targets) {
    const els = root.querySelectorAll<HTMLElement>(target.selector);
    for (let i = 0; i < els.length; i++) {
      const el = els[i];
      const text = target.text(el);
      if (target.shown(el) !== text) target.show(el, text);
    }
  }
}
