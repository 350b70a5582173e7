// Runs inside the launcher's own page (the body of an async function) with 200 save slots
// of about 150 KB each on the port's side: 50 rounds of exporting them all to one archive
// of about 30 MB and importing it back, the saves overview asked after each as the saves
// manager does. The suite samples the launcher's memory meanwhile. Answers {name: {ok, detail}}.
const b = window.__tolBridge;
const checks = {};
const check = (name, ok, detail) => { checks[name] = { ok: !!ok, detail: detail === undefined ? null : detail }; };
const archive = '@DIR@/saves.zip';
const failed = [];
let rounds = 0;
for (let i = 0; i < 50; i++) {
  try {
    await b.invoke('saves_export_zip', { dest: archive });
    await b.invoke('saves_overview', {});
    const report = await b.invoke('saves_import_zip', { path: archive });
    await b.invoke('saves_overview', {});
    if (report.slots.length === 200) rounds++;
    else failed.push({ round: i, slots: report.slots.length });
  } catch (e) {
    failed.push({ round: i, failed: String(e).slice(0, 200) });
  }
}
check('50 exports and imports of all 200 slots, each whole', rounds === 50, failed.slice(0, 3));
check('no script errors', window.__selftestErrors.length === 0, window.__selftestErrors.slice(0, 5));
return checks;
