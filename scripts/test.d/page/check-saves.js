// Runs in the launcher's own page (the body of an async function), started with uiLang
// "en", a port profile slot and an RPCS3 user planted by page.sh: its picture shown by
// address, then copies the slot to RPCS3 and back, exports every save to __EXPORT__ and
// imports that archive again (page.sh answers the questions and names the files), then
// starts a key capture on ✕ and waits for the key page.sh presses. Ends on Controls.
const b = window.__tolBridge;
const msg = () => document.getElementById('saves-msg').textContent;
const button = (side, slot, label) => [...document.querySelectorAll(`#saves-${side} .slot[data-slot="${slot}"] button`)]
  .find((x) => x.textContent === label && !x.disabled);
const pill = (side, slot) => document.querySelector(`#saves-${side} .slot[data-slot="${slot}"] .pill`)?.textContent;

document.querySelector('button.nav[data-view="game"]').click();
check('the port slot is drawn, nothing in RPCS3 yet', await until(() => button('port', 'ZQPL36052_PROFILE', 'Copy to RPCS3') &&
  !document.querySelector('#saves-rpcs3 .slot[data-slot="ZQPL36052_PROFILE"]')));

// The profile's picture, from the address the saves list gave, on the page's own origin;
// an address the list never gave loads nothing.
document.getElementById('saves-section').scrollIntoView({ block: 'start' });
const icon = () => document.querySelector('#saves-port .slot[data-slot="ZQPL36052_PROFILE"] img.slot-icon');
check('the profile\'s picture is shown by its address', await until(() => icon()?.complete && icon().naturalWidth === 64) &&
  icon().src.startsWith('tol://app/picture/'), icon()?.src);
const loads = (src) => new Promise((resolve) => {
  const probe = new Image();
  probe.onload = () => resolve(true);
  probe.onerror = () => resolve(false);
  probe.src = src;
});
const made = icon().getAttribute('src').replace(/.$/, (c) => (c === '0' ? '1' : '0'));
check('an address the list never gave loads nothing', !(await loads(made)) && await loads(icon().src), made);

button('port', 'ZQPL36052_PROFILE', 'Copy to RPCS3').click(); // page.sh says yes to "Copy"
check('copied to RPCS3: the same on both sides', await until(() => msg() === 'Copied.' &&
  pill('rpcs3', 'ZQPL36052_PROFILE') === 'same as the other side', 90), msg());

await until(() => button('rpcs3', 'ZQPL36052_PROFILE', 'Copy to the port'));
button('rpcs3', 'ZQPL36052_PROFILE', 'Copy to the port').click(); // yes again: it replaces the port's
check('copied back after a safety backup', await until(() => msg() === 'Copied. What was there before is backed up (the newest under Backups).', 90), msg());

await until(() => !document.getElementById('saves-export-zip').disabled);
document.getElementById('saves-export-zip').click(); // page.sh names the file
check('exported', await until(() => msg() === 'Exported to __EXPORT__.', 90), msg());

await until(() => !document.getElementById('saves-import-zip').disabled);
document.getElementById('saves-import-zip').click(); // page.sh picks the file and says yes
check('imported again after a safety backup', await until(() => msg() === 'Imported 3 save(s). What was there before is backed up (the newest under Backups).', 90), msg());
const overview = await b.invoke('saves_overview', { user: null });
check('the backups list holds both safety backups', ['before-copy', 'before-import'].every((r) =>
  overview.backups.some((x) => x.reason === r && x.side === 'port')), overview.backups.map((x) => x.id));

document.querySelector('button.nav[data-view="controls"]').click();
const cell = () => document.querySelector('#controls-body tr[data-ctl="cross"] button.bind[data-device="keyboard"]');
// Drawn at once from what the page holds, then again from input.toml once the core has
// read it (its path shown): the capture starts after that, on a busy machine too.
check('the bindings table is drawn from input.toml', await until(() => cell()?.textContent === 'Space' &&
  document.getElementById('controls-path').textContent !== ''), document.getElementById('controls-path').textContent);
cell().click();
check('a key capture', cell().textContent === 'Press a key…', cell().textContent);
check('Q bound to ✕ by a key press of the window', await until(() => cell()?.textContent === 'Q', 60), cell()?.textContent);
check('the message says where Q came from', await until(() => document.getElementById('controls-msg').textContent === 'Q was moved here from △.'),
  document.getElementById('controls-msg').textContent);
const map = await b.invoke('get_input_map');
check('the core reads it back', map.exists && JSON.stringify(map.bindings.keyboard.cross) === '["Q"]' &&
  JSON.stringify(map.bindings.keyboard.triangle) === '[]', map);
check('the path is shown, the no-file note gone', document.getElementById('controls-path').textContent === map.path &&
  document.getElementById('controls-default').classList.contains('hidden'));
return finish();
