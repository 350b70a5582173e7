#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/bytes.h"
#include "saves/archive.h"
#include "formats/psf.h"
#include "saves/catalogue.h"
#include "saves/fileops_testing.h"
#include "saves_fixtures.h"

using namespace saves;
using namespace savetest;
using testkit::TempDir;
using testkit::write_file;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kNow = 1700000000;
const std::string kSlotA = "ZQPL36052_PROFILE";
const std::string kSlotB = "ZQPL36052_SECOND";

zipfile::Entry member(std::string name, std::string_view data = "x", std::uint64_t mtime = kNow) {
  auto bytes = tol::as_bytes(data);
  return {std::move(name), {bytes.begin(), bytes.end()}, mtime};
}

// An RPCS3 PARAM.SFO: TITLE, RPCS3_BLIST "DATA.BIN", *DATA.BIN protected.
std::string rpcs3_sfo() {
  PsfEntry title{"TITLE", {}, 16, kPsfText};
  title.set_str("Kestrune");
  PsfEntry blist{"RPCS3_BLIST", {}, 12, kPsfText};
  blist.set_str("DATA.BIN");
  PsfEntry flag{"*DATA.BIN", {1, 0, 0, 0}, 4, kPsfInt};
  return std::string(tol::as_chars(*psf_write({title, blist, flag})));
}

struct Saves {
  TempDir tmp;
  Locations loc = locations_in(tmp.path);
  fs::path zip = tmp / "saves.zip";

  Tree port() { return tree_of(tmp / "port"); }
  void archive(const std::vector<zipfile::Entry>& members) { ASSERT_TRUE(zipfile::write(zip, members)); }
};

}  // namespace

TEST(SaveArchives, ExportImportRoundTrip) {
  Saves s;
  plant(s.loc.port_savedata / kSlotB, {{"PARAM.SFO", kPortSfo}, {"DATA.BIN", "b"}, {"PARAM.PFD", "DATA.BIN\n"}});
  plant(s.loc.port_savedata / kSlotA, {{"PARAM.SFO", kPortSfo}, {"DATA.BIN", "a"}, {"ICON0.PNG", "png"}});
  write_file(s.loc.port_usrdir / "quick.sav", "checkpoint");
  set_mtime(s.loc.port_savedata / kSlotA / "DATA.BIN", 1600000000);
  const Tree before = s.port();

  ASSERT_TRUE(export_zip(s.loc, std::nullopt, s.zip, kNow));
  auto members = zipfile::read(s.zip, zipfile::kSaveArchiveLimits);
  ASSERT_TRUE(members);
  std::vector<std::string> names;
  for (auto& m : *members) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{kSlotA + "/DATA.BIN", kSlotA + "/ICON0.PNG", kSlotA + "/PARAM.SFO",
                                             kSlotB + "/DATA.BIN", kSlotB + "/PARAM.PFD", kSlotB + "/PARAM.SFO",
                                             "quick.sav", "tolvarinde-saves.json"}));
  EXPECT_EQ(members->front().mtime, 1600000000u);
  EXPECT_EQ(std::string(tol::as_chars(members->back().data)),
            R"({"created":1700000000,"game":"ZQPL36052","saves":["ZQPL36052_PROFILE","ZQPL36052_SECOND","quick.sav"]})");
  EXPECT_EQ(members->back().mtime, kNow);

  fs::remove_all(s.tmp / "port");
  auto imported = import_zip(s.loc, s.zip, kNow);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(*imported, (Report{{kSlotA, kSlotB, "quick.sav"}, std::nullopt}));  // nothing to back up
  EXPECT_EQ(s.port(), before);
  EXPECT_EQ(tree_of(s.loc.backups_dir), Tree{});  // the staging folder is gone

  // Over existing saves: a safety backup of what is replaced.
  write_file(s.loc.port_savedata / kSlotA / "DATA.BIN", "changed");
  imported = import_zip(s.loc, s.zip, kNow + 1);
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->backup, "20231114-221321-port-before-import");
  EXPECT_EQ(s.port(), before);

  // Only the named slots.
  ASSERT_TRUE(export_zip(s.loc, std::vector<std::string>{"quick.sav", "ZQPL36052_MISSING"}, s.zip, kNow));
  EXPECT_EQ(zipfile::read(s.zip, zipfile::kSaveArchiveLimits)->size(), 2u);
}

