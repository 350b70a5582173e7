// Home with the remembered disc image gone (no disc mounted, Play to mount it): the
// blocker says so in the page's language and offers the ways on, and Play is off.
const gone = document.documentElement.lang === 'en' ? 'Your disc image is gone' : 'A sua imagem de disco sumiu';
check('the blocker says the image is gone', await until(() => shows('home-blocker') && text('home-blocker-title') === gone),
  text('home-blocker-title'));
check('it names the image', (text('home-blocker-text') ?? '').includes('gone.iso'), text('home-blocker-text'));
check('another image or the folder can be chosen', shows('home-blocker-act') && shows('home-blocker-act2'));
check('Play is off', $('play').disabled || $('play').getAttribute('aria-disabled') === 'true', text('play-label'));
await pause(400);
return finish();
