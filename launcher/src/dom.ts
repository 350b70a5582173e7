// The few DOM helpers every panel uses. Outside texts are always set as text.

export function byId<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

// Sets an element's text, when the element exists (panels still to come have none).
export function setText(id: string, text: string): void {
  const el = byId(id);
  if (el) el.textContent = text;
}

export function shown(el: Element, on: boolean): void {
  el.classList.toggle('hidden', !on);
}
