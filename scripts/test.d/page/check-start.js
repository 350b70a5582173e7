// Runs in the launcher's own page (the body of an async function), started with uiLang
// "en": the page came up in English and every view and tab opens. Ends on Home.
const navText = (view) => document.querySelector(`button.nav[data-view="${view}"] span`)?.textContent;
const activeIds = () => [...document.querySelectorAll('section.view.active, .tab-panel.active')].map((e) => e.id);

check('started in English', await until(() => document.documentElement.lang === 'en' && navText('home') === 'Home'),
  { lang: document.documentElement.lang, home: navText('home') });
check('the language select shows it', document.getElementById('ui-lang').value === 'en');
check('texts of the skeleton', navText('advanced') === 'Advanced' &&
  document.querySelector('#view-graphics .autosave-chip').textContent === 'Applies on the next Play' &&
  document.querySelector('button.tab[data-tab="install"]').textContent === 'Install / rebuild',
  document.querySelector('button.tab[data-tab="install"]').textContent);
await pause(300); // the rest of the start-up: its requests answer at once

for (const view of ['graphics', 'performance', 'game', 'controls', 'advanced']) {
  document.querySelector(`button.nav[data-view="${view}"]`).click();
  const want = view === 'advanced' ? ['view-advanced', 'tab-install'] : [`view-${view}`, 'tab-install'];
  check(`opens ${view}`, JSON.stringify(activeIds()) === JSON.stringify(want) &&
    document.querySelector('button.nav.active').dataset.view === view, activeIds());
}
document.querySelector('button.tab[data-tab="log"]').click();
check('opens the log tab', JSON.stringify(activeIds()) === '["view-advanced","tab-log"]', activeIds());
document.querySelector('button.nav[data-view="home"]').click();
check('back on Home', JSON.stringify(activeIds()) === '["view-home","tab-log"]', activeIds());
await pause(300);
return finish();
