// A change made just before the window goes: the switch named @SWITCH@ is turned and,
// in the same moment, the window is closed (or told to stop) with "@HOW@". The launcher
// stores the change before it ends; window.sh reads launcher.json afterwards.
const until = async (cond) => {
  for (let i = 0; i < 400 && !cond(); i++) await new Promise((r) => setTimeout(r, 25));
  return cond();
};
const started = await until(() => (document.getElementById('app-version')?.textContent ?? '') !== '');
const sw = document.getElementById('@SWITCH@');
const before = sw?.checked;
sw?.click();
void window.__tolBridge.invoke('selftest_close', { how: '@HOW@' });
return { started, before, after: sw?.checked };
