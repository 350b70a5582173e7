// Settings controls bound to one key of the page settings: each shows the key's value,
// writes it on change and ends with the autosave (and an optional follow-up after the
// save). Every bound control is registered once; `refreshControls` copies the values in
// again (at every language switch, and after a change of a switch or a select, so two
// controls of one key always agree). The option lists the script builds (window sizes,
// campaigns) are rebuilt at every language switch, keeping the chosen value.
import { byId } from './dom';
import { plugDraw } from './hooks';
import { t } from './i18n';
import type { Settings } from './records';
import { autosave, page } from './shell';

type Key = keyof Settings;
type FollowUp = () => void | Promise<void>;

const refreshers: (() => void)[] = [];

export function refreshControls(): void {
  for (const fn of refreshers) fn();
}

// A check box for a true/false key.
export function bindSwitch(id: string, key: Key, after?: FollowUp): void {
  const el = byId<HTMLInputElement>(id);
  if (!el) return;
  refreshers.push(() => {
    el.checked = page.settings[key] === true;
  });
  el.addEventListener('change', () => {
    (page.settings as Record<string, unknown>)[key] = el.checked;
    refreshControls();
    autosave(after);
  });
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
  el.addEventListener('change', () => {
    (page.settings as Record<string, unknown>)[key] = numeric ? Number(el.value) : el.value;
    refreshControls();
    autosave(after);
  });
}

function fillOptions(el: HTMLSelectElement | null, options: [string, string][]): void {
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

plugDraw('optionLists', () => {
  for (const [id, options] of lists) fillOptions(byId<HTMLSelectElement>(id), options());
});
plugDraw('controlRefresh', refreshControls);
