// One view (and tab) opened for its screenshot: @VIEW@ and @TAB@, scrolled to @SCROLL@ when
// that names an element.
go('@VIEW@', '@TAB@');
const active = () => [...document.querySelectorAll('section.view.active, .tab-panel.active')].map((e) => e.id);
check('it opens', await until(() => active()[0] === 'view-@VIEW@'), active());
check('in the page language', document.documentElement.lang === '@LANG@', document.documentElement.lang);
// A tab whose heart is below its top is shown from there.
if ('@VIEW@:@TAB@' === 'advanced:diagnostics') await until(() => document.querySelector('#report-sessions > li'));
$('@SCROLL@')?.scrollIntoView({ block: 'start' });
await pause(800);
return finish();
