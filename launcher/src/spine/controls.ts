// The one way the page settings change (`updateSettings`, and `mirrorSettings` for what
// the core stored itself), and the settings controls bound to one key each: each shows the
// key's value, writes it on change (a typed field at each keystroke too) and ends with the
// autosave (and an optional follow-up after the save). Every bound control is registered once; `refreshControls` copies the
// values in again (at every language switch and after every change, so two controls of
// one key always agree), then runs what follows a refresh (the enabled-state rules, the
// preset). The option lists the script builds (window sizes, campaigns) are rebuilt at
// every language switch, keeping the chosen value.
import { autosave, beforeLastSave, fieldNote, holding, typingIn } from './autosave';
import { byId } from './dom';
import { t } from './i18n';
import type { Slider } from './options';
import type { Settings } from './records';
import { page } from './shell';

type Key = keyof Settings;
type FollowUp = () => void | Promise<void>;
export type SettingsPatch = Partial<Settings>;

const refreshers: (() => void)[] = [];
const afterRefresh: (() => void)[] = [];

export function refreshControls(): void {
  for (const fn of refreshers) fn();
  for (const fn of afterRefresh) fn();
}

// Runs after every control refresh (and wherever the caller runs it itself).
export function onRefresh(fn: () => void): void {
  afterRefresh.push(fn);
}

// Adds a control of the caller's own making to the refresh.
export function addRefresher(fn: () => void): void {
  refreshers.push(fn);
}

// Every change of the page settings: the patch written into the working copy, the
// controls refreshed, then the autosave of the keys it changed (`after` runs once the
// save succeeded).
export function updateSettings(patch: SettingsPatch, after?: FollowUp): void {
  mirrorSettings(patch);
  autosave(after, Object.keys(patch));
}

// Values the core already stored itself: written into the working copy without a save
// (the next autosave keeps them), the controls refreshed.
export function mirrorSettings(patch: SettingsPatch): void {
  Object.assign(page.settings, patch);
  refreshControls();
}

const write = (key: Key, value: unknown, after?: FollowUp) => updateSettings({ [key]: value }, after);

// A check box for a true/false key.
export function bindSwitch(id: string, key: Key, after?: FollowUp): void {
  const el = byId<HTMLInputElement>(id);
  if (!el) return;
  refreshers.push(() => {
    el.checked = page.settings[key] === true;
  });
  el.addEventListener('change', () => write(key, el.checked, after));
}

// A select for a key; `numeric` stores the option's value as a number. A stored value that
// matches no option shows the first option and stays stored as it is.
export function bindSelect(id: string, key: Key, after?: FollowUp, numeric = false): void {
  const el = byId<HTMLSelectElement>(id);
  if (!el) return;
  refreshers.push(() => {
    const value = String(page.settings[key] ?? '');
    const match = [...el.options].some((o) => o.value === value);
    el.value = match ? value : (el.options[0]?.value ?? '');
  });
  el.addEventListener('change', () => write(key, numeric ? Number(el.value) : el.value, after));
}

// A range input and its output (id + "-out"). The slider stands where the browser puts the
// stored value (the nearest end of its range) and the output tells that position; every
// move writes the number (the refresh that follows shows it and the preset).
export function bindSlider(s: Slider): void {
  const el = byId<HTMLInputElement>(s.id);
  if (!el) return;
  Object.assign(el, { min: String(s.min), max: String(s.max), step: String(s.step) });
  const out = byId(`${s.id}-out`);
  const show = () => {
    if (out) out.textContent = s.text(el.valueAsNumber);
  };
  refreshers.push(() => {
    const v = Number(page.settings[s.key]);
    el.value = String(Number.isFinite(v) ? v : s.min);
    show();
  });
  el.addEventListener('input', () => write(s.key, el.valueAsNumber));
}

// A field's text that is not stored: the key keeps the value it had when the editing
// began. `why` is said at the field once it is left (none for a text on its way to a
// value, as a path field emptied to type another).
export class Held {
  constructor(readonly why: (() => string) | null = null) {}
}
// A whole value held only while the field is being typed in: leaving the field takes it,
// and so does the window's last save with the cursor still in it.
class UntilLeft extends Held {
  constructor(readonly value: unknown) {
    super();
  }
}
type FieldValue = (text: string) => unknown;

