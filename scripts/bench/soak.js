// The page's side of soak.sh, run in the launcher's own page after
// scripts/test.d/page/common.js: for __SECONDS__ s, an action every 2 s in turn: the Game
// view opened (its saves drawn afresh), its slots' column scrolled to a random place,
// Refresh, the Log tab following the growing log for a few seconds, Home; the page's
// language switched every 150 s. Answers {name: {ok, detail}}: every action's calls
// answered, no script failed; the detail of the first holds the actions done and the
// page's elements at the end.
check('page ready', await until(() => document.documentElement.lang === 'en'), document.documentElement.lang);
const lang = $('ui-lang');
const scrollSaves = () => {
  const col = $('saves-port');
  const box = col.getBoundingClientRect();
  const main = col.closest('main') ?? document.scrollingElement;
  main.scrollTop += box.top + Math.random() * Math.max(0, box.height - innerHeight);
};
const steps = [
  () => go('game'),
  scrollSaves,
  () => $('saves-refresh').click(),
  scrollSaves,
  () => go('advanced', 'log'),
  () => undefined,
  () => undefined,
  () => go('home'),
];
const end = performance.now() + __SECONDS__ * 1000;
let actions = 0;
let switched = performance.now();
for (let i = 0; performance.now() < end; i++) {
  steps[i % steps.length]();
  actions++;
  if (performance.now() - switched > 150000) {
    lang.value = lang.value === 'en' ? 'pt-BR' : 'en';
    lang.dispatchEvent(new Event('change', { bubbles: true }));
    switched = performance.now();
  }
  await pause(2000);
}
check('the soak ran', actions > 0, { actions, elements: document.getElementsByTagName('*').length });
return finish();
