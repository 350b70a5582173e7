// The few DOM helpers every panel uses. Outside texts are always set as text.
import { t } from './i18n';

export function byId<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

// Sets an element's text, when the element exists (panels still to come have none).
export function setText(id: string, text: string): void {
  lines.delete(id);
  const el = byId(id);
  if (el) el.textContent = text;
}

// --- Message lines. A line keeps how its text is made (the page's words in the language
// of the moment, or a text of the core as it came) and what it speaks of, so a language
// switch redraws it and a change of its subject clears it.

interface Line {
  text: () => string;
  subject?: string;
}
const lines = new Map<string, Line>();

export function say(id: string, text: () => string, subject?: string): void {
  setText(id, text());
  lines.set(id, { text, subject });
}

// Clears the lines that speak of `subject`.
export function unsay(subject: string): void {
  for (const [id, line] of [...lines]) if (line.subject === subject) setText(id, '');
}

// Every line again, in the language of the moment.
export function redrawLines(): void {
  for (const [id, line] of [...lines]) say(id, line.text, line.subject);
}

// A button turned off or on: the one way a turned-off button tells why. Off for a reason
// the player should hear of (`why`, in the page's words), it says that reason; on, or off
// for no reason to tell, it keeps its own tooltip (data-i18n-title) or none.
export function setOff(button: HTMLButtonElement, off: boolean, why = ''): void {
  button.disabled = off;
  const own = button.dataset.i18nTitle;
  button.title = off && why ? why : own ? t(own) : '';
}

export function shown(el: Element, on: boolean): void {
  el.classList.toggle('hidden', !on);
}

// A path as the element's text, free to wrap after each "/" rather than inside a name
// (the copied text is the path as it is).
export function setPathText(e: Element, path: string): void {
  const parts = path.split('/');
  e.replaceChildren(
    ...parts.flatMap((part, i) => {
      const text = i < parts.length - 1 ? part + '/' : part;
      return i ? [document.createElement('wbr'), text] : [text];
    }),
  );
}

// A new element with its classes and, when given, its text.
export function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls = '', text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// `fn` wrapped to run at most once per display frame, at the next one after a call.
export function oncePerFrame(fn: () => void): () => void {
  let pending = false;
  return () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      fn();
    });
  };
}

// Runs `fn` in a task of its own once the next display frame is drawn: what was changed
// before is on screen before `fn` starts.
export function afterFrame(fn: () => void): void {
  requestAnimationFrame(() => setTimeout(fn, 0));
}

// --- Number fields. WebKit writes a number field's text in the page's locale, and the
// first one it writes loads the locale's number formats (1.5 MB in the page's process).
// A field in a view or tab that is not shown keeps its value here until it is shown, so
// a start on Home never pays for it. `fillShownFields` runs after each view or tab switch.

const hiddenSelector = '.view:not(.active), .tab-panel:not(.active)';
const waitingFields = new Map<HTMLInputElement, string>();

export function setNumberField(input: HTMLInputElement, value: number): void {
  waitingFields.set(input, String(value));
  fillShownFields();
}

export function fillShownFields(): void {
  for (const [input, value] of waitingFields)
    if (!input.closest(hiddenSelector)) {
      input.value = value;
      waitingFields.delete(input);
    }
}
