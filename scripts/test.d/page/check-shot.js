// Runs in the launcher's own page: opens the __VIEW__ view and waits until its panel
// __PANEL__ has drawn its items (__ITEM__), then brings the panel to the top of the view
// for page.sh's screenshot.
const checks = {};
const check = (name, ok, detail) => { checks[name] = { ok: !!ok, detail: detail === undefined ? null : detail }; };
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (cond) => {
  for (let i = 0; i < 400 && !cond(); i++) await pause(25);
  return cond();
};
await pause(300);
document.querySelector('button.nav[data-view="__VIEW__"]').click();
check('__PANEL__ drawn', await until(() => document.querySelector('#__PANEL__ __ITEM__')));
document.getElementById('__PANEL__').scrollIntoView({ block: 'start' });
document.querySelector('main').scrollBy(0, -40); // the heading's room above it
await pause(500);
check('no script errors', window.__selftestErrors.length === 0, window.__selftestErrors);
return checks;
