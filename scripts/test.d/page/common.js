// Shared head of every check of the page's window suite (page.sh puts it before each; the
// body of an async function in the launcher's own page): the checks, waits, lookups by
// id, and the closing checks `finish` adds before it answers them.
const checks = {};
const check = (name, ok, detail) => { checks[name] = { ok: !!ok, detail: detail === undefined ? null : detail }; };
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (cond, seconds = 10) => {
  for (let i = 0; i < seconds * 40 && !(await cond()); i++) await pause(25);
  return cond();
};
const $ = (id) => document.getElementById(id);
const text = (id) => $(id)?.textContent ?? null;
const shows = (id) => !!$(id) && !$(id).closest('.hidden');
// Opens a view, and a tab of Advanced, as the sidebar and the tabs do.
const go = (view, tab) => {
  document.querySelector(`button.nav[data-view="${view}"]`).click();
  if (tab) document.querySelector(`button.tab[data-tab="${tab}"]`).click();
};
const finish = () => {
  check('no script errors', window.__selftestErrors.length === 0, window.__selftestErrors);
  check('no policy violations', window.__selftestViolations.length === 0, window.__selftestViolations);
  return checks;
};