TEST(SaveArchives, ExportErrors) {
  Saves s;
  const auto none = tol::err_kind(tol::ErrorKind::NoSaves, "no saves to export");
  EXPECT_EQ(exportable(s.loc), none) << "said before a file is chosen";
  EXPECT_EQ(export_zip(s.loc, std::nullopt, s.zip, kNow), none);
  plant(s.loc.port_savedata / kSlotA, {{"DATA.BIN", "a"}});
  EXPECT_EQ(exportable(s.loc), 1u);
  EXPECT_EQ(export_zip(s.loc, std::vector<std::string>{kSlotB}, s.zip, kNow), none);
  EXPECT_FALSE(fs::exists(s.zip));
}

TEST(SaveArchives, MemberShapes) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> want;  // "slot/file" in order, then "quick.sav <member>" for the checkpoint
  };
  const Case cases[] = {
      {{"savedata/ZQPL36052_PROFILE/A", "ZQPL36052_SECOND/B", "wrap/deeper/ZQPL36052_PROFILE/C"},
       {"ZQPL36052_PROFILE/A", "ZQPL36052_PROFILE/C", "ZQPL36052_SECOND/B"}},
      {{"__MACOSX/ZQPL36052_PROFILE/A", "x/__MACOSX/ZQPL36052_PROFILE/B", "ZQPL36052_PROFILE/__MACOSX"}, {}},
      // A Mac's own files beside the slot's, and its AppleDouble twins of them.
      {{"ZQPL36052_PROFILE/.DS_Store", "ZQPL36052_PROFILE/._DATA.BIN", "ZQPL36052_PROFILE/DATA.BIN", "._ZQPL36052_PROFILE/F",
        "savedata/._quick.sav", "ZQPL36052_PROFILE/._"},
       {"ZQPL36052_PROFILE/DATA.BIN"}},
      {{"ZQPL36052_PROFILE/SUB/file", "ZQPL36052_PROFILE", "ZQPL36052_PROFILE/", "ZQPL36052_A/ZQPL36052_B/F"}, {}},
      {{"ZQPL36052_PROFILE/quick.sav", "other/quick.sav"}, {"quick.sav ZQPL36052_PROFILE/quick.sav"}},
      {{"../x/ZQPL36052_PROFILE/F", "ZQPL36052_PROFILE/..", "./ZQPL36052_PROFILE/F", "ZQPL36052_PROFILE/a\\b",
        "ZQPL36052_PROFILE/C:D", std::string("ZQPL36052_PROFILE/N\0UL", 22), "ZQPL36052_PROFILE/" + std::string(256, 'L')},
       {}},
      {{"//ZQPL36052_PROFILE//F", "/abs/ZQPL36052_PROFILE/G"}, {"ZQPL36052_PROFILE/F", "ZQPL36052_PROFILE/G"}},
      {{"tolvarinde-saves.json", "readme.txt", "dir/"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<zipfile::Member> members;
    for (const auto& n : c.names) members.push_back({n});
    auto found = sort_members(members);
    std::vector<std::string> got;
    for (const auto& [slot, files] : found.slots)
      for (const auto& [file, m] : files) got.push_back(slot + "/" + file);
    if (found.checkpoint) got.push_back("quick.sav " + found.checkpoint->name);
    EXPECT_EQ(got, c.want) << c.names.front();
  }
  // The later of two members for one file wins.
  const std::vector<zipfile::Member> twice = {{"a/ZQPL36052_PROFILE/F"}, {"b/ZQPL36052_PROFILE/F"}};
  auto found = sort_members(twice);
  EXPECT_EQ(found.slots.at(kSlotA).at("F")->name, "b/ZQPL36052_PROFILE/F");
}

TEST(SaveArchives, ImportDecidesTheSourceOfEachSlot) {
  Saves s;
  const std::string sfo = rpcs3_sfo();
  s.archive({member("ZQPL36052_PROFILE/PARAM.SFO", sfo), member("ZQPL36052_PROFILE/DATA.BIN", "a"),
             member("ZQPL36052_SECOND/PARAM.SFO", sfo), member("ZQPL36052_SECOND/PARAM.PFD", "OWN\n"),
             member("quick.sav", "q", 1600000000)});
  auto imported = import_zip(s.loc, s.zip, kNow);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->slots, (std::vector<std::string>{kSlotA, kSlotB, "quick.sav"}));
  // From RPCS3: converted (the protected file listed in a new PARAM.PFD).
  EXPECT_EQ(testkit::read_file(s.loc.port_savedata / kSlotA / "PARAM.PFD"), "DATA.BIN\n");
  // With a PARAM.PFD: the port's own, unchanged.
  EXPECT_EQ(testkit::read_file(s.loc.port_savedata / kSlotB / "PARAM.PFD"), "OWN\n");
  EXPECT_EQ(testkit::read_file(s.loc.port_usrdir / "quick.sav"), "q");
  EXPECT_EQ(saves::mtime(s.loc.port_usrdir / "quick.sav"), 1600000000u);
}

