// Runs inside the page loaded anew after check-stress.js (the body of an async function),
// while the old page's question is still open: the new page answers, small and large.
const b = window.__tolBridge;
const checks = {};
const check = (name, ok, detail) => { checks[name] = { ok: !!ok, detail: detail === undefined ? null : detail }; };
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
for (let i = 0; i < 400 && document.documentElement.lang !== 'en'; i++) await pause(25);
check('the new page starts', document.documentElement.lang === 'en', document.documentElement.lang);
check('the new page\'s commands answer', (await b.invoke('get_settings')).uiLang === 'en');
const sent = 'Kestrune '.repeat(17000);
const got = await b.invoke('selftest_echo', { text: sent });
check('a large answer to the new page, whole', got.text === sent, String(got.text).length);
check('no script errors', window.__selftestErrors.length === 0, window.__selftestErrors.slice(0, 5));
return checks;
