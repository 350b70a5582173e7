// Runs in the launcher's own page, started with uiLang "en": switching the language
// select to Brazilian Portuguese redraws the page at once and saves the setting through
// the real core (the saved flash shows). Ends on Home once the flash is over.
const b = window.__tolBridge;
const navText = (view) => document.querySelector(`button.nav[data-view="${view}"] span`)?.textContent;

check('started in English', await until(() => navText('home') === 'Home'), navText('home'));
await pause(300);
const select = document.getElementById('ui-lang');
select.value = 'pt-BR';
select.dispatchEvent(new Event('change'));
check('the page is Brazilian Portuguese at once', document.documentElement.lang === 'pt-BR' &&
  navText('home') === 'Início' && document.getElementById('save-state-text').textContent === 'Salvo automaticamente',
  { lang: document.documentElement.lang, home: navText('home') });
check('saved: the flash shows', await until(() => document.getElementById('save-state').classList.contains('saving') &&
  document.getElementById('save-state-text').textContent === 'Salvo'));
check('the core has the new language', (await b.invoke('get_settings')).uiLang === 'pt-BR');
document.querySelector('button.nav[data-view="graphics"]').click();
check('views in the new language', document.querySelector('#view-graphics h1').textContent === 'Gráficos');
document.querySelector('button.nav[data-view="home"]').click();
check('the flash ends', await until(() => !document.getElementById('save-state').classList.contains('saving') &&
  document.getElementById('save-state-text').textContent === 'Salvo automaticamente'));
return finish();
