// The window in the player's locale, pt_BR.UTF-8 (GTK enters it at the start: a decimal
// comma): the process is in it, the fractions of launcher.json show whole in the page's
// Portuguese, and the V-Sync switch turned, then the gamma slider moved to 1.2, are stored
// (window.sh copies launcher.json at the mark "after-vsync", answered with
// "after-vsync.done", and reads it again once the window is closed). After check-kit.js.
const text = (id) => document.getElementById(id)?.textContent ?? '';
await until(() => text('app-version') !== '');

const locale = await b.invoke('selftest_locale');
check('the process runs in pt_BR.UTF-8 with its decimal comma', /pt_BR\.UTF-8/.test(locale.name) && locale.decimalPoint === ',', locale);

const shown = { gamma: '1,25', sharpen: '45%', contrast: '115%', vignette: '35%', 'lut-strength': '75%', 'mouse-sens': '2,50×' };
await until(() => text('gamma-out') !== '');
const seen = Object.fromEntries(Object.keys(shown).map((id) => [id, text(`${id}-out`)]));
check('the fractions show whole, in Portuguese', JSON.stringify(seen) === JSON.stringify(shown), seen);

document.querySelector('button.nav[data-view="graphics"]')?.click();
const vsync = document.getElementById('vsync');
const was = vsync?.checked;
vsync?.click();
const flipped = await until(async () => (await b.invoke('get_settings')).vsync === !was);
check('the V-Sync switch is stored', flipped, { was });
await b.invoke('selftest_mark', { name: 'after-vsync', text: 'copy' });
check('window.sh copied launcher.json', await until(() => b.invoke('selftest_mark', { name: 'after-vsync.done' }), 2400));

const gamma = document.getElementById('gamma');
if (gamma) {
  gamma.value = '1.2';
  gamma.dispatchEvent(new Event('input', { bubbles: true }));
}
const stored = await until(async () => Math.abs((await b.invoke('get_settings')).gamma - 1.2) < 1e-6);
check('the gamma slider at 1.2 is stored', stored, (await b.invoke('get_settings')).gamma);
check('the gamma slider shows 1,20', text('gamma-out') === '1,20', text('gamma-out'));
void b.invoke('selftest_close', { how: 'close' });
return checks;
