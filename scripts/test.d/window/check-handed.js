// A later start hands this window what it was asked: once the page has started the check
// says so (the file "ready"), then waits up to a minute for the page to show what the
// start asked for (@WANT@, of the view shown, the disc shown and Home's message).
const b = window.__tolBridge;
const until = async (cond, tenths) => {
  for (let i = 0; i < tenths && !cond(); i++) await new Promise((r) => setTimeout(r, 100));
  return cond();
};
const text = (id) => document.getElementById(id)?.textContent ?? '';
const seen = () => ({ view: document.querySelector('section.view.active')?.id.slice(5) ?? null, disc: text('disc-path'), msg: text('home-msg') });
const want = (s) => @WANT@;
const started = await until(() => text('app-version') !== '', 1200);
await b.invoke('selftest_mark', { name: 'ready', text: String(started) });
const shown = await until(() => want(seen()), 600);
return { started, shown, ...seen() };
