/*
 * Tests how save slots are found and described: `list_slots` and `list_slot_names` over the port
 * and RPCS3 sides, `read_slot` and its JSON form, the icon size limit, `rpcs3_users`, `exists`,
 * `tol::last_save`, and how hostile or unreadable metadata is passed over. Each case plants a tree
 * in a fresh temporary folder and reads it back through `locations_in`. `summary` flattens a
 * listing into one string so a whole listing is compared at once. Icons are checked by reading
 * their addresses back from the picture shelf.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>

#include <fmt/format.h>

#include "core/pictures.h"
#include "core/settings.h"
#include "saves/backups.h"
#include "saves/catalogue.h"
#include "saves/digest.h"
#include "saves/locations.h"
#include "saves_fixtures.h"

using namespace saves;
using namespace savetest;
using testkit::TempDir;
using testkit::write_file;
namespace fs = std::filesystem;

namespace {

// A PARAM.SFO whose DETAIL is the number 7 (format 0x0404).
const std::string kSfoNumber = hex("0050534601010000240000002c0000000100000000000404040000000400000000000000"
                                   "44455441494c000007000000");

// One line per slot: name, kind, title, subtitle, detail, bytes.
std::string summary(const std::vector<Slot>& slots) {
  // Each slot ends with ';', so an empty listing gives "" and fields left empty show as adjacent
  // bars.
  std::string out;
  for (const auto& s : slots)
    out += fmt::format("{}|{}|{}|{}|{}|{};", s.name, s.kind, s.title, s.subtitle, s.detail, s.bytes);
  return out;
}

}  // namespace

// In the first case, upper-case B sorts before lower-case b in byte order. B's 134 bytes are its
// 132-byte PARAM.SFO plus "xy" from a nested folder, and the checkpoint comes last.
TEST(SaveCatalogue, SlotTreesOfBothSides) {
  struct Case {
    std::string what;
    Tree tree;
    Side side;
    std::string user;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"port profiles in byte order, then the checkpoint",
       {{"port/savedata/ZQPL36052_b/DATA.BIN", "12345"},
        {"port/savedata/ZQPL36052_B/PARAM.SFO", kPortSfo},
        {"port/savedata/ZQPL36052_B/sub/deep/X", "xy"},
        {"port/USRDIR/quick.sav", "qqq"}},
       Side::Port, "",
       "ZQPL36052_B|profile|Kestrune|Chapter 2|Lv 5|134;ZQPL36052_b|profile||||5;quick.sav|checkpoint||||3;"},
      {"names that are not slots, hidden siblings, files and links",
       {{"port/savedata/ZQPL36052/", ""},
        {"port/savedata/ZQPL36052_" + std::string(56, 'A') + "/", ""},
        {"port/savedata/ZQPL36052_PR\xC3\x96" "FILE/", ""},
        {"port/savedata/.ZQPL36052_A.incoming/", ""},
        {"port/savedata/.ZQPL36052_A.previous/", ""},
        {"port/savedata/ZQPL36052_FILE", "not a folder"},
        {"elsewhere/DATA", "1"},
        {"port/savedata/ZQPL36052_X -> ../../elsewhere", ""},
        {"port/savedata/ZQPL36052_DANGLING -> ../../nowhere", ""}},
       // .ZQPL36052_A.previous with nothing under its name: a slot a stopped replace set aside
       Side::Port, "", "ZQPL36052_A|profile||||0;ZQPL36052_X|profile||||1;"},
      {"a link inside a slot is not counted",
       {{"port/savedata/ZQPL36052_A/DATA", "1"}, {"port/savedata/ZQPL36052_A/LINK -> DATA", ""}},
       Side::Port, "", "ZQPL36052_A|profile||||1;"},
      {"one RPCS3 user of several; the checkpoint is shared",
       {{"rpcs3/home/00000001/savedata/ZQPL36052_ONE/D", "1"},
        {"rpcs3/home/00000002/savedata/ZQPL36052_TWO/D", "22"},
        {"rpcs3/game/ZQPL36052/USRDIR/quick.sav", "q"}},
       Side::Rpcs3, "00000002", "ZQPL36052_TWO|profile||||2;quick.sav|checkpoint||||1;"},
      {"a user that is not 8 digits shows only the checkpoint",
       {{"rpcs3/home/0000001/savedata/ZQPL36052_ONE/D", "1"}, {"rpcs3/game/ZQPL36052/USRDIR/quick.sav", "q"}},
       Side::Rpcs3, "0000001", "quick.sav|checkpoint||||1;"},
      {"unreadable: a file where the savedata folder should be, a folder for quick.sav",
       {{"port/savedata", "file"}, {"port/USRDIR/quick.sav/", ""}}, Side::Port, "", ""},
      {"unreadable metadata: a folder PARAM.SFO, a damaged one, a number DETAIL",
       {{"port/savedata/ZQPL36052_A/PARAM.SFO/x", "1"},
        {"port/savedata/ZQPL36052_B/PARAM.SFO", std::string("\0PSF broken", 11)},
        {"port/savedata/ZQPL36052_C/PARAM.SFO", kSfoNumber}},
       Side::Port, "", "ZQPL36052_A|profile||||1;ZQPL36052_B|profile||||11;ZQPL36052_C|profile|||7|48;"},
      {"nothing there", {}, Side::Rpcs3, "00000001", ""},
  };
  for (const auto& c : cases) {
    TempDir t;
    plant(t.path, c.tree);
    const auto slots = list_slots(locations_in(t.path), c.side, c.user, false);
    EXPECT_EQ(summary(slots), c.want) << c.what;
    // The names alone (what an export packs) come in the listing's order.
    std::vector<std::string> names;
    for (const auto& slot : slots) names.push_back(slot.name);
    EXPECT_EQ(list_slot_names(locations_in(t.path), c.side, c.user), names) << c.what;
  }
}

TEST(SaveCatalogue, SlotRecordAndJson) {
  TempDir t;
  plant(t.path, {{"ZQPL36052_A/DATA.BIN", "d"}, {"ZQPL36052_A/PARAM.SFO", kPortSfo}, {"ZQPL36052_A/ICON0.PNG", "png!"}});
  set_mtime(t / "ZQPL36052_A/DATA.BIN", 1700000000);
  set_mtime(t / "ZQPL36052_A/PARAM.SFO", 1700000500);
  set_mtime(t / "ZQPL36052_A/ICON0.PNG", 1600000000);
  // `modified` is the newest mtime among the slot's files, here PARAM.SFO's 1700000500. The 137
  // bytes are 1 (DATA.BIN) + 132 (PARAM.SFO) + 4 (ICON0.PNG).
  auto slot = read_slot(t / "ZQPL36052_A", true);
  tol::Json want = {{"name", "ZQPL36052_A"},  {"kind", "profile"},
                    {"title", "Kestrune"},    {"subtitle", "Chapter 2"},
                    {"detail", "Lv 5"},       {"modified", 1700000500},
                    {"bytes", 137},           {"path", tol::s(t / "ZQPL36052_A")},
                    {"icon", slot.icon.value_or("none")}, {"hash", hex16(slot_hash(t / "ZQPL36052_A"))}};
  EXPECT_EQ(tol::dump(tol::Json(slot)), tol::dump(want));
  EXPECT_EQ(tol::picture_shelf().read(slot.icon.value_or("")).value_or("refused"), "png!");
  EXPECT_EQ(read_slot(t / "ZQPL36052_A", false).icon, std::nullopt);
  // A missing slot still gives a record, with zero sizes and times, empty texts and a null icon.
  EXPECT_EQ(tol::dump(tol::Json(read_slot(t / "missing", false))),
            R"({"name":"missing","kind":"profile","title":"","subtitle":"","detail":"","modified":0,"bytes":0,"path":")" +
                tol::s(t / "missing") + R"(","icon":null,"hash":"0000000000000000"})");
}

TEST(SaveCatalogue, IconSizeLimit) {
  TempDir t;
  // A 2097151-byte icon is shown and one of 2097152 bytes (2 MiB) is not, so the limit excludes
  // exactly 2 MiB.
  for (auto [size, shown] : {std::pair{2097151, true}, {2097152, false}}) {
    write_file(t / "S/ICON0.PNG", std::string(size, 'p'));
    EXPECT_EQ(read_slot(t / "S", true).icon.has_value(), shown) << size;
  }
}

TEST(SaveCatalogue, Rpcs3UsersAndExists) {
  TempDir t;
  auto loc = locations_in(t.path);
  EXPECT_TRUE(rpcs3_users(loc).empty());
  // A file named as an 8-digit user counts as a user. Names of 7 or 9 digits, or of letters, do
  // not, and users are returned sorted.
  plant(t.path, {{"rpcs3/home/00000002", "a file counts"}, {"rpcs3/home/00000001/savedata/ZQPL36052_A/D", "1"},
                 {"rpcs3/home/0000001/", ""}, {"rpcs3/home/000000011/", ""}, {"rpcs3/home/abcdefgh/", ""},
                 {"port/savedata/ZQPL36052_F", "file"}, {"port/USRDIR/quick.sav -> real.sav", ""},
                 {"port/USRDIR/real.sav", "q"}});
  EXPECT_EQ(rpcs3_users(loc), (std::vector<std::string>{"00000001", "00000002"}));
  struct Case { Side side; std::string user, slot; bool want; };
  const std::vector<Case> cases = {
      {Side::Rpcs3, "00000001", "ZQPL36052_A", true},  {Side::Rpcs3, "00000002", "ZQPL36052_A", false},
      {Side::Rpcs3, "0000001", "ZQPL36052_A", false},  {Side::Port, "", "ZQPL36052_F", false},
      {Side::Port, "", "quick.sav", true},             {Side::Rpcs3, "", "quick.sav", false},
  };
  // A slot name that is a plain file does not exist, while `quick.sav` found through a link does.
  // An RPCS3 lookup with an empty user finds no checkpoint.
  for (const auto& c : cases) EXPECT_EQ(exists(loc, c.side, c.user, c.slot), c.want) << c.user << "/" << c.slot;
}

TEST(LastSave, NewestPortSlotCheckpointWinsTies) {
  TempDir data;
  // Paths come from TOL_LAUNCHER_DATA: port profiles under
  // `gamedata/dev_hdd0/home/00000001/savedata`, and the checkpoint under `dev_hdd0/game`.
  testkit::ScopedEnv env("TOL_LAUNCHER_DATA", data.path.string());
  tol::Settings s;
  EXPECT_EQ(tol::last_save(s), std::nullopt);
  fs::path savedata = data / "gamedata/dev_hdd0/home/00000001/savedata";
  fs::path quick = data / "dev_hdd0/game/ZQPL36052/USRDIR/quick.sav";
  write_file(savedata / "ZQPL36052_A/PARAM.SFO", kPortSfo);
  write_file(savedata / "ZQPL36052_B/D", "b");
  write_file(quick, "q");
  set_mtime(savedata / "ZQPL36052_A/PARAM.SFO", 2000);
  set_mtime(savedata / "ZQPL36052_B/D", 1000);
  set_mtime(quick, 1000);
  EXPECT_EQ(tol::dump(tol::Json(*tol::last_save(s))),
            R"({"name":"ZQPL36052_A","title":"Kestrune","subtitle":"Chapter 2","modified":2000,"folder":")" +
                tol::s(savedata / "ZQPL36052_A") + "\"}");
  // Slot A drops to 1000, tying with B and the checkpoint, and the checkpoint wins the tie. Once
  // it is removed, B is newest.
  set_mtime(savedata / "ZQPL36052_A/PARAM.SFO", 1000);
  EXPECT_EQ(tol::last_save(s)->name, "quick.sav");
  fs::remove(quick);
  EXPECT_EQ(tol::last_save(s)->name, "ZQPL36052_B");
}

// The saves overview and the backup before play read every slot's PARAM.SFO and the
// checkpoint: what is not a file of the slot is passed over at once, never read.
TEST(SaveCatalogue, HostileMetadataIsPassedOver) {
  TempDir probe;
  for (const auto& h : hostile_files(probe / "outside", kPortSfo)) {
    for (const char* name : {"PARAM.SFO", "quick.sav"}) {
      TempDir t;
      auto loc = locations_in(t.path);
      plant(t.path, {{"port/savedata/ZQPL36052_A/DATA", "d"}, {"port/USRDIR/", ""}});
      const bool checkpoint = std::string_view(name) == "quick.sav";
      // Oversized is skipped for the checkpoint, as its comment says.
      if (checkpoint && h.what == "oversized") continue;  // a checkpoint has no size limit
      h.make(checkpoint ? t / "port/USRDIR/quick.sav" : t / "port/savedata/ZQPL36052_A/PARAM.SFO");
      const std::string where = std::string(name) + " as " + h.what;
      const auto slots = list_slots(loc, Side::Port, "", true);
      ASSERT_EQ(slots.size(), 1u) << where << ": " << summary(slots);
      EXPECT_EQ(slots[0].title, "") << where;
      auto backup = backup_before_play(loc, 3, 1700000000);
      ASSERT_TRUE(backup && *backup) << where;
      if (h.what == "oversized") continue;  // a file of the slot itself: backed up whole
      // No backed-up file may hold "Kestrune", the title inside the planted data, so nothing
      // reached through a hostile file was copied.
      for (const auto& entry : fs::recursive_directory_iterator(loc.backups_dir))
        if (entry.is_regular_file())
          EXPECT_EQ(testkit::read_file(entry.path()).find("Kestrune"), std::string::npos) << where << entry.path();
    }
  }
}

// The saves listing names every slot's picture on the launcher's shelf, which the window
// asks for its bytes.
TEST(SaveCatalogue, TheListingGivesAddressesTheLaunchersShelfServes) {
  TempDir t;
  auto loc = locations_in(t.path);
  plant(t.path, {{"port/savedata/ZQPL36052_A/ICON0.PNG", "png A"}, {"port/savedata/ZQPL36052_B/DATA", "no picture"},
                 {"port/savedata/.ZQPL36052_C.previous/ICON0.PNG", "png C, set aside"}});
  const auto slots = list_slots(loc, Side::Port, "", true);
  ASSERT_EQ(slots.size(), 3u);
  std::vector<std::string> served;
  // The set-aside `.previous` slot is listed and its icon served. A listing made without icons
  // gives no address.
  for (const auto& slot : slots) served.push_back(slot.icon ? tol::picture_shelf().read(*slot.icon).value_or("refused") : "none");
  EXPECT_EQ(served, (std::vector<std::string>{"png A", "none", "png C, set aside"}));
  EXPECT_EQ(list_slots(loc, Side::Port, "", false)[0].icon, std::nullopt);
}
