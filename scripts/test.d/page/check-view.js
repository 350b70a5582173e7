// One view (and tab) opened for its screenshot: @VIEW@ and @TAB@, scrolled to @SCROLL@ when
// that names an element, once the window has its width (@WIDTH@, 0 for any). Nothing in it
// scrolls sideways. At the play folder, a long path that is not a full one is typed and
// refused: its line wraps too (launcher.json keeps the folder; the next start says so).
if (@WIDTH@) check('the window has its size', await until(() => window.innerWidth === @WIDTH@, 30), window.innerWidth);
go('@VIEW@', '@TAB@');
const active = () => [...document.querySelectorAll('section.view.active, .tab-panel.active')].map((e) => e.id);
check('it opens', await until(() => active()[0] === 'view-@VIEW@'), active());
check('in the page language', document.documentElement.lang === '@LANG@', document.documentElement.lang);
// A view whose heart is drawn from an answer is shown once it is there.
const drawn = { diagnostics: '#report-sessions > li', controls: '#controls-body tr', install: '#prereqs > li' }['@TAB@' || '@VIEW@'];
if (drawn) await until(() => document.querySelector(drawn));
if ('@SCROLL@' === 'play-section') {
  const field = $('play-dir');
  field.focus();
  document.execCommand('selectAll');
  document.execCommand('insertText', false, `Jogos/${'pasta-do-jogo-no-disco-externo-'.repeat(6)}fim`);
  field.blur();
  check('the long path is refused at its field', await until(() => /pasta-do-jogo/.test(text('play-msg'))), text('play-msg'));
}
// Scrolled there, and again once answers that came meanwhile have drawn what stands above it.
$('@SCROLL@')?.scrollIntoView({ block: 'start' });
await pause(800);
$('@SCROLL@')?.scrollIntoView({ block: 'start' });
await pause(200);
// The page and every element of the view that scrolls: as wide as their box.
const scrolls = (e) => ['auto', 'scroll'].includes(getComputedStyle(e).overflowX);
const sideways = [document.scrollingElement, document.body, document.querySelector('main'),
  ...[...document.querySelectorAll('section.view.active *')].filter(scrolls)]
  .filter((e) => e && e.scrollWidth > e.clientWidth && !e.closest('.hidden'))
  .map((e) => `${e.tagName.toLowerCase()}${e.id ? '#' + e.id : ''}${e.className ? '.' + String(e.className).split(' ').join('.') : ''}: ${e.scrollWidth} > ${e.clientWidth}`);
check('nothing scrolls sideways', sideways.length === 0, sideways);
return finish();
