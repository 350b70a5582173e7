// Runs inside the launcher's own page (the body of an async function) with 200 save slots
// of about 150 KB each on the port's side: @ROUNDS@ rounds of exporting them all to one
// archive of about 30 MB and importing it back, the saves overview asked after each as the
// saves manager does, and the backup each import made first deleted, as a player tidying
// up would (a run of 200 would otherwise leave 6 GB of them). The suite samples the
// launcher's memory meanwhile, and at the end of each tenth of the rounds, marked by a
// file tenth-N. Answers {name: {ok, detail}}.
const b = window.__tolBridge;
const checks = {};
const check = (name, ok, detail) => { checks[name] = { ok: !!ok, detail: detail === undefined ? null : detail }; };
const archive = '@DIR@/saves.zip';
const failed = [];
const total = @ROUNDS@;
let rounds = 0;
for (let i = 0; i < total; i++) {
  try {
    await b.invoke('saves_export_zip', { dest: archive });
    await b.invoke('saves_overview', {});
    const report = await b.invoke('saves_import_zip', { path: archive });
    await b.invoke('saves_overview', {});
    if (report.backup) await b.invoke('saves_delete_backup', { id: report.backup });
    if (report.slots.length === 200 && report.backup) rounds++;
    else failed.push({ round: i, slots: report.slots.length, backup: report.backup });
  } catch (e) {
    failed.push({ round: i, failed: String(e).slice(0, 200) });
  }
  if ((i + 1) % (total / 10) === 0) await b.invoke('selftest_mark', { name: `tenth-${(i + 1) / (total / 10)}`, text: '' });
}
check(`${total} exports and imports of all 200 slots, each whole`, rounds === total, failed.slice(0, 3));
check('no script errors', window.__selftestErrors.length === 0, window.__selftestErrors.slice(0, 5));
return checks;
