// The disc panel on the Game view, with the image the road mounted.
document.querySelector('button.nav[data-view="game"]').click();
check('the disc in use', await until(() => /\/media\/.+\/ZQPL36052$/.test(text('disc-path'))), text('disc-path'));
check('it is ours', text('disc-state') === 'ZQPL36052 01.00' && $('disc-state').className === 'pill', [text('disc-state'), $('disc-state').className]);
check('mounted from the image', /@ISO_NAME@/.test(text('disc-image')) && shows('disc-eject'), text('disc-image'));
await pause(400);
return finish();
