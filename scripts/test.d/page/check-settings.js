// The settings pages with the real core: changes made through the controls of three pages
// and the Environment tab are saved (page.sh reads launcher.json afterwards) and show in
// the launch preview. The extra variable makes the stand-in game end with code 3.
const choose = (id, value) => {
  $(id).value = value;
  $(id).dispatchEvent(new Event('change'));
};
go('graphics');
check('the screen list', await until(() => $('display').options.length >= 1 && $('display').options[0].textContent === 'Main screen (default)'),
  [...$('display').options].map((o) => o.textContent));
$('vsync').click();
choose('preset', 'quality');
check('the preset wrote its three values', $('aa').value === 'fxaa' && $('aniso').value === '16' && text('sharpen-out') === '35%',
  [$('aa').value, $('aniso').value, text('sharpen-out')]);
go('performance');
choose('frame-clock', '4000');
go('game');
choose('game-lang', 'ja');
go('advanced', 'env');
const env = $('extra-env');
env.value = 'STANDIN_GAME_EXIT=3';
env.dispatchEvent(new Event('input'));
env.dispatchEvent(new Event('change'));
check('saved', await until(() => text('save-state-text') === 'Saved'), text('save-state-text'));
const words = ['PS3_VSYNC=0', 'PS3_AA=fxaa', 'PS3_ANISO=16', 'PS3_FRAMECLOCK_US=4000', 'PS3_LANG=ja', 'STANDIN_GAME_EXIT=3'];
check('the launch preview has every change', await until(() => words.every((w) => text('preview').includes(w))),
  words.filter((w) => !text('preview').includes(w)));
await pause(1500);
return finish();
