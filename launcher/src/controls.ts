// The one way the page settings change (`updateSettings`, and `mirrorSettings` for what
// the core stored itself), and the settings controls bound to one key each: each shows the
// key's value, writes it on change (a typed field at each keystroke too) and ends with the
// autosave (and an optional follow-up after the save). Every bound control is registered once; `refreshControls` copies the
// values in again (at every language switch and after every change, so two controls of
// one key always agree), then runs what follows a refresh (the enabled-state rules, the
// preset). The option lists the script builds (window sizes, campaigns) are rebuilt at
// every language switch, keeping the chosen value.
import { autosave, typingIn } from './autosave';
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

// A field the player types into, for `key`: what it holds is a pending change like any
// other, written (`value` makes the key's value of its text) at each keystroke and stored
// by the autosave, or at once by a close; leaving it writes it again, with the follow-up
// `after` (which the keystrokes do not run), then `left` shows the field as stored. What
// the core refuses of it is said once it is left (or Enter pressed). `typed` makes the
// value of a keystroke's text where it differs.
export function bindTyped(
  el: HTMLInputElement | HTMLTextAreaElement,
  key: Key,
  value: (text: string) => unknown,
  after?: FollowUp,
  left?: () => void,
  typed = value,
): void {
  el.addEventListener('input', () => {
    typingIn(key, true);
    write(key, typed(el.value));
  });
  // Left, or its text committed with Enter; left unchanged.
  el.addEventListener('change', () => {
    write(key, value(el.value), after);
    left?.();
    typingIn(key, false);
  });
  el.addEventListener('blur', () => typingIn(key, false));
}

// A text field of trimmed text (`raw`: as typed until it is left); a field being typed in
// is not overwritten by a refresh.
export function bindText(id: string, key: Key, after?: FollowUp, raw = false): void {
  const el = byId<HTMLInputElement | HTMLTextAreaElement>(id);
  if (!el) return;
  refreshers.push(() => {
    if (document.activeElement !== el) el.value = String(page.settings[key] ?? '');
  });
  const trimmed = (text: string) => text.trim();
  bindTyped(el, key, trimmed, after, () => {
    el.value = String(page.settings[key]);
  }, raw ? (text) => text : trimmed);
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
