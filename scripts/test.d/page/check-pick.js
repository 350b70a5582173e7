// A fresh data folder in Brazilian Portuguese: the install card, and a disc chosen on it.
check('the install card stands on Home', await until(() => shows('home-install') && !$('inst-start').disabled));
check('in Brazilian Portuguese', text('inst-start') === 'Instalar o jogo', text('inst-start'));
$('inst-pick').click();
check('the image is mounted', await until(() => /^Montado em \/media\/.+\/ZQPL36052\.$/.test(text('home-msg')), 20), text('home-msg'));
check('the card names the disc', await until(() => text('inst-disc') === 'Disco: @ISO@'), text('inst-disc'));
await pause(400);
return finish();