TEST(SaveArchives, RefusedArchivesWriteNothing) {
  Saves s;
  plant(s.loc.port_savedata / kSlotA, {{"DATA.BIN", "a"}});
  const Tree before = tree_of(s.tmp.path);
  struct Case {
    const char* what;
    std::vector<zipfile::Entry> members;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"manifest and folders", {member("tolvarinde-saves.json", "{}"), member("ZQPL36052_PROFILE/SUB/x")}});
  cases.push_back({"escaping names",
                   {member("../ZQPL36052_PROFILE/F"), member("ZQPL36052_PROFILE/../../F"), member("..\\ZQPL36052_PROFILE\\F"),
                    member("ZQPL36052_PROFILE/..")}});
  for (const auto& c : cases) {
    s.archive(c.members);
    const auto none = tol::err_kind(tol::ErrorKind::NoSavesInZip, "no Tolvarinde saves in this archive");
    EXPECT_EQ(import_look(s.zip), none) << c.what;
    EXPECT_EQ(import_zip(s.loc, s.zip, kNow), none) << c.what;
    fs::remove(s.zip);
    EXPECT_EQ(tree_of(s.tmp.path), before) << c.what;
  }

  // A member that inflates past the per-file limit (a bomb: megabytes of zeros compress to
  // a few kilobytes).
  s.archive({member("ZQPL36052_PROFILE/DATA.BIN", "small"),
             member("ZQPL36052_PROFILE/BOMB", std::string(zipfile::kSaveArchiveLimits.max_file_bytes + 1, '\0'))});
  EXPECT_LT(fs::file_size(s.zip), 1u << 20);
  auto r = import_zip(s.loc, s.zip, kNow);
  EXPECT_FALSE(r);
  fs::remove(s.zip);
  EXPECT_EQ(tree_of(s.tmp.path), before);

  // A damaged member is found before the first slot is backed up or written: one in the
  // last slot, and ones no save uses (the whole archive is refused all the same).
  for (const char* damaged : {"ZQPL36052_SECOND/DATA.BIN", "README.txt", "__MACOSX/ZQPL36052_SECOND/DATA.BIN",
                              "ZQPL36052_SECOND/deeper/DATA.BIN"}) {
    s.archive({member("ZQPL36052_PROFILE/DATA.BIN", "new"), member(damaged, "damaged")});
    std::string bytes = testkit::read_file(s.zip);
    bytes[bytes.find("damaged")] = 'D';
    write_file(s.zip, bytes);
    EXPECT_EQ(import_zip(s.loc, s.zip, kNow), tol::err(std::string(damaged) + ": damaged (size or CRC mismatch)"));
    fs::remove(s.zip);
    EXPECT_EQ(tree_of(s.tmp.path), before) << damaged;
  }

  write_file(s.zip, "not an archive");
  EXPECT_FALSE(import_zip(s.loc, s.zip, kNow));
  fs::remove(s.zip);
  EXPECT_EQ(tree_of(s.tmp.path), before);
}

// A killed import's staging folder goes with the next import; one an import in progress
// holds (here: this test) stays.
TEST(SaveArchives, KilledImportsStagingIsReclaimed) {
  Saves s;
  s.archive({member("ZQPL36052_PROFILE/F", "a")});
  write_file(s.loc.backups_dir / ".import-20231114-221000/ZQPL36052_PROFILE/F", "stale");
  write_file(s.loc.backups_dir / ".import-20231114-221100/ZQPL36052_PROFILE/F", "running");
  const tol::UniqueFd running = hold_folder(s.loc.backups_dir / ".import-20231114-221100");
  ASSERT_TRUE(running);
  ASSERT_TRUE(import_zip(s.loc, s.zip, kNow));
  EXPECT_EQ(testkit::names_in(s.loc.backups_dir), std::vector<std::string>{".import-20231114-221100"});
}

