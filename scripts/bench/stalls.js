// The window's stalls, put before the page's side of a window benchmark (saves-panel.js,
// page-gaps.js): the bridge, a pause, and the stall watcher.
const b = window.__tolBridge;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Until `stop` is set: the longest round trip of a cheap command and the longest gap
// between ticks of a 5 ms timer. The command is asked again as each answer comes, or, with
// `every`, every `every` ms whether the one before has answered or not (each one's wait
// from its asking to its answer read).
function watchStalls(every = 0) {
  const out = { stop: false, wait: 0, gap: 0 };
  const ask = async () => {
    const t0 = performance.now();
    await b.invoke('get_settings');
    out.wait = Math.max(out.wait, performance.now() - t0);
  };
  if (every) {
    const ping = () => {
      if (out.stop) return;
      void ask();
      setTimeout(ping, every);
    };
    ping();
  } else
    (async () => {
      while (!out.stop) await ask();
    })();
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    out.gap = Math.max(out.gap, now - last);
    last = now;
    if (!out.stop) setTimeout(tick, 5);
  };
  setTimeout(tick, 5);
  return out;
}
const stalled = async (stalls, into) => {
  stalls.stop = true;
  await pause(50);
  into.wait.push(stalls.wait);
  into.gap.push(stalls.gap);
};
