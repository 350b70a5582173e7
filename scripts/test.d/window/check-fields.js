// Fields holding what is not stored as the window goes. In the view @VIEW@ (tab @TAB@):
// "@NUMTEXT@" typed into the number field @NUMBER@ and the field left: refused with its
// range at its line @NUMLINE@; then the path field @FIELD@ emptied, a pause longer than
// the autosave's, "@TEXT@" typed (a path that is not a full one), a pause again, and the
// window closed (or told to stop) with "@HOW@", the cursor still in the field. window.sh
// reads launcher.json and the note of what was not kept afterwards.
const until = async (cond) => {
  for (let i = 0; i < 400 && !cond(); i++) await new Promise((r) => setTimeout(r, 25));
  return cond();
};
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const started = await until(() => (document.getElementById('app-version')?.textContent ?? '') !== '');
document.querySelector('button.nav[data-view="@VIEW@"]')?.click();
if ('@TAB@') document.querySelector('button.tab[data-tab="@TAB@"]')?.click();
// As keys typed: the field's editing changes the text and says so with input events.
const retype = (el, text) => {
  el.focus();
  document.execCommand('selectAll');
  if (text) document.execCommand('insertText', false, text);
  else document.execCommand('delete');
};
const number = document.getElementById('@NUMBER@');
retype(number, '@NUMTEXT@');
await pause(400);
number.blur();
const line = () => document.getElementById('@NUMLINE@')?.textContent ?? null;
await until(() => line());
const numberLine = line();
const field = document.getElementById('@FIELD@');
retype(field, '');
const emptied = field.value;
await pause(400);
retype(field, '@TEXT@');
await pause(400);
const focused = document.activeElement === field;
void window.__tolBridge.invoke('selftest_close', { how: '@HOW@' });
return { started, numberLine, emptied, typed: field.value, focused };