// Two imports in the same second, the first stopped after each of its steps in turn while
// the second runs whole: each ends well or is refused, the slot and the checkpoint hold
// one archive's saves whole (or, with no import done, the old slot), every safety backup
// holds a whole slot, and no working folder is left.
TEST(SaveArchives, TwoImportsInOneSecondEachWriteWholeSaves) {
  const Tree old_slot = {{"F1", "old"}};
  auto archive_of = [](const fs::path& zip, const std::string& text) {
    ASSERT_TRUE(zipfile::write(zip, {member(kSlotA + "/F1", text), member(kSlotA + "/F2", text),
                                     member(kSlotA + "/F3", text), member(kSlotA + "/F4", text),
                                     member("quick.sav", text)}));
  };
  auto slot_of = [](const std::string& text) { return Tree{{"F1", text}, {"F2", text}, {"F3", text}, {"F4", text}}; };
  const std::vector<Tree> written = {slot_of("one"), slot_of("two")};

  HeldOps counting;
  {
    Saves s;
    plant(s.loc.port_savedata / kSlotA, old_slot);
    archive_of(s.zip, "one");
    ASSERT_TRUE(import_zip(s.loc, s.zip, kNow, counting.ops));
  }
  for (int k = 0; k < counting.calls(); ++k) {
    const std::string where = fmt::format("the first held at step {} of {}", k, counting.calls());
    Saves s;
    plant(s.loc.port_savedata / kSlotA, old_slot);
    archive_of(s.zip, "one");
    const fs::path other = s.tmp / "other.zip";
    archive_of(other, "two");
    HeldOps held(k);
    tol::Result<Report> first, second;
    held.hold_while([&] { first = import_zip(s.loc, s.zip, kNow, held.ops); },
                    [&] { second = import_zip(s.loc, other, kNow, unflushed_ops()); });
    ASSERT_TRUE(second) << where << ": " << second.error();
    if (first) EXPECT_NE(first->backup, second->backup) << where;

    const Tree slot = tree_of(s.loc.port_savedata / kSlotA);
    EXPECT_TRUE(std::find(written.begin(), written.end(), slot) != written.end()) << where;
    const std::string quick = testkit::read_file(s.loc.port_usrdir / "quick.sav");
    EXPECT_TRUE(quick == "one" || quick == "two") << where;
    for (const auto& backup : list_backups(s.loc)) {
      const Tree saved = tree_of(s.loc.backups_dir / backup.id / "savedata" / kSlotA);
      EXPECT_TRUE(saved == old_slot || std::find(written.begin(), written.end(), saved) != written.end())
          << where << ": " << backup.id;
    }
    for (const fs::path& dir : {s.loc.backups_dir, s.loc.port_savedata, s.loc.port_usrdir})
      EXPECT_EQ(hidden_in(dir), std::vector<std::string>{}) << where << ": " << dir;
  }
}

TEST(SaveArchives, ImportFailuresClearTheStaging) {
  Saves s;
  s.archive({member("ZQPL36052_PROFILE/F", "a"), member("quick.sav", "q")});
  // The port's USRDIR cannot be made: the slot is written, the checkpoint fails.
  write_file(s.tmp / "port/USRDIR", "a file where the folder should be");
  auto r = import_zip(s.loc, s.zip, kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (s.tmp / "port/USRDIR").string() + ": Not a directory");
  EXPECT_EQ(testkit::read_file(s.loc.port_savedata / kSlotA / "F"), "a");
  EXPECT_EQ(tree_of(s.loc.backups_dir), Tree{});

  // A staging folder that cannot be made.
  fs::remove_all(s.tmp / "port");
  fs::remove_all(s.loc.backups_dir);
  write_file(s.loc.backups_dir, "a file where the folder should be");
  r = import_zip(s.loc, s.zip, kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (s.loc.backups_dir / ".import-20231114-221320").string() + ": Not a directory");
  EXPECT_EQ(r.error().kind(), tol::ErrorKind::NotAFolder);
  EXPECT_FALSE(fs::exists(s.tmp / "port"));
}
