// Runs in the launcher's own page: opens the __VIEW__ view and waits until its panel
// __PANEL__ has drawn its items (__ITEM__), then brings the panel to the top of the view
// for page.sh's screenshot.
await pause(300);
document.querySelector('button.nav[data-view="__VIEW__"]').click();
check('__PANEL__ drawn', await until(() => document.querySelector('#__PANEL__ __ITEM__')));
document.getElementById('__PANEL__').scrollIntoView({ block: 'start' });
document.querySelector('main').scrollBy(0, -40); // the heading's room above it
await pause(500);
return finish();
