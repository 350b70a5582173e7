// Runs inside the launcher's own page (the body of an async function) with 200 save slots
// on each side: the page used as a player does, for long, every answer checked whole. Four
// calls of 150 KB, one after the other, each answered 11 s after it was made; the Game view
// opened and left 40 times; the saves manager's Refresh pressed 100 times; 2,000 answers of
// 16 KB and 100 of 150 KB, eight calls at a time; a question the suite leaves open for
// 30 s, then more answers. Answers {name: {ok, detail}}. Once it has answered, the page is
// loaded anew with calls and a question still waiting (again-stress.js checks the new page).
const b = window.__tolBridge;
const checks = {};
const check = (name, ok, detail) => { checks[name] = { ok: !!ok, detail: detail === undefined ? null : detail }; };
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
// `cond`'s value once it holds, or its last value after `ms`.
const until = async (cond, ms = 30000) => {
  const end = performance.now() + ms;
  for (;;) {
    const v = await cond();
    if (v || performance.now() > end) return v;
    await pause(20);
  }
};
const $ = (id) => document.getElementById(id);

// The saves overview's answers, counted as the page reads them.
let overviews = 0;
const parse = JSON.parse;
JSON.parse = (text, ...rest) => {
  if (typeof text === 'string' && text.includes('"rpcs3Users"')) overviews++;
  return parse(text, ...rest);
};
// Both sides drawn: each column holds its first and its last slot's cards (the others as
// they come into view).
const drawn = () => ['port', 'rpcs3'].every((side) => {
  const c = document.querySelectorAll(`#saves-${side} .slot`);
  return c.length > 0 && c[0].dataset.slot === 'ZQPL36052_SLOT000' && c[c.length - 1].dataset.slot === 'ZQPL36052_SLOT199';
});
const cards = () => document.querySelectorAll('#saves-port .slot, #saves-rpcs3 .slot').length;
const active = (view) => document.querySelector(`#view-${view}.active`) !== null;
const nav = (view) => document.querySelector(`nav.sidebar button.nav[data-view="${view}"]`).click();

check('page ready', await until(() => document.documentElement.lang === 'en'), document.documentElement.lang);

// Answers of `size` characters (some of them two to four bytes in UTF-8), eight at a time;
// each must come back as it was sent.
const text = (i, size) => {
  const head = `#${i} ação ✓ 🎮 `;
  return head + 'Kestrune '.repeat(Math.ceil(size / 9)).slice(0, size - head.length);
};
async function echoes(count, size) {
  let next = 0;
  let whole = 0;
  const broken = [];
  const lane = async () => {
    for (let i = next++; i < count; i = next++) {
      const sent = text(i, size);
      try {
        const got = await b.invoke('selftest_echo', { i, text: sent });
        if (got && got.i === i && got.text === sent) whole++;
        else broken.push({ i, got: JSON.stringify(got).slice(0, 120) });
      } catch (e) {
        broken.push({ i, failed: String(e).slice(0, 200) });
      }
    }
  };
  await Promise.all(Array.from({ length: 8 }, lane));
  return { whole, broken: broken.slice(0, 5) };
}
// Calls answered long after they were made, one after the other; then more.
const late = [];
for (let i = 0; i < 4; i++) {
  const sent = text(i, 150 * 1024);
  const got = await b.invoke('selftest_echo', { text: sent, waitMs: 11000 }).catch((e) => ({ failed: String(e) }));
  late.push(got.text === sent ? 'whole' : got.failed ?? 'broken');
}
const final = await echoes(20, 16 * 1024);
check('calls answered 11 s late, each whole, then answers', late.every((l) => l === 'whole') && final.whole === 20,
  { late, final });

// Home and the Game view in turn.
const opens = { drawn: 0, home: 0, last: null };
for (let i = 0; i < 40; i++) {
  const seen = overviews;
  nav('game');
  if (await until(() => overviews > seen && active('game') && drawn())) opens.drawn++;
  else opens.last = { round: i, overviews: overviews - seen, cards: cards() };
  nav('home');
  if (await until(() => active('home'))) opens.home++;
  await pause(100);
}
check('Game view opened 40 times, both sides\' slot cards drawn each time', opens.drawn === 40 && opens.home === 40, opens);

// The saves manager's Refresh, each answer awaited.
nav('game');
await until(() => active('game') && drawn());
let refreshed = 0;
for (let i = 0; i < 100; i++) {
  const seen = overviews;
  $('saves-refresh').click();
  if (await until(() => overviews > seen)) refreshed++;
}
check('Refresh pressed 100 times, each answered', refreshed === 100 && await until(drawn),
  { refreshed, cards: cards() });
nav('home');

const small = await echoes(2000, 16 * 1024);
check('2,000 answers of 16 KB, each whole', small.whole === 2000, small);
const large = await echoes(100, 150 * 1024);
check('100 answers of 150 KB, each whole', large.whole === 100, large);

// A question left open for half a minute (the suite answers it with Return), then more.
const asked = performance.now();
const kept = await b.ask('Answered after half a minute?', { title: 'Kept waiting', okLabel: 'Answer', cancelLabel: 'Cancel' })
  .catch((e) => `failed: ${e}`);
const waited = Math.round(performance.now() - asked);
check('a question answered after 30 s', kept === true && waited >= 29000, { kept, waited });
const after = await echoes(20, 150 * 1024);
check('answers after it, each whole', after.whole === 20, after);
check('no script errors', window.__selftestErrors.length === 0, window.__selftestErrors.slice(0, 5));
JSON.parse = parse;

// Once this answer has gone: calls on their way and a question open as the page loads anew.
// Their answers have nowhere to go.
setTimeout(() => {
  for (let i = 0; i < 40; i++) b.invoke('selftest_echo', { i, text: text(i, 150 * 1024) }).catch(() => {});
  b.ask('Left behind?', { title: 'Left behind' }).catch(() => {});
  setTimeout(() => location.reload(), 50);
}, 1000);
return checks;
