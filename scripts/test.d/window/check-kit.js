// What a check script starts with (window.sh puts it before the check): the bridge, the
// named checks it returns (judged by common.sh's judge) and a wait on a condition that
// may ask the core.
const b = window.__tolBridge;
const checks = {};
const check = (name, ok, detail) => {
  checks[name] = { ok: !!ok, detail: detail ?? null };
};
const until = async (cond, tries = 400) => {
  for (let i = 0; i < tries; i++) {
    if (await cond()) return true;
    await new Promise((r) => setTimeout(r, 25));
  }
  return !!(await cond());
};