// A field the player types into, for `key`: what it holds is a pending change like any
// other, written (`value` makes the key's value of its text) at each keystroke and stored
// by the autosave, or at once by a close; leaving it writes it again, with the follow-up
// `after` (which the keystrokes do not run), then `left` shows the field as stored. What
// the core refuses of it is said once it is left (or Enter pressed). `typed` makes the
// value of a keystroke's text where it differs. A text that either makes `Held` is never
// stored: while it stands in the field the key keeps its value from before the editing
// (noted as not kept, for the next start), and once the field is left its reason is said
// at the field. One held until left (`whenLeft`) is taken whole by the window's last save
// when the cursor is still in the field.
export function bindTyped(
  el: HTMLInputElement | HTMLTextAreaElement,
  key: Key,
  value: FieldValue,
  after?: FollowUp,
  left?: () => void,
  typed: FieldValue = value,
): void {
  // The key's value when the editing began, while it goes on.
  let before: { value: unknown } | null = null;
  // Writes the value of the field's text; a held one puts back the value from before.
  const take = (v: unknown, then?: FollowUp) => {
    before ??= { value: page.settings[key] };
    if (!(v instanceof Held)) write(key, v, then);
    else if (page.settings[key] !== before.value) write(key, before.value);
  };
  el.addEventListener('input', () => {
    typingIn(key, true);
    const v = typed(el.value);
    take(v);
    holding(key, v instanceof Held ? el.value : null);
  });
  // Left, or its text committed with Enter; left unchanged.
  el.addEventListener('change', () => {
    const v = value(el.value);
    take(v, after);
    before = null;
    holding(key, null);
    left?.();
    typingIn(key, false);
    if (v instanceof Held && v.why) fieldNote(key, v.why);
  });
  el.addEventListener('blur', () => typingIn(key, false));
  // The window's last save: the text being typed is taken whole where only leaving the
  // field would have taken it (what else the field holds was written at its keystroke).
  beforeLastSave(() => {
    const v = before === null ? null : typed(el.value);
    if (!(v instanceof UntilLeft)) return;
    take(v.value);
    holding(key, null);
  });
}

// The typed value of a setting that removes things (how many backups are kept): a text
// the player is still typing is held, never stored by the autosave (a prefix, "2" of
// "25", would prune), unless it gives the value the key has; `value` takes it once the
// field is left or Enter pressed, or the window's last save comes with the cursor in it
// (every key the window handed the page taken first). A close the page does not answer
// leaves the old value, and the next start names the text held.
export function whenLeft(key: Key, value: FieldValue): FieldValue {
  return (text) => {
    const v = value(text);
    return v === page.settings[key] || v instanceof Held ? v : new UntilLeft(v);
  };
}

// A text field of trimmed text (`raw`: as typed until it is left).
export function bindText(id: string, key: Key, after?: FollowUp, raw = false): void {
  const el = byId<HTMLInputElement | HTMLTextAreaElement>(id);
  if (!el) return;
  const trimmed = (text: string) => text.trim();
  bindField(el, key, trimmed, raw ? (text) => text : trimmed, after);
}

// A file or folder typed into its field: empty means the default (the core's own
// choice), but only once the field is left empty; emptied while typing, it is held.
export const typedPath: FieldValue = (text) => (text.trim() === '' ? new Held() : text.trim());

// A field of a file or folder (`typedPath`).
export function bindPath(id: string, key: Key, after?: FollowUp): void {
  const el = byId<HTMLInputElement>(id);
  if (el) bindField(el, key, (text) => text.trim(), typedPath, after);
}

// A typed field of `key` that shows the key's value; one being typed in is not
// overwritten by a refresh.
function bindField(el: HTMLInputElement | HTMLTextAreaElement, key: Key, value: FieldValue, typed: FieldValue, after?: FollowUp) {
  refreshers.push(() => {
    if (document.activeElement !== el) el.value = String(page.settings[key] ?? '');
  });
  bindTyped(el, key, value, after, () => {
    el.value = String(page.settings[key] ?? '');
  }, typed);
}

// The value of a number field's text: a whole number within the field's own range (its
// min and max); anything else, an emptied field included, is held with that range.
export function wholeNumber(el: HTMLInputElement): FieldValue {
  return (text) => {
    const [min, max] = [Number(el.min), Number(el.max)];
    const n = text.trim() === '' ? NaN : Number(text);
    if (Number.isInteger(n) && n >= min && n <= max) return n;
    return new Held(() => t('settings.wholeNumber', { min, max }));
  };
}

export function fillOptions(el: HTMLSelectElement | null, options: [string, string][]): void {
  if (!el) return;
  el.replaceChildren(
    ...options.map(([value, label]) => {
      const o = document.createElement('option');
      o.value = value;
      o.textContent = label;
      return o;
    }),
  );
}

const SIZES = ['1600x900', '1920x1080', '2560x1440', '3840x2160'];

export function windowSizeOptions(): [string, string][] {
  return [['', t('settings.windowSizeDefault')], ...SIZES.map((s): [string, string] => [s, s.replace('x', ' × ')])];
}

export function campaignOptions(): [string, string][] {
  return [['auto', t('settings.campaignV17')], ['100', t('settings.campaign100')]];
}

// The selects of those lists on this page, by id.
const lists: [string, () => [string, string][]][] = [];

export function optionList(id: string, options: () => [string, string][]): void {
  lists.push([id, options]);
  fillOptions(byId<HTMLSelectElement>(id), options());
}

export function drawOptionLists(): void {
  for (const [id, options] of lists) fillOptions(byId<HTMLSelectElement>(id), options());
}
