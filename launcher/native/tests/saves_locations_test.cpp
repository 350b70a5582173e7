#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>

#include <fmt/format.h>

#include "core/settings.h"
#include "saves/backups.h"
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
  std::string out;
  for (const auto& s : slots)
    out += fmt::format("{}|{}|{}|{}|{}|{};", s.name, s.kind, s.title, s.subtitle, s.detail, s.bytes);
  return out;
}

}  // namespace

TEST(SaveLocations, FromSettings) {
  TempDir home;
  testkit::ScopedEnv data("TOL_LAUNCHER_DATA", "/data");
  struct Case {
    std::string play_dir, extra_env;
    std::optional<std::string> home;
    std::string savedata, usrdir, rpcs3;
  };
  const std::vector<Case> cases = {
      {"  /Volumes/Games/play \t", "", "/home/p", "/Volumes/Games/play/gamedata/dev_hdd0/home/00000001/savedata",
       "/Volumes/Games/play/dev_hdd0/game/ZQPL36052/USRDIR", "/home/p/.config/rpcs3/dev_hdd0"},
      {"   ", "", "/home/p", "/data/gamedata/dev_hdd0/home/00000001/savedata", "/data/dev_hdd0/game/ZQPL36052/USRDIR",
       "/home/p/.config/rpcs3/dev_hdd0"},
      {"/p", "PS3_HDD0_ROOT=/tmp/h", "/home/p", "/p/gamedata/dev_hdd0/home/00000001/savedata",
       "/tmp/h/game/ZQPL36052/USRDIR", "/home/p/.config/rpcs3/dev_hdd0"},
      {"/p", "export PS3_GAMEDATA_ROOT=\"/g\"\nPS3_HDD0_ROOT=/h1\nPS3_HDD0_ROOT=/h2", std::nullopt,
       "/g/dev_hdd0/home/00000001/savedata", "/h2/game/ZQPL36052/USRDIR", "./.config/rpcs3/dev_hdd0"},
      // An empty value means unset, also after an earlier value.
      {"/p", "PS3_GAMEDATA_ROOT=/g\nPS3_GAMEDATA_ROOT=\nPS3_HDD0_ROOT=", "/home/p",
       "/p/gamedata/dev_hdd0/home/00000001/savedata", "/p/dev_hdd0/game/ZQPL36052/USRDIR", "/home/p/.config/rpcs3/dev_hdd0"},
  };
  for (const auto& c : cases) {
    testkit::ScopedEnv h("HOME", c.home);
    tol::Settings s;
    s.playDir = c.play_dir;
    s.extraEnv = c.extra_env;
    auto loc = tol::save_locations(s);
    EXPECT_EQ(loc.port_savedata, c.savedata) << c.play_dir;
    EXPECT_EQ(loc.port_usrdir, c.usrdir) << c.play_dir;
    EXPECT_EQ(loc.rpcs3_hdd0, c.rpcs3) << c.play_dir;
    EXPECT_EQ(loc.backups_dir, "/data/save-backups") << c.play_dir;
  }
}

TEST(SaveLocations, SideFolders) {
  auto loc = locations_in("/r");
  EXPECT_EQ(loc.savedata(Side::Port, "anything"), fs::path("/r/port/savedata"));
  EXPECT_EQ(loc.savedata(Side::Rpcs3, "00000001"), fs::path("/r/rpcs3/home/00000001/savedata"));
  EXPECT_EQ(loc.usrdir(Side::Port), fs::path("/r/port/USRDIR"));
  EXPECT_EQ(loc.usrdir(Side::Rpcs3), fs::path("/r/rpcs3/game/ZQPL36052/USRDIR"));
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"0000001", "\"0000001\": not an RPCS3 user folder"},
      {"000000012", "\"000000012\": not an RPCS3 user folder"},
      {"0000000a", "\"0000000a\": not an RPCS3 user folder"},
      {"../../..", "\"../../..\": not an RPCS3 user folder"},
      {"a\"b\n", "\"a\\\"b\\n\": not an RPCS3 user folder"},
      {"", "\"\": not an RPCS3 user folder"},
  };
  for (const auto& [user, text] : refused) EXPECT_EQ(loc.savedata(Side::Rpcs3, user), std::unexpected(text)) << user;
}

