// Advanced > Updates with the installed stand-in port, a clone of a local repository that
// the start-up check fetched: the branch, up to date; the launcher, checks turned off.
go('advanced', 'updates');
const lines = (id) => [...$(id).children].map((e) => e.textContent);
check('the branch and its commit', await until(() => /^\S+ at [0-9a-f]+: stand-in port \(.+\)$/.test(lines('src-info')[0] ?? '')), lines('src-info'));
check('up to date with its remote', await until(() => /^Up to date with origin\/\S+\.$/.test(lines('src-info')[1] ?? '')), lines('src-info'));
check('the launcher', lines('app-info')[0] === 'Launcher 0.4.5; checking is off (TOL_NO_UPDATE_CHECK).', lines('app-info'));
check('nothing to pull, rebuild or install', !shows('src-pull') && !shows('src-rebuild') && !shows('app-install') && !shows('home-update'));
await pause(400);
return finish();
