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
// switch redraws it and a change of its subject clears it. A failure is written as an
// alert (an element of role alert put in the line), which a screen reader reads out at
// once.

interface Line {
  text: () => string;
  subject?: string;
  failure?: boolean;
}
const lines = new Map<string, Line>();

export function say(id: string, text: () => string, subject?: string): void {
  setText(id, text());
  lines.set(id, { text, subject });
}

export function sayFailure(id: string, text: () => string, subject?: string): void {
  lines.delete(id);
  const line = byId(id);
  if (line) line.replaceChildren(alertOf(text()));
  lines.set(id, { text, subject, failure: true });
}

// A failure that stands and is drawn again with what else changes (a setting refused):
// an alert once, and again only when its words change, not at each redraw.
export function sayStandingFailure(id: string, text: () => string): void {
  const line = byId(id);
  const now = text();
  const was = lines.get(id);
  if (was?.failure && line?.textContent === now && line.firstElementChild?.getAttribute('role') === 'alert')
    lines.set(id, { text, failure: true });
  else sayFailure(id, text);
}

// A failure's text as an alert, for a line of its own or one a list row holds.
export function alertOf(text: string): HTMLElement {
  const alert = document.createElement('span');
  alert.setAttribute('role', 'alert');
  alert.textContent = text;
  return alert;
}

// Clears the lines that speak of `subject`.
export function unsay(subject: string): void {
  for (const [id, line] of [...lines]) if (line.subject === subject) setText(id, '');
}

// Every line again, in the language of the moment.
export function redrawLines(): void {
  for (const [id, line] of [...lines]) {
    if (line.failure) sayFailure(id, line.text, line.subject);
    else say(id, line.text, line.subject);
  }
}

export function shown(el: Element, on: boolean): void {
  el.classList.toggle('hidden', !on);
}

// --- The focus kept. A control that goes while it has the focus (hidden, or removed by a
// redraw) hands it on to the nearest control that stays, so the focus never falls to the
// page and the next Tab goes on from where the player was.

const visibleControl = (e: Element | null | undefined): e is HTMLElement =>
  e instanceof HTMLElement && e.isConnected && e.getClientRects().length > 0;

// Shows or hides `el`; hidden while it has the focus, it hands it to the first of `heirs`
// that is shown (given the order they are on the page: show an heir before hiding).
export function shownKeepingFocus(el: HTMLElement, on: boolean, ...heirs: (HTMLElement | null)[]): void {
  const had = !on && el.contains(document.activeElement);
  shown(el, on);
  if (had) heirs.find(visibleControl)?.focus();
}

// Where the focus is among the items (the selector `items`) of the lists `lists` (a
// selector), to be given back after the lists are drawn again: the answered function puts
// it on the same control, or, when its item went, on the control at the same place of the
// item now in its place (else of the item before it), else on `fallback`. It does nothing
// when the focus has moved on to something still there.
export function holdFocus(lists: string, items: string, fallback?: () => HTMLElement | null): () => void {
  const was = document.activeElement;
  const box = was instanceof HTMLElement ? was.closest<HTMLElement>(lists) : null;
  if (!box || !(was instanceof HTMLElement)) return () => undefined;
  const itemsOf = () => [...box.querySelectorAll(items)];
  const item = itemsOf().find((c) => c.contains(was));
  const index = item ? itemsOf().indexOf(item) : -1;
  const control = item ? [...item.querySelectorAll('button')].indexOf(was as HTMLButtonElement) : -1;
  return () => {
    const now = document.activeElement;
    if (now && now !== document.body && now.isConnected) return;
    if (was.isConnected) return was.focus();
    const list = itemsOf();
    for (const near of [list[index], list[index - 1], list.at(-1)]) {
      const controls = near ? [...near.querySelectorAll('button')] : [];
      const heir = controls[control] ?? controls[0];
      if (visibleControl(heir)) return heir.focus();
    }
    fallback?.()?.focus();
  };
}

// A bar's fill at `fraction` (0 to 1), or moving with no value to show (null). Its box,
// the progress bar assistive technology sees, carries the value in whole percent.
export function setProgress(fill: HTMLElement, fraction: number | null): void {
  fill.style.width = fraction === null ? '' : `${(fraction * 100).toFixed(1)}%`;
  const bar = fill.closest('[role="progressbar"]');
  if (fraction === null) bar?.removeAttribute('aria-valuenow');
  else bar?.setAttribute('aria-valuenow', String(Math.floor(fraction * 100)));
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

// Runs `fn` in a task of its own after those queued now; the page draws and answers in
// between. It waits on no clock: for work that only needs to come after what is going on.
export function nextTask(fn: () => void): void {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    fn();
  };
  channel.port2.postMessage(null);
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

// --- Buttons turned off. A reason for it is said in a line of text beside the button
// (the element its aria-describedby names, which the buttons of a row share), not only in
// its tooltip: readable without a pointer, and read out with the button. A button that
// holds the focus as it is turned off keeps the focus (marked aria-disabled, it takes no
// click until it is on again): a key press on it leaves the focus where it was.

const offReasons = new WeakMap<HTMLButtonElement, () => string>();
let clicksHeld = false;

export function turnOff(button: HTMLButtonElement, off: boolean, reason?: () => string): void {
  const keep = off && document.activeElement === button;
  button.disabled = off && !keep;
  if (keep) button.setAttribute('aria-disabled', 'true');
  else button.removeAttribute('aria-disabled');
  if (keep && !clicksHeld) {
    clicksHeld = true;
    document.addEventListener('click', (e) => {
      if (e.target instanceof Element && e.target.closest('button[aria-disabled="true"]')) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    }, true);
  }
  if (off && reason) offReasons.set(button, reason);
  else offReasons.delete(button);
  // On, or off for no reason to tell, it keeps its own tooltip (data-i18n-title) or none.
  const own = button.dataset.i18nTitle;
  button.title = off && reason ? reason() : own ? t(own) : '';
  const line = button.getAttribute('aria-describedby');
  if (!line) return;
  const reasons = [...document.querySelectorAll<HTMLButtonElement>(`button[aria-describedby="${line}"]`)]
    .map((b) => offReasons.get(b)?.())
    .filter((r): r is string => !!r);
  setText(line, [...new Set(reasons)].join(' '));
}