TEST(SaveNames, Rules) {
  struct Case { bool (*rule)(std::string_view); std::string name; bool ok; };
  const std::vector<Case> cases = {
      {valid_slot, "ZQPL36052_PROFILE", true},
      {valid_slot, "ZQPL36052-1", true},
      {valid_slot, "ZQPL36052", false},
      {valid_slot, "ZQPL36052_" + std::string(54, 'A'), true},
      {valid_slot, "ZQPL36052_" + std::string(55, 'A'), false},
      {valid_slot, "ZQPL36052_PR\xC3\x96" "FILE", false},
      {valid_slot, "ZQPL36052_A.B", false},
      {valid_slot, "XQPL36052_PROFILE", false},
      {valid_id, "20240102-030405", true},
      {valid_id, std::string(128, 'a'), true},
      {valid_id, std::string(129, 'a'), false},
      {valid_id, "", false},
      {valid_id, ".partial", false},
      {valid_id, "a/b", false},
      {safe_component, "DATA.BIN", true},
      {safe_component, std::string(255, 'x'), true},
      {safe_component, std::string(256, 'x'), false},
      {safe_component, "..", false},
      {safe_component, ".", false},
      {safe_component, "", false},
      {safe_component, "a/b", false},
      {safe_component, "a\\b", false},
      {safe_component, "a:b", false},
      {safe_component, std::string("a\0b", 3), false},
      {valid_user, "00000001", true},
      {valid_user, "0000001", false},
      {valid_user, "0000000x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule(c.name), c.ok) << c.name;
}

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
  auto slot = read_slot(t / "ZQPL36052_A", true);
  tol::Json want = {{"name", "ZQPL36052_A"},  {"kind", "profile"},
                    {"title", "Kestrune"},    {"subtitle", "Chapter 2"},
                    {"detail", "Lv 5"},       {"modified", 1700000500},
                    {"bytes", 137},           {"path", tol::s(t / "ZQPL36052_A")},
                    {"icon", "data:image/png;base64,cG5nIQ=="}, {"hash", hex16(slot_hash(t / "ZQPL36052_A"))}};
  EXPECT_EQ(tol::dump(tol::Json(slot)), tol::dump(want));
  EXPECT_EQ(read_slot(t / "ZQPL36052_A", false).icon, std::nullopt);
  EXPECT_EQ(tol::dump(tol::Json(read_slot(t / "missing", false))),
            R"({"name":"missing","kind":"profile","title":"","subtitle":"","detail":"","modified":0,"bytes":0,"path":")" +
                tol::s(t / "missing") + R"(","icon":null,"hash":"0000000000000000"})");
}

TEST(SaveCatalogue, IconSizeLimit) {
  TempDir t;
  for (auto [size, shown] : {std::pair{2097151, true}, {2097152, false}}) {
    write_file(t / "S/ICON0.PNG", std::string(size, 'p'));
    EXPECT_EQ(read_slot(t / "S", true).icon.has_value(), shown) << size;
  }
}

TEST(SaveHash, FoldOverFilesSortedByJoinedBytes) {
  TempDir t;
  // "a-b" sorts before "a/b" by bytes ("-" < "/"), the other way round by path components.
  plant(t.path, {{"a-b", "1"}, {"a/b", "2"}, {"a\xFF", "3"}, {"PARAM.SFO", "x"}, {".hidden/x", "y"}, {"sub/PARAM.SFO", "z"}});
  EXPECT_EQ(hex16(slot_hash(t.path)), "962f0ee82515fc4b");

  auto names = walk(t.path);
  sort_walk(names);
  std::vector<std::string> rel;
  for (auto& [name, path] : names) rel.push_back(name);
  EXPECT_EQ(rel, (std::vector<std::string>{".hidden/x", "PARAM.SFO", "a-b", "a/b", "a\xEF\xBF\xBD", "sub/PARAM.SFO"}));
}

TEST(SaveHash, MetadataAndHiddenFilesDoNotCount) {
  TempDir t;
  plant(t.path, {{"A/DATA", "d"}, {"A/sub/X", "x"}, {"A/PARAM.SFO", "one"}, {"A/PARAM.PFD", "DATA\n"},
                 {"B/DATA", "d"}, {"B/sub/X", "x"}, {"B/PARAM.SFO", "two"}, {"B/.junk", "j"}, {"B/.dir/f", "f"},
                 {"C/DATA", "d"}, {"C/sub/Y", "x"},
                 {"D/PARAM.SFO", "only metadata"}});
  EXPECT_EQ(slot_hash(t / "A"), slot_hash(t / "B"));
  EXPECT_NE(slot_hash(t / "A"), slot_hash(t / "C"));
  auto d = read_slot(t / "D", false);
  EXPECT_EQ(d.hash, "0000000000000000");
  EXPECT_EQ(d.bytes, 13u);
}

