// A new player's road, in English: no port yet, so Home shows the install card; the disc
// image is chosen and mounted (through the stand-in udisksctl), the install runs the
// stand-in port cloned from a local repository, and Home then offers Play.
check('the install card stands on Home', await until(() => shows('home-install') && !$('inst-start').disabled), text('inst-lead'));
check('it asks for the disc first', text('inst-disc') === 'First choose your Tolvarinde: Kestrune disc image (.iso, the US version ZQPL36052).', text('inst-disc'));
check('Play waits for a build', $('play').disabled);
$('inst-pick').click();
check('the image is mounted', await until(() => /^Mounted at \/media\/.+\/ZQPL36052\.$/.test(text('home-msg')), 20), text('home-msg'));
check('the card names the disc', await until(() => text('inst-disc') === 'Disc: @ISO@'), text('inst-disc'));
$('inst-start').click();
check('the install starts', await until(() => text('inst-pill') === 'installing', 20), [text('inst-msg'), text('inst-pill')]);
check('the install ends', await until(() => text('inst-msg') === 'Installed! Press Play.', 240), [text('inst-msg'), text('inst-error-text'), text('inst-error-detail')]);
check('it asked once', dialogs.filter((d) => d.dialog === 'ask').length === 1 && /^Install the game now\?/.test(dialogs.find((d) => d.dialog === 'ask').options.message), dialogs);
check('Play is offered', await until(() => !$('play').disabled), text('status-list'));
check('the status says ready', await until(() => document.querySelector('#status-list dd')?.textContent === 'ready to play'), text('status-list'));
check('the install card says installed', text('inst-pill') === 'installed' && !shows('inst-start'));
return finish();
