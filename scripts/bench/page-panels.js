// The body of the Advanced tabs benchmark's self-check (scripts/bench/page-panels.sh), run
// in the launcher's own page: the game log's 512 KiB tail (what the viewer reads) from the call to the screen, then
// the debug sessions tab with 200 folders and a list of 200 sessions drawn.
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(() => r(0)));
const painted = async () => { await frame(); await frame(); };
const until = async (cond, seconds) => {
  for (let i = 0; i < seconds * 100 && !cond(); i++) await pause(10);
  return cond();
};
const median = (xs) => +[...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)].toFixed(1);
const $ = (id) => document.getElementById(id);
await until(() => $('app-version').textContent !== '', 10);
await pause(300);

// Every call of the page goes through here: the time it is sent and the time its answer
// arrives; report_list can be answered here instead of by the core.
const channel = window.webkit.messageHandlers.tol;
const post = channel.postMessage.bind(channel);
const sent = {};
const answered = {};
let listAnswer = null;
channel.postMessage = (message) => {
  const m = JSON.parse(message);
  if (m.call === 'report_list' && listAnswer) {
    sent.report_list = performance.now();
    return Promise.reject(new Error(JSON.stringify({ ok: listAnswer })));
  }
  if (m.call) sent[m.call] = performance.now();
  return post(message).finally(() => {
    if (m.call) answered[m.call] = performance.now();
  });
};
// The time `el`'s rows next change; a run where they never do fails naming them.
const changed = (el) => new Promise((resolve, reject) => {
  const late = setTimeout(() => {
    obs.disconnect();
    reject(new Error(`#${el.id} never changed in 20 s`));
  }, 20000);
  const obs = new MutationObserver(() => {
    obs.disconnect();
    clearTimeout(late);
    resolve(performance.now());
  });
  obs.observe(el, { childList: true, subtree: true });
});

// The game log: its 512 KiB tail, not followed, each Refresh drawn anew.
document.querySelector('button.nav[data-view="advanced"]').click();
document.querySelector('button.tab[data-tab="log"]').click();
await pause(500);
$('glog-follow').click();
if (!(await until(() => /Only the last/.test($('glog-state').textContent), 30)))
  throw new Error(`the log's tail never showed: ${$('glog-state').textContent}`);
const answer = [], draw = [], screen = [];
for (let i = 0; i < 10; i++) {
  await pause(200);
  const drawn = changed($('glog'));
  $('glog-refresh').click();
  const at = await drawn;
  await painted();
  const end = performance.now();
  answer.push(answered.read_game_log - sent.read_game_log);
  draw.push(at - answered.read_game_log);
  screen.push(end - sent.read_game_log);
}
const logLines = $('glog').textContent.split('\n').length - 1;

// The debug sessions tab opened on 200 folders: the core lists 40.
document.querySelector('button.tab[data-tab="install"]').click();
await pause(300);
const tab = [];
let listed = 0;
for (let i = 0; i < 10; i++) {
  document.querySelector('button.tab[data-tab="install"]').click();
  $('report-sessions').replaceChildren();
  await pause(200);
  const t0 = performance.now();
  const drawn = changed($('report-sessions'));
  document.querySelector('button.tab[data-tab="diagnostics"]').click();
  await drawn;
  await painted();
  tab.push(performance.now() - t0);
  listed = $('report-sessions').children.length;
}

// A list of 200 sessions (the core's 40 records, five times over, each id its own).
const real = (await window.__tolBridge.invoke('report_list')).sessions;
const sessions = Array.from({ length: 200 }, (_, i) => ({ ...real[i % real.length], id: `${real[i % real.length].id}-${Math.floor(i / real.length)}` }));
listAnswer = { sessions, unlisted: 0, older: 0 };
const many = [];
for (let i = 0; i < 10; i++) {
  $('report-sessions').replaceChildren();
  await pause(200);
  const drawn = changed($('report-sessions'));
  $('report-refresh').click();
  const at = await drawn;
  await painted();
  many.push(performance.now() - sent.report_list);
  void at;
}
return {
  logLines,
  logAnswerMs: median(answer),
  logDrawMs: median(draw),
  logOnScreenMs: median(screen),
  sessionsTabMs: median(tab),
  sessionsListed: listed,
  sessions200Ms: median(many),
  sessionsDrawn: $('report-sessions').children.length,
};