TEST(SaveHash, SideDigestAndCheckpoint) {
  TempDir t;
  plant(t.path, {{"port/savedata/ZQPL36052_A/DATA.BIN", "d"}, {"port/USRDIR/quick.sav", "q"}});
  auto loc = locations_in(t.path);
  EXPECT_EQ(side_digest(loc, Side::Port, "", {"ZQPL36052_A", "quick.sav"}), "e9c2f3014fad67b4");
  EXPECT_EQ(side_digest(loc, Side::Port, "", {"quick.sav", "ZQPL36052_A"}), "f1263478ded9ca14");
  EXPECT_EQ(side_digest(loc, Side::Port, "", {}), "0000000000000000");
  auto slots = list_slots(loc, Side::Port, "", false);
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[1].hash, "af63ec4c860207bc");
  EXPECT_EQ(hex16(fnv1a("")), "cbf29ce484222325");
}

TEST(SaveCatalogue, Rpcs3UsersAndExists) {
  TempDir t;
  auto loc = locations_in(t.path);
  EXPECT_TRUE(rpcs3_users(loc).empty());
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
  for (const auto& c : cases) EXPECT_EQ(exists(loc, c.side, c.user, c.slot), c.want) << c.user << "/" << c.slot;
}

TEST(LastSave, NewestPortSlotCheckpointWinsTies) {
  TempDir data;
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
  set_mtime(savedata / "ZQPL36052_A/PARAM.SFO", 1000);
  EXPECT_EQ(tol::last_save(s)->name, "quick.sav");
  fs::remove(quick);
  EXPECT_EQ(tol::last_save(s)->name, "ZQPL36052_B");
}

TEST(SaveSide, Texts) {
  EXPECT_EQ(side_text(Side::Port), "port");
  EXPECT_EQ(tol::Json(Side::Rpcs3), "rpcs3");
  EXPECT_EQ(side_from_text("rpcs3"), Side::Rpcs3);
  EXPECT_EQ(side_from_text("Port"), std::nullopt);
  EXPECT_EQ(stamp(0), "19700101-000000");
}

// A remembered hash is used only while the file is unchanged: rewriting it with the same
// size and putting its modification time back still gives the new contents' hash. The
// calls' clock runs a minute ahead, so the file counts as settled and is remembered.
TEST(SavesHash, RememberedOnlyWhileTheFileIsUnchanged) {
  testkit::TempDir tmp;
  const fs::path file = tmp / "DATA.BIN";
  testkit::write_file(file, "first contents");
  const auto old_time = fs::last_write_time(file) - std::chrono::hours(1);
  fs::last_write_time(file, old_time);
  const auto later = [] { return std::chrono::system_clock::now() + std::chrono::minutes(1); };
  EXPECT_EQ(saves::fnv1a_file(file, later()), saves::fnv1a("first contents"));
  EXPECT_EQ(saves::fnv1a_file(file, later()), saves::fnv1a("first contents"));
  testkit::write_file(file, "other contents");
  fs::last_write_time(file, old_time);
  EXPECT_EQ(saves::fnv1a_file(file, later()), saves::fnv1a("other contents"));
}

// A slot big enough to be hashed on several threads folds its files in name order all the
// same, and the listing's hash is the slot hash.
TEST(SaveHash, ManyFilesHashedTogetherFoldInNameOrder) {
  TempDir tmp;
  fs::path slot = tmp / "ZQPL36052_BIG";
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 40; ++i) {
    std::string rel = (i % 3 ? "sub/" : "") + fmt::format("F{:02}", i);
    std::string content(static_cast<std::size_t>(100'000 + i), static_cast<char>('a' + i % 26));
    write_file(slot / rel, content);
    files.emplace_back(rel, content);
  }
  write_file(slot / "PARAM.SFO", kPortSfo);
  std::sort(files.begin(), files.end());
  std::uint64_t want = 0;
  for (const auto& [rel, content] : files) want = fnv1a(content) ^ std::rotl(want, 7) ^ fnv1a(rel);
  EXPECT_EQ(slot_hash(slot), want);
  EXPECT_EQ(read_slot(slot, false).hash, hex16(want));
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
      if (checkpoint && h.what == "oversized") continue;  // a checkpoint has no size limit
      h.make(checkpoint ? t / "port/USRDIR/quick.sav" : t / "port/savedata/ZQPL36052_A/PARAM.SFO");
      const std::string where = std::string(name) + " as " + h.what;
      const auto slots = list_slots(loc, Side::Port, "", true);
      ASSERT_EQ(slots.size(), 1u) << where << ": " << summary(slots);
      EXPECT_EQ(slots[0].title, "") << where;
      auto backup = backup_before_play(loc, 3, 1700000000);
      ASSERT_TRUE(backup && *backup) << where;
      if (h.what == "oversized") continue;  // a file of the slot itself: backed up whole
      for (const auto& entry : fs::recursive_directory_iterator(loc.backups_dir))
        if (entry.is_regular_file())
          EXPECT_EQ(testkit::read_file(entry.path()).find("Kestrune"), std::string::npos) << where << entry.path();
    }
  }
}
