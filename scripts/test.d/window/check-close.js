// A change made just before the window goes: in the view @VIEW@, the control @CONTROL@ is
// changed (a switch turned, or "@TEXT@" typed into a field, the cursor left in it) and, in
// the same moment, the window is closed (or told to stop) with "@HOW@". The launcher
// stores the change before it ends; window.sh reads launcher.json afterwards.
const until = async (cond) => {
  for (let i = 0; i < 400 && !cond(); i++) await new Promise((r) => setTimeout(r, 25));
  return cond();
};
const started = await until(() => (document.getElementById('app-version')?.textContent ?? '') !== '');
document.querySelector('button.nav[data-view="@VIEW@"]')?.click();
const el = document.getElementById('@CONTROL@');
const before = el?.type === 'checkbox' ? el.checked : el?.value;
let focused = null;
if (el?.type === 'checkbox') el.click();
else if (el) {
  // As keys typed: the field's editing inserts the text and says so with input events.
  el.focus();
  document.execCommand('insertText', false, '@TEXT@');
  focused = document.activeElement === el;
}
void window.__tolBridge.invoke('selftest_close', { how: '@HOW@' });
return { started, before, after: el?.type === 'checkbox' ? el.checked : el?.value, focused };
