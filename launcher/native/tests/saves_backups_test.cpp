/*
 * Tests the backups of a save side: the backup folder and `backup.json` record that
 * `create_backup` writes, reading and listing records, restoring, deleting, pruning, backups
 * before play, and the safety backups taken by `copy_slot` and `delete_slot`. Each test builds a
 * fresh `Saves` fixture, which owns a temporary folder and the `Locations` inside it, then plants
 * profile slots and a checkpoint there. `failing_copy` wraps the real file operations so that a
 * chosen copy fails. Every call passes the fixed clock `kNow`, so ids are predictable: `kNow + 1`
 * gives ids starting `20231114-221321`.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "saves/backups.h"
#include "formats/psf.h"
#include "saves/catalogue.h"
#include "saves/fileops_testing.h"
#include "saves/digest.h"
#include "saves/transfer.h"
#include "saves_fixtures.h"

using namespace saves;
using namespace savetest;
using testkit::TempDir;
using testkit::write_file;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kNow = 1700000000;  // 20231114-221320
const std::string kSlotA = "ZQPL36052_PROFILE";
const std::string kSlotB = "ZQPL36052_SECOND";
const std::string kSlotC = "ZQPL36052_THIRD";
// A successful result that holds no backup. This is what the calls return when there is nothing to
// back up or nothing has changed.
const tol::Result<std::optional<BackupMeta>> kNothing = std::optional<BackupMeta>{};

// Builds PARAM.SFO bytes from (key, text) pairs through `psf_write` and returns them as a string.
// Tests use it to plant slots whose TITLE or SUB_TITLE is chosen, or left empty.
std::string sfo(std::vector<std::pair<std::string, std::string>> texts) {
  std::vector<PsfEntry> entries;
  for (auto& [key, value] : texts) {
    PsfEntry e;
    e.key = key;
    e.set_str(value);
    e.max_len = 16;
    entries.push_back(e);
  }
  auto bytes = psf_write(entries);
  return std::string(tol::as_chars(*bytes));
}

// `tmp` is declared before `loc`, so the temporary folder exists before `locations_in` reads its
// path. Swapping the two members would initialise `loc` from a path that is not yet built.
struct Saves {
  TempDir tmp;
  Locations loc = locations_in(tmp.path);

  // The default tree holds 3 files: PARAM.SFO, a 4-byte DATA.BIN and a 4-byte SUB/deep.bin. Byte
  // totals in the record test and the failing-copy counts depend on it.
  void profile(const std::string& slot, Tree files = {{"PARAM.SFO", kPortSfo}, {"DATA.BIN", "data"}, {"SUB/deep.bin", "deep"}}) {
    plant(loc.port_savedata / slot, files);
  }
  void checkpoint(const std::string& bytes = "checkpoint") { write_file(loc.port_usrdir / "quick.sav", bytes); }
  // A snapshot of the whole port side, both savedata and USRDIR. It is compared before and after a
  // restore or a refused call.
  Tree port() { return tree_of(tmp / "port"); }
  // Ids come in `list_backups` order, which the Listing test shows is newest `created` first.
  std::vector<std::string> backup_ids() {
    std::vector<std::string> ids;
    for (auto& m : list_backups(loc)) ids.push_back(m.id);
    return ids;
  }
  // Writes only a hand-made record, with no savedata beside it, to test parsing, listing and
  // pruning in isolation.
  void record(const std::string& folder, const std::string& json) { write_file(loc.backups_dir / folder / "backup.json", json); }
};

// A file operation record that fails one operation after `after` successful calls of it.
FileOps failing_copy(int after) {
  // The counter sits behind a `shared_ptr` so every copy of the stored lambda, and so of `ops`,
  // shares one count. Each call from the `after`-th on returns EIO. For example, `after` = 4 lets
  // calls 0 to 3 copy and fails call 4 and all later ones; `after` = 0 fails the very first copy.
  FileOps ops = real_ops();
  auto calls = std::make_shared<int>(0);
  ops.copy_file = [calls, after](const tol::At& from, const tol::At& to) {
    if ((*calls)++ >= after) return EIO;
    return real_ops().copy_file(from, to);
  };
  return ops;
}

}  // namespace

// The user "ignored" does not reach the record: a port backup writes `"user": ""`. Empty lists and
// maps must stay compact, as checked at the end.
TEST(SaveBackups, RecordFileHasTheExactLayout) {
  Saves s;
  s.profile(kSlotA);
  s.checkpoint("q");
  auto made = create_backup(s.loc, Side::Port, "ignored", std::nullopt, "manual", kNow);
  ASSERT_TRUE(made && *made) << (made ? "" : made.error());
  // The digest is taken over the same slots in record order, with the checkpoint named
  // `quick.sav`.
  const std::string digest = side_digest(s.loc, Side::Port, "", {kSlotA, "quick.sav"});
  // PARAM.SFO + "data" (4) + "deep" (4) from the default profile, plus the 1-byte checkpoint "q".
  const std::uint64_t bytes = kPortSfo.size() + 4 + 4 + 1;
  EXPECT_EQ(testkit::read_file(s.loc.backups_dir / "20231114-221320-port-manual/backup.json"),
            fmt::format(R"({{
  "id": "20231114-221320-port-manual",
  "created": 1700000000,
  "reason": "manual",
  "side": "port",
  "user": "",
  "slots": [
    "ZQPL36052_PROFILE",
    "quick.sav"
  ],
  "titles": {{
    "ZQPL36052_PROFILE": "Chapter 2",
    "quick.sav": "quick.sav"
  }},
  "bytes": {},
  "digest": "{}"
}})",
                        bytes, digest));
  // Folders appear in a `Tree` with a trailing slash and empty content. The slot is copied whole,
  // down to its nested SUB folder.
  EXPECT_EQ(tree_of(s.loc.backups_dir / (*made)->id / "savedata"),
            (Tree{{kSlotA + "/", ""}, {kSlotA + "/PARAM.SFO", kPortSfo}, {kSlotA + "/DATA.BIN", "data"},
                  {kSlotA + "/SUB/", ""}, {kSlotA + "/SUB/deep.bin", "deep"}}));
  // The record text, strictly parsed and re-dumped, must equal the JSON form of the returned meta,
  // so file and return value agree.
  EXPECT_EQ(tol::Json(**made).dump(), tol::dump(tol::parse_strict(backup_json(**made)).value()));
  // An empty list and map stay on the key's line.
  BackupMeta empty{.id = "x"};
  EXPECT_NE(backup_json(empty).find("\"slots\": [],\n  \"titles\": {},"), std::string::npos);
}

// Absent keys keep their defaults and unknown keys such as "extra" are ignored. Duplicate keys,
// wrong types, negative or fractional `created`, a side in the wrong case, trailing text and
// non-objects are all rejected.
TEST(SaveBackups, ReadingRecords) {
  struct Case {
    const char* text;
    bool ok;
    BackupMeta want;
  };
  const Case cases[] = {
      {R"({"id":"a"})", true, {.id = "a"}},
      {R"({"id":"a","side":"rpcs3","user":"00000001","slots":["s"],"titles":{"s":"T"},"bytes":5,"created":9,"extra":[1]})",
       true, {.id = "a", .created = 9, .side = Side::Rpcs3, .user = "00000001", .slots = {"s"}, .titles = {{"s", "T"}}, .bytes = 5}},
      {"{}", true, {}},
      {R"({"id":"a","id":"b"})", false, {}},
      {R"({"id":5})", false, {}},
      {R"({"created":-1})", false, {}},
      {R"({"created":1.5})", false, {}},
      {R"({"side":"PORT"})", false, {}},
      {R"({"slots":[1]})", false, {}},
      {R"({"titles":{"s":null}})", false, {}},
      {R"({"id":"a"} x)", false, {}},
      {R"([])", false, {}},
      {"not json", false, {}},
  };
  for (const auto& c : cases) {
    auto got = parse_backup_json(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    // Fields are compared only for cases that should parse; rejected cases carry an empty `want`.
    if (got && c.ok) {
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

// Backups in the same second with the same side and reason get suffixes -2, -3 and so on, in
// creation order.
TEST(SaveBackups, IdsCountUpWithinOneSecond) {
  Saves s;
  s.profile(kSlotA);
  for (const char* want : {"20231114-221320-port-manual", "20231114-221320-port-manual-2", "20231114-221320-port-manual-3"}) {
    auto made = create_backup(s.loc, Side::Port, "", std::nullopt, "manual", kNow);
    ASSERT_TRUE(made && *made);
    EXPECT_EQ((*made)->id, want);
  }
  // Any entry under the name blocks it, even a plain file, so the first "auto" id is already taken
  // and the call gets `-2`.
  write_file(s.loc.backups_dir / "20231114-221320-port-auto", "a file takes the name too");
  EXPECT_EQ((*create_backup(s.loc, Side::Port, "", std::nullopt, "auto", kNow))->id, "20231114-221320-port-auto-2");
}

// An empty request, or one naming only absent slots, succeeds with nothing made. Absent names are
// dropped and the request's order is kept, so `quick.sav` comes first. `nullopt` takes every slot
// in listing order with the checkpoint last. A name that is not a save of this game fails the
// whole call.
TEST(SaveBackups, SelectionAndTitles) {
  Saves s;
  s.profile(kSlotA);
  s.profile(kSlotB, {{"DATA.BIN", "b"}});                                                     // no PARAM.SFO
  s.profile(kSlotC, {{"PARAM.SFO", sfo({{"TITLE", "Kestrune"}, {"SUB_TITLE", ""}})}});  // empty SUB_TITLE
  s.checkpoint();
  using Names = std::optional<std::vector<std::string>>;
  struct Case {
    Names wanted;
    tol::Result<std::vector<std::string>> slots;  // empty: nothing made
  };
  const Case cases[] = {
      {Names{std::vector<std::string>{}}, std::vector<std::string>{}},
      {Names{{"ZQPL36052_MISSING"}}, std::vector<std::string>{}},
      {Names{{"quick.sav", kSlotC, "ZQPL36052_MISSING", kSlotA}}, std::vector<std::string>{"quick.sav", kSlotC, kSlotA}},
      {std::nullopt, std::vector<std::string>{kSlotA, kSlotB, kSlotC, "quick.sav"}},
      {Names{{kSlotA, "ZQPL36052/../x"}}, tol::err("\"ZQPL36052/../x\": not a Tolvarinde save")},
      {Names{{"OTHER_GAME"}}, tol::err("\"OTHER_GAME\": not a Tolvarinde save")},
  };
  for (const auto& c : cases) {
    // Cleared before each case so the "nothing written" check sees only what this case created.
    fs::remove_all(s.loc.backups_dir);
    auto made = create_backup(s.loc, Side::Port, "", c.wanted, "manual", kNow);
    if (!c.slots) {
      EXPECT_EQ(made.error(), c.slots.error());
    } else if (c.slots->empty()) {
      ASSERT_TRUE(made);
      EXPECT_FALSE(*made);
    } else {
      ASSERT_TRUE(made && *made);
      EXPECT_EQ((*made)->slots, *c.slots);
    }
    if (!made || !*made) {
      EXPECT_FALSE(fs::exists(s.loc.backups_dir));  // nothing written
    }
  }
  // The record's title is the slot's SUB_TITLE. A slot without PARAM.SFO, or with an empty
  // SUB_TITLE, gets "", and the checkpoint is titled by its own name.
  auto all = create_backup(s.loc, Side::Port, "", std::nullopt, "manual", kNow);
  EXPECT_EQ((*all)->titles, (std::map<std::string, std::string>{
                                {kSlotA, "Chapter 2"}, {kSlotB, ""}, {kSlotC, ""}, {"quick.sav", "quick.sav"}}));
}

TEST(SaveBackups, FailuresLeaveNoHalfBackup) {
  Saves s;
  s.profile(kSlotA);
  s.profile(kSlotB);
  // Two default profiles make 6 file copies. `failing_copy(4)` fails the fifth copy, partway
  // through, and the test checks that the backups folder is left empty.
  auto made = create_backup(s.loc, Side::Port, "", std::nullopt, "manual", kNow, failing_copy(4));
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().text().ends_with(": Input/output error")) << made.error();
  EXPECT_EQ(tree_of(s.loc.backups_dir), Tree{});
  fs::remove(s.loc.backups_dir);

  // With a file blocking the backups folder, the error names the hidden working folder
  // `.<id>.partial`. This shows a backup is first assembled under that name.
  write_file(s.loc.backups_dir, "a file where the folder should be");
  made = create_backup(s.loc, Side::Port, "", std::nullopt, "manual", kNow);
  EXPECT_EQ(made.error(), (s.loc.backups_dir / ".20231114-221320-port-manual.partial").string() + ": Not a directory");

  fs::remove(s.loc.backups_dir);
  // "1" is not an 8-digit RPCS3 user, so the requested slot resolves to nothing and the call
  // succeeds without a backup.
  made = create_backup(s.loc, Side::Rpcs3, "1", std::vector<std::string>{kSlotA}, "manual", kNow);
  ASSERT_TRUE(made);
  EXPECT_FALSE(*made);  // an unknown user has no slots
}

// Order is newest `created` first, and a missing `created` counts as 0. The records b2 and b1 tie
// at 5, and b2 comes first. A hidden folder, ids holding a slash or starting with a dot, broken
// JSON and a loose file are all left out.
TEST(SaveBackups, Listing) {
  Saves s;
  s.record("b1", R"({"id":"b1","created":5,"reason":"manual"})");
  s.record("b2", R"({"id":"b2","created":5})");
  s.record("b3", R"({"id":"b3","created":7})");
  s.record("only-id", R"({"id":"only-id"})");
  s.record(".old", R"({"id":"old","created":9})");
  s.record("slash", R"({"id":"a/b","created":9})");
  s.record("dot", R"({"id":".x","created":9})");
  s.record("broken", R"({"id":"broken",)");
  write_file(s.loc.backups_dir / "loose-file", "x");
  EXPECT_EQ(s.backup_ids(), (std::vector<std::string>{"b3", "b2", "b1", "only-id"}));
  EXPECT_EQ(list_backups(s.loc).back(), (BackupMeta{.id = "only-id"}));
  // A backups folder that does not exist lists as empty, not as an error.
  EXPECT_EQ(list_backups(locations_in(s.tmp / "nowhere")), std::vector<BackupMeta>{});
}

// A record that is not a file of its own folder, or not a record we could have written,
// leaves its backup out of the list at once.
TEST(SaveBackups, HostileRecordsAreLeftOut) {
  Saves s;
  s.record("good", R"({"id":"good","created":5})");
  // Each hostile kind from the fixtures is planted as `backup.json` in its own folder `h0`, `h1`
  // and so on. Kinds that link out point at a record in `outside.json`.
  const auto kinds = hostile_files(s.tmp / "outside.json", R"({"id":"stolen","created":9})");
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const fs::path folder = s.loc.backups_dir / ("h" + std::to_string(i));
    fs::create_directories(folder);
    kinds[i].make(folder / "backup.json");
  }
  // 100000 nested brackets, and a record whose 14 bytes include an embedded NUL followed by more
  // text; neither is listed.
  s.record("deep", "{\"id\":\"deep\",\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
  s.record("nul", std::string("{\"id\":\"nul\"}\0{", 14));
  EXPECT_EQ(s.backup_ids(), std::vector<std::string>{"good"});
}

// A killed run's working folder goes with the next backup; one a run in progress holds
// (here: this test) stays.
TEST(SaveBackups, KilledRunsLeftoversAreReclaimed) {
  // Three working folders from earlier seconds, one of which is kept open through `hold_folder`
  // for as long as `running` lives. The next backup removes the two unheld ones and leaves the
  // held one.
  Saves s;
  write_file(s.loc.port_savedata / "ZQPL36052_A/D", "d");
  write_file(s.loc.backups_dir / ".20231114-221319-port-manual.partial/savedata/ZQPL36052_A/D", "d");
  write_file(s.loc.backups_dir / ".20231114-221318-port-auto.partial/backup.json", "{}");
  write_file(s.loc.backups_dir / ".20231114-221317-port-auto.partial/savedata/ZQPL36052_A/D", "d");
  const tol::UniqueFd running = hold_folder(s.loc.backups_dir / ".20231114-221317-port-auto.partial");
  ASSERT_TRUE(running);
  ASSERT_TRUE(create_backup(s.loc, Side::Port, "", std::nullopt, "manual", kNow));
  EXPECT_EQ(testkit::names_in(s.loc.backups_dir),
            (std::vector<std::string>{".20231114-221317-port-auto.partial", "20231114-221320-port-manual"}));
}

// Two runs in the same second, the first stopped after each of its steps in turn while
// the second runs whole: each backup made has an id of its own and a folder that holds
// every slot whole (before Play, a run that finds the other's backup of the same slots
// makes none), and no working folder is left behind.
TEST(SaveBackups, TwoRunsInOneSecondEachMakeAWholeBackupOfTheirOwn) {
  using Run = std::function<tol::Result<std::optional<BackupMeta>>(const Locations&, const FileOps&)>;
  // A run by hand always makes a backup; a run before Play may make none when the other run's
  // backup already covers the same saves.
  const std::pair<const char*, Run> kinds[] = {
      {"by hand", [](const Locations& loc, const FileOps& ops) {
         return create_backup(loc, Side::Port, "", std::nullopt, "manual", kNow, ops);
       }},
      {"before Play", [](const Locations& loc, const FileOps& ops) { return backup_before_play(loc, 5, kNow, ops); }},
  };
  auto planted = [](Saves& s) {
    s.profile(kSlotA);
    s.profile(kSlotB, {{"PARAM.SFO", kPortSfo}, {"A", "a"}, {"B", "b"}, {"C/D", "d"}});
    s.checkpoint();
  };
  for (const auto& [what, run] : kinds) {
    // A first, unheld run counts the file operations a whole run makes, giving the number of steps
    // at which to hold the first run below.
    HeldOps counting;
    {
      Saves s;
      planted(s);
      ASSERT_TRUE(run(s.loc, counting.ops)) << what;
    }
    for (int k = 0; k < counting.calls(); ++k) {
      const std::string where = fmt::format("{}, the first held at step {} of {}", what, k, counting.calls());
      Saves s;
      planted(s);
      const Tree slots = tree_of(s.loc.port_savedata);
      HeldOps held(k);
      tol::Result<std::optional<BackupMeta>> first, second;
      // The first run uses `held.ops`, which stops it at step `k`, while the second run goes
      // through `unflushed_ops()`. Both must still produce complete backups.
      held.hold_while([&] { first = run(s.loc, held.ops); }, [&] { second = run(s.loc, unflushed_ops()); });
      std::vector<std::string> ids;
      for (const auto* made : {&first, &second}) {
        ASSERT_TRUE(*made) << where << ": " << made->error();
        // A run that made no backup has nothing to check.
        if (!made->value()) continue;
        const BackupMeta& meta = *made->value();
        ids.push_back(meta.id);
        const fs::path folder = s.loc.backups_dir / meta.id;
        EXPECT_EQ(tree_of(folder / "savedata"), slots) << where;
        EXPECT_EQ(testkit::read_file(folder / "USRDIR/quick.sav"), "checkpoint") << where;
        EXPECT_EQ(parse_backup_json(testkit::read_file(folder / "backup.json")), meta) << where;
      }
      // Either two distinct ids, or exactly one, and that only for runs before Play.
      EXPECT_TRUE(ids.size() == 2 ? ids[0] != ids[1] : ids.size() == 1 && what == std::string("before Play"))
          << where << ": " << fmt::format("{}", fmt::join(ids, " "));
      // No hidden working folder may remain, whichever step the first run was stopped at.
      EXPECT_EQ(hidden_in(s.loc.backups_dir), std::vector<std::string>{}) << where;
    }
  }
}

// Ids that are paths, hidden, empty, hold a newline, or name a folder without a record are all
// refused. The error escapes the newline. The second delete of "b1" fails because the first
// removed it.
TEST(SaveBackups, LookupAndDelete) {
  Saves s;
  s.record("b1", R"({"id":"b1"})");
  fs::create_directories(s.loc.backups_dir / "empty");
  struct Case {
    std::string id;
    tol::Result<void> want;
  };
  const Case cases[] = {
      {"../b1", tol::err("no backup \"../b1\"")},
      {".b1", tol::err("no backup \".b1\"")},
      {"", tol::err("no backup \"\"")},
      {"empty", tol::err("no backup \"empty\"")},
      {"new\nline", tol::err("no backup \"new\\nline\"")},
      {"b1", {}},
      {"b1", tol::err("no backup \"b1\"")},  // gone
  };
  for (const auto& c : cases) EXPECT_EQ(delete_backup(s.loc, c.id), c.want) << c.id;
  // A refused id must not delete anything, so the folder without a record survives.
  EXPECT_TRUE(fs::exists(s.loc.backups_dir / "empty"));
}

// The backup covers PARAM.PFD as an ordinary file. Restoring undoes an edit, removes the added
// NEW.BIN, and brings back the deleted slot B and the deleted checkpoint.
TEST(SaveBackups, RestoreRoundTripIsByteForByte) {
  Saves s;
  s.profile(kSlotA);
  s.profile(kSlotB, {{"DATA.BIN", "b"}, {"PARAM.PFD", "DATA.BIN\n"}});
  s.checkpoint();
  const Tree before = s.port();
  auto made = create_backup(s.loc, Side::Port, "", std::nullopt, "manual", kNow);
  ASSERT_TRUE(made && *made);

  write_file(s.loc.port_savedata / kSlotA / "DATA.BIN", "changed");
  write_file(s.loc.port_savedata / kSlotA / "NEW.BIN", "new");
  fs::remove_all(s.loc.port_savedata / kSlotB);
  fs::remove(s.loc.port_usrdir / "quick.sav");

  // `kNow + 1` makes the safety backup's id `20231114-221321-port-before-restore`.
  auto restored = restore_backup(s.loc, (*made)->id, std::nullopt, kNow + 1);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->slots, (std::vector<std::string>{kSlotA, kSlotB, "quick.sav"}));
  EXPECT_EQ(restored->backup, "20231114-221321-port-before-restore");
  EXPECT_EQ(s.port(), before);
  // The safety backup holds only what existed: the changed slot A.
  auto safety = list_backups(s.loc).front();
  EXPECT_EQ(safety.slots, std::vector<std::string>{kSlotA});
  EXPECT_EQ(testkit::read_file(s.loc.backups_dir / safety.id / "savedata" / kSlotA / "NEW.BIN"), "new");
}

// Restoring one slot replaces only that slot. The safety backup then covers only that slot.
TEST(SaveBackups, RestoreOneSlot) {
  Saves s;
  for (auto& slot : {kSlotA, kSlotB, kSlotC}) s.profile(slot);
  auto made = create_backup(s.loc, Side::Port, "", std::nullopt, "manual", kNow);
  for (auto& slot : {kSlotA, kSlotB, kSlotC}) write_file(s.loc.port_savedata / slot / "DATA.BIN", "changed");

  auto restored = restore_backup(s.loc, (*made)->id, kSlotB, kNow + 1);
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, (Report{{kSlotB}, "20231114-221321-port-before-restore"}));
  EXPECT_EQ(testkit::read_file(s.loc.port_savedata / kSlotB / "DATA.BIN"), "data");
  EXPECT_EQ(testkit::read_file(s.loc.port_savedata / kSlotA / "DATA.BIN"), "changed");
  EXPECT_EQ(list_backups(s.loc).front().slots, std::vector<std::string>{kSlotB});

  fs::remove_all(s.loc.port_savedata / kSlotC);  // not on the target: no safety backup
  EXPECT_EQ(restore_backup(s.loc, (*made)->id, kSlotC, kNow + 2), (Report{{kSlotC}, std::nullopt}));
}

TEST(SaveBackups, RestoreRefusals) {
  Saves s;
  s.profile(kSlotA);
  s.checkpoint();
  auto made = create_backup(s.loc, Side::Port, "", std::nullopt, "manual", kNow);
  const std::string id = (*made)->id;
  const fs::path folder = s.loc.backups_dir / id;
  // Edited records that must not reach outside the save folders.
  s.record("escape", R"({"id":"escape","slots":["../../../outside"]})");
  // The backup's own savedata is given an entry at the escaping path, so the refusal comes from
  // the name check, not from a missing folder.
  plant(s.loc.backups_dir / "escape/savedata/../../../outside", {{"x", "y"}});
  s.record("hidden", R"({"id":"hidden","slots":[".ZQPL36052_PROFILE.incoming"]})");
  s.record("baduser", R"({"id":"baduser","side":"rpcs3","user":"../..","slots":["ZQPL36052_PROFILE"]})");
  s.record("damaged", R"({"id":"damaged","slots":"ZQPL36052_PROFILE"})");
  const Tree port = s.port();
  const Tree outside = tree_of(s.tmp / "outside");

  struct Case {
    std::string id;
    std::optional<std::string> slot;
    std::string error;
  };
  const Case cases[] = {
      {"nope", std::nullopt, "no backup \"nope\""},
      {"../" + id, std::nullopt, "no backup \"../" + id + "\""},
      {id, "ZQPL36052_OTHER", "\"ZQPL36052_OTHER\" is not in backup " + id},
      {"escape", std::nullopt, "\"../../../outside\": not a Tolvarinde save"},
      {"escape", "../../../outside", "\"../../../outside\": not a Tolvarinde save"},
      {"hidden", std::nullopt, "\".ZQPL36052_PROFILE.incoming\": not a Tolvarinde save"},
      {"baduser", std::nullopt, "\"../..\": not an RPCS3 user folder"},
  };
  // Each refusal comes before any change, which the snapshots of the port side and of `outside`
  // confirm.
  for (const auto& c : cases) EXPECT_EQ(restore_backup(s.loc, c.id, c.slot, kNow + 1), tol::err(c.error)) << c.id;
  // A record whose `slots` is not a list is refused; only the failure is checked, not its text.
  EXPECT_FALSE(restore_backup(s.loc, "damaged", std::nullopt, kNow + 1));
  EXPECT_EQ(s.port(), port);
  EXPECT_EQ(tree_of(s.tmp / "outside"), outside);
  EXPECT_EQ(list_backups(s.loc).size(), 4u);  // no safety backup was made (damaged is not listed)

  // A safety backup that fails leaves every save as it was.
  fs::remove_all(folder / "USRDIR");
  write_file(s.loc.port_savedata / kSlotA / "DATA.BIN", "changed");
  auto r = restore_backup(s.loc, id, std::nullopt, kNow + 2, failing_copy(0));
  EXPECT_FALSE(r);
  EXPECT_EQ(testkit::read_file(s.loc.port_savedata / kSlotA / "DATA.BIN"), "changed");
}

TEST(SaveBackups, BackupBeforePlay) {
  Saves s;
  // With no port slot there is nothing to back up.
  EXPECT_EQ(backup_before_play(s.loc, 10, kNow), kNothing);  // no port slot
  s.profile(kSlotA);
  for (int i = 0; i < 4; ++i) s.record(fmt::format("old-auto-{}", i), fmt::format(R"({{"id":"old-auto-{}","created":{},"reason":"auto"}})", i, i + 1));
  s.record("old-manual", R"({"id":"old-manual","created":1,"reason":"manual"})");
  s.record("rpcs3-auto", R"({"id":"rpcs3-auto","created":0,"side":"rpcs3","reason":"auto"})");

  // Keep 0 turns the backup off and skips pruning, so all 6 records stay.
  EXPECT_EQ(backup_before_play(s.loc, 0, kNow), kNothing);  // keep 0: nothing, no pruning
  EXPECT_EQ(s.backup_ids().size(), 6u);

  auto first = backup_before_play(s.loc, 3, kNow);
  ASSERT_TRUE(first && *first);
  // With `kNow` and reason "auto" the id is `20231114-221320-port-auto`.
  EXPECT_EQ((*first)->id, "20231114-221320-port-auto");
  EXPECT_EQ((*first)->digest, side_digest(s.loc, Side::Port, "", {kSlotA}));
  // Six "auto" backups of either side: the three newest stay, manual ones are never pruned.
  EXPECT_EQ(s.backup_ids(), (std::vector<std::string>{"20231114-221320-port-auto", "old-auto-3", "old-auto-2", "old-manual"}));

  // The saves match the newest backup's digest, so nothing is made even a minute later.
  EXPECT_EQ(backup_before_play(s.loc, 3, kNow + 60), kNothing);  // unchanged saves
  write_file(s.loc.port_savedata / kSlotA / "DATA.BIN", "played");
  auto second = backup_before_play(s.loc, 3, kNow + 120);
  ASSERT_TRUE(second && *second);
  // Pruning again keeps 3 autos plus the manual backup, so the count stays at 4.
  EXPECT_EQ(s.backup_ids().size(), 4u);
}

// A slot an interrupted swap by two renames left aside is back under its name before the
// game starts, with backups before play on or off.
TEST(SaveBackups, BeforePlayASetAsideSlotIsPutBackWhateverTheKeep) {
  for (std::uint32_t keep : {0u, 3u}) {
    Saves s;
    s.profile(kSlotA);
    const Tree slot = s.port();
    // Leaves the slot only under its hidden `.previous` name, as a swap stopped between its two
    // renames would.
    fs::rename(s.loc.port_savedata / kSlotA, s.loc.port_savedata / ("." + kSlotA + ".previous"));
    ASSERT_TRUE(backup_before_play(s.loc, keep, kNow)) << keep;
    EXPECT_EQ(s.port(), slot) << "keep " << keep;
  }
}

// The impostor folder's record claims the id "keep-me" but has reason "auto". With keep 1, the
// newer auto stays and the impostor's own folder is deleted, while the manual "keep-me" folder
// that its id names survives.
TEST(SaveBackups, PruningDeletesTheFolderOfTheRecord) {
  Saves s;
  s.record("keep-me", R"({"id":"keep-me","created":1,"reason":"manual"})");
  s.record("impostor", R"({"id":"keep-me","created":1,"reason":"auto"})");
  s.record("newer", R"({"id":"newer","created":2,"reason":"auto"})");
  ASSERT_TRUE(prune_backups(s.loc, 1));
  EXPECT_TRUE(fs::exists(s.loc.backups_dir / "keep-me"));
  EXPECT_FALSE(fs::exists(s.loc.backups_dir / "impostor"));
  EXPECT_TRUE(fs::exists(s.loc.backups_dir / "newer"));
}

TEST(SaveBackups, CopyAndDeleteSlotTakeSafetyBackups) {
  Saves s;
  s.profile(kSlotA);
  s.checkpoint("port");
  const std::string user = "00000001";
  const fs::path rpcs3_slot = s.loc.rpcs3_savedata(user) / kSlotA;

  // Copying into an empty RPCS3 slot has nothing to protect, so no safety backup is made.
  EXPECT_EQ(copy_slot(s.loc, Side::Port, Side::Rpcs3, user, kSlotA, kNow), (Report{{kSlotA}, std::nullopt}));
  EXPECT_EQ(testkit::read_file(rpcs3_slot / "DATA.BIN"), "data");
  // The second copy overwrites, so it first backs up the target with reason `before-copy` for that
  // user.
  EXPECT_EQ(copy_slot(s.loc, Side::Port, Side::Rpcs3, user, kSlotA, kNow),
            (Report{{kSlotA}, "20231114-221320-rpcs3-before-copy"}));
  EXPECT_EQ(list_backups(s.loc).front().user, user);
  EXPECT_EQ(copy_slot(s.loc, Side::Port, Side::Port, user, kSlotA, kNow), tol::err("copy to the same side"));

  auto deleted = delete_slot(s.loc, Side::Port, "", "quick.sav", kNow);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->reason, "before-delete");
  EXPECT_EQ(deleted->slots, std::vector<std::string>{"quick.sav"});
  EXPECT_FALSE(fs::exists(s.loc.port_usrdir / "quick.sav"));
  EXPECT_EQ(testkit::read_file(s.loc.backups_dir / deleted->id / "USRDIR/quick.sav"), "port");

  const auto count = s.backup_ids().size();
  // Deleting a slot that is gone, or an invalid name, fails without making a safety backup, as the
  // unchanged count shows.
  EXPECT_EQ(delete_slot(s.loc, Side::Port, "", "quick.sav", kNow), tol::err("quick.sav: nothing to delete"));
  EXPECT_EQ(delete_slot(s.loc, Side::Port, "", "../x", kNow), tol::err("\"../x\": not a Tolvarinde save"));
  EXPECT_EQ(s.backup_ids().size(), count);

  ASSERT_TRUE(delete_slot(s.loc, Side::Rpcs3, user, kSlotA, kNow));
  EXPECT_FALSE(fs::exists(rpcs3_slot));
  // The RPCS3 slot is removed but its savedata folder stays, now empty.
  EXPECT_EQ(tree_of(rpcs3_slot.parent_path()), Tree{});
}
