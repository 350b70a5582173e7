// Shared head of the road checks (prepended to each by page.sh; the body of an async
// function in the launcher's own page): checks, waits, and the native dialogs answered
// in the page, since the window's file choosers cannot be clicked under Xvfb: an open
// dialog chooses @ISO@, a question is answered yes.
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
const channel = window.webkit.messageHandlers.tol;
const post = channel.postMessage.bind(channel);
const dialogs = [];
channel.postMessage = (message) => {
  const m = JSON.parse(message);
  if (!m.dialog) return post(message);
  dialogs.push(m);
  return Promise.resolve(JSON.stringify({ ok: m.dialog === 'ask' ? true : '@ISO@' }));
};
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
await until(() => window.__tolPageReady === true || document.getElementById('app-version').textContent !== '');
