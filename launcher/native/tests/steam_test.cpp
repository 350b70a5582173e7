#include "desktop/steam.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/command_table.h"
#include "core/commands.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/process.h"
#include "desktop/play_shortcut.h"
#include "core/settings.h"
#include "core/settings_testing.h"
#include "desktop/steam_art.h"
#include "disc_fixture.h"
#include "standin_port.h"
#include "platform/desktop.h"
#include "testkit.h"

using namespace tol;
namespace fs = std::filesystem;
using steam::User;
using vdf::Entry;
using vdf::List;
using vdf::Value;

namespace {

Value str(std::string s) { return Value{vdf::Str{std::move(s)}}; }
Value num(std::int32_t n) { return Value{n}; }
Value list(std::vector<Entry> e, std::uint8_t end = vdf::kEnd) { return Value{List{std::move(e), end}}; }

std::string encode(const List& top) {
  Bytes out;
  vdf::write_list(out, top);
  return std::string(as_chars(out));
}
List parse(const std::string& bytes) {
  auto l = vdf::parse(as_bytes(bytes));
  EXPECT_TRUE(l) << l.error();
  return l.value_or(List{});
}
const List& shortcuts(const List& top) { return std::get<List>(top.find("shortcuts")->value.v); }
std::vector<std::string> keys(const List& l) {
  std::vector<std::string> out;
  for (const auto& e : l.entries) out.push_back(e.key);
  return out;
}

const steam::Target kTarget = steam::Target::of("/data/steam/Play Tolvarinde.app/Contents/MacOS/play");

// Someone else's game with fields the launcher does not know (kept as they are).
Value other_game(const std::string& name) {
  return list({{"appid", num(12345)},
               {"AppName", str(name)},
               {"Exe", str("\"/games/" + name + "\"")},
               {"LastPlayTime", Value{vdf::Raw{0x07, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)}}},
               {"Note", Value{vdf::WStr{std::string("h\0i\0", 4)}}},
               {"tags", list({{"0", str("fav")}}, vdf::kEndAlt)}});
}
// An entry of ours as an earlier add left it, edited by the user since.
Value our_game(std::string exe, std::int32_t appid) {
  return list({{"AppID", num(appid)},
               {"AppName", str("old")},
               {"Exe", str(std::move(exe))},
               {"StartDir", str("\"/old\"")},
               {"LaunchOptions", str("-windowed")},
               {"IsHidden", num(1)}});
}

struct Account {
  testkit::TempDir tmp;
  User user{"45", tmp / "config"};
  fs::path vdf = user.config / "shortcuts.vdf";
  fs::path backup = user.config / "shortcuts.vdf.tolvarinde-backup";
  Account() { fs::create_directories(user.config); }
  void write(const List& top) { testkit::write_file(vdf, encode(top)); }
  List file() { return parse(testkit::read_file(vdf)); }
};

TEST(SteamTarget, QuotesAndAppid) {
  auto t = steam::Target::of("/a b/P.app/Contents/MacOS/play");
  EXPECT_EQ(t.exe, "\"/a b/P.app/Contents/MacOS/play\"");
  EXPECT_EQ(t.start_dir, "\"/a b/P.app/Contents/MacOS\"");
  EXPECT_EQ(steam::Target::of("play").start_dir, "\"/\"");
  // CRC-32 of "\"x\"" followed by the title, with bit 31 set.
  EXPECT_EQ(steam::Target::of("x").appid(), 0xd6659f54u);
  EXPECT_EQ(steam::art_names(2147483649u),
            (std::array<std::string, 4>{"2147483649p.png", "2147483649.png", "2147483649_hero.png", "2147483649_icon.png"}));
}

TEST(SteamUsers, DigitFoldersWithConfigInTextOrder) {
  testkit::TempDir tmp;
  EXPECT_TRUE(steam::users(tmp.path).empty());
  for (const char* d : {"0/config", "anonymous/config", "123", "45/config", "123/config", "7x/config"})
    fs::create_directories(tmp / "userdata" / d);
  testkit::write_file(tmp / "userdata/9/config", "a file");
  EXPECT_EQ(steam::users(tmp.path), (std::vector<User>{{"123", tmp / "userdata/123/config"}, {"45", tmp / "userdata/45/config"}}));
}

// Where Linux players' Steam keeps its folder: the native client's two places (one mostly a
// link to the other, counted once) and the Flatpak's two, whose accounts are marked as in
// a sandbox. Every folder holding accounts gives its accounts.
TEST(SteamAccounts, EveryPlaceOnceTheFlatpaksMarked) {
  const std::string native = ".local/share/Steam", dot = ".steam/steam", flat = ".var/app/com.valvesoftware.Steam/.local/share/Steam",
                    flat_data = ".var/app/com.valvesoftware.Steam/data/Steam";
  struct Layout {
    const char* name;
    std::vector<std::string> accounts;  // "<place>/userdata/<id>"
    std::vector<std::pair<std::string, std::string>> links;  // place -> where it leads
    std::vector<std::pair<std::string, bool>> want;  // "<place>/userdata/<id>", sandboxed
  };
  const std::vector<Layout> layouts = {
      {"nothing", {}, {}, {}},
      {"native only", {native + "/userdata/45"}, {}, {{native + "/userdata/45", false}}},
      {"~/.steam/steam a folder of its own", {dot + "/userdata/45"}, {}, {{dot + "/userdata/45", false}}},
      {"~/.steam/steam a link to the native folder", {native + "/userdata/45"}, {{dot, native}}, {{dot + "/userdata/45", false}}},
      {"flatpak only", {flat + "/userdata/7"}, {}, {{flat + "/userdata/7", true}}},
      {"flatpak's data folder", {flat_data + "/userdata/7"}, {}, {{flat_data + "/userdata/7", true}}},
      {"flatpak's link to its own folder", {flat + "/userdata/7"}, {{flat_data, flat}}, {{flat + "/userdata/7", true}}},
      {"both, the same account in each",
       {native + "/userdata/45", flat + "/userdata/45", flat + "/userdata/7"},
       {},
       {{native + "/userdata/45", false}, {flat + "/userdata/45", true}, {flat + "/userdata/7", true}}},
      {"an empty native folder beside a signed-in flatpak", {flat + "/userdata/7"}, {}, {{flat + "/userdata/7", true}}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    testkit::TempDir home;
    fs::create_directories(home / native);
    for (const auto& a : layout.accounts) fs::create_directories(home / a / "config");
    for (const auto& [place, to] : layout.links) {
      fs::create_directories((home / place).parent_path());
      fs::create_directory_symlink(home / to, home / place);
    }
    std::vector<User> want;
    for (const auto& [a, sandboxed] : layout.want)
      want.push_back({fs::path(a).filename().string(), home / a / "config", sandboxed});
    EXPECT_EQ(steam::accounts(home.path), want);
  }
}

TEST(SteamAdd, NewFileHoldsOnlyOurEntry) {
  Account a;
  ASSERT_TRUE(steam::add(a.user, kTarget, nullptr));
  auto bytes = testkit::read_file(a.vdf);
  EXPECT_TRUE(bytes.ends_with("\x08\x08\x08\x08"));
  EXPECT_FALSE(fs::exists(a.backup));
  EXPECT_EQ(testkit::names_in(a.user.config), std::vector<std::string>{"shortcuts.vdf"});  // no temporary file left
  auto top = parse(bytes);
  ASSERT_EQ(keys(top), std::vector<std::string>{"shortcuts"});
  ASSERT_EQ(keys(shortcuts(top)), std::vector<std::string>{"0"});
  const auto& e = std::get<List>(shortcuts(top).entries[0].value.v);
  EXPECT_EQ(keys(e), (std::vector<std::string>{"appid", "AppName", "Exe", "StartDir", "icon", "ShortcutPath",
                                               "LaunchOptions", "IsHidden", "AllowDesktopConfig", "AllowOverlay",
                                               "OpenVR", "Devkit", "DevkitGameID", "DevkitOverrideAppID",
                                               "LastPlayTime", "FlatpakAppID", "tags"}));
  EXPECT_EQ(e.find("appid")->value, num(static_cast<std::int32_t>(kTarget.appid())));
  EXPECT_EQ(e.get_str("Exe"), kTarget.exe);
  EXPECT_EQ(e.get_str("icon"), "");
  EXPECT_TRUE(steam::user_has(a.user, kTarget));

  // Adding again changes nothing, so nothing is written.
  auto before = fs::last_write_time(a.vdf);
  ASSERT_TRUE(steam::add(a.user, kTarget, nullptr));
  EXPECT_EQ(testkit::read_file(a.vdf), bytes);
  EXPECT_EQ(fs::last_write_time(a.vdf), before);
  EXPECT_FALSE(fs::exists(a.backup));
}

TEST(SteamAdd, KeepsOtherGamesAndMergesOurs) {
  const auto appid = static_cast<std::int32_t>(kTarget.appid());
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<std::string> want_keys;
    std::size_t ours_at;
  } cases[] = {
      {"new after 0, 1, 7", {{"0", other_game("a")}, {"1", other_game("b")}, {"7", other_game("c")}}, {"0", "1", "7", "8"}, 3},
      {"new after 0, x", {{"0", other_game("a")}, {"x", other_game("b")}}, {"0", "x", "2"}, 2},
      {"two of ours: 1 kept, 3 dropped, renumbered",
       {{"0", other_game("a")}, {"1", our_game("\"/moved\"", appid)}, {"2", other_game("b")}, {"3", our_game(kTarget.exe, 5)}},
       {"0", "1", "2"}, 1},
      {"one of ours keyed 5: not renumbered", {{"0", other_game("a")}, {"5", our_game(kTarget.exe, 5)}}, {"0", "5"}, 1},
  };
  for (const auto& c : cases) {
    Account a;
    List top{{{"other", str("kept")}, {"Shortcuts", list(c.entries)}}, vdf::kEnd};
    a.write(top);
    const std::string original = testkit::read_file(a.vdf);
    ASSERT_TRUE(steam::add(a.user, kTarget, nullptr)) << c.name;
    EXPECT_EQ(testkit::read_file(a.backup), original) << c.name;
    auto got = a.file();
    EXPECT_EQ(got.entries[0], top.entries[0]) << c.name;
    const auto& sc = std::get<List>(got.find("shortcuts")->value.v);
    EXPECT_EQ(got.entries[1].key, "Shortcuts") << c.name;  // the key's spelling stays
    EXPECT_EQ(keys(sc), c.want_keys) << c.name;
    // Every other game comes back unchanged, byte for byte.
    for (std::size_t i = 0; i < sc.entries.size(); ++i)
      if (i != c.ours_at) {
        auto same = std::find_if(c.entries.begin(), c.entries.end(), [&](const Entry& e) { return e.value == sc.entries[i].value; });
        EXPECT_NE(same, c.entries.end()) << c.name << " " << i;
      }
    const auto& ours = std::get<List>(sc.entries[c.ours_at].value.v);
    EXPECT_EQ(ours.get_str("Exe"), kTarget.exe) << c.name;
    EXPECT_EQ(ours.get_str("StartDir"), kTarget.start_dir) << c.name;
    EXPECT_EQ(ours.find("appid")->value, num(appid)) << c.name;
    if (c.ours_at != c.entries.size()) {  // an existing entry keeps the user's own values and key order
      EXPECT_EQ(keys(ours), (std::vector<std::string>{"AppID", "AppName", "Exe", "StartDir", "LaunchOptions", "IsHidden", "icon"}));
      EXPECT_EQ(ours.get_str("LaunchOptions"), "-windowed") << c.name;
      EXPECT_EQ(ours.find("IsHidden")->value, num(1)) << c.name;
    }
  }
}

TEST(SteamAdd, WritesTheArtworkAndRefusesBadFiles) {
  Account a;
  SteamArt art{"P", "W", "H", "I"};
  ASSERT_TRUE(steam::add(a.user, kTarget, &art));
  auto names = steam::art_names(kTarget.appid());
  std::string want[] = {"P", "W", "H", "I"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(testkit::read_file(a.user.config / "grid" / names[i]), want[i]);
  EXPECT_EQ(std::get<List>(shortcuts(a.file()).entries[0].value.v).get_str("icon"), (a.user.config / "grid" / names[3]).string());

  Account b;
  b.write(List{{{"shortcuts", str("oops")}}, vdf::kEnd});
  EXPECT_EQ(steam::add(b.user, kTarget, nullptr).error(),
            b.vdf.string() + " of Steam account 45 cannot be read: \"shortcuts\" is not a list");
  testkit::write_file(b.vdf, std::string("\x00shortcuts", 10));
  EXPECT_FALSE(steam::add(b.user, kTarget, nullptr));
  EXPECT_FALSE(steam::user_has(b.user, kTarget));
  EXPECT_FALSE(fs::exists(b.backup));
  // A folder where the grid should be.
  Account c;
  testkit::write_file(c.user.config / "grid", "");
  EXPECT_EQ(steam::add(c.user, kTarget, &art).error(), (c.user.config / "grid").string() + ": Not a directory");
  EXPECT_FALSE(fs::exists(c.vdf));
}

// A file that cannot be read fails add and remove naming the file and its account (the
// page words it by its kind with both), and stays as it was, with no backup made.
TEST(SteamAdd, AnUnreadableFileIsNamedWithItsAccount) {
  struct Case {
    const char* what;
    std::function<void(Account&)> make;
    std::string why;
  };
  const Case cases[] = {
      {"an unknown type", [](Account& a) { testkit::write_file(a.vdf, std::string("\0shortcuts\0\x09", 13)); },
       "binary VDF: unknown type 0x09 at byte 13"},
      {"a folder", [](Account& a) { fs::create_directories(a.vdf); }, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Account a;
    c.make(a);
    const std::string want = a.vdf.string() + " of Steam account 45 cannot be read: " + c.why;
    auto removed = steam::remove(a.user, kTarget);
    ASSERT_FALSE(removed);
    for (const Error& failed : {steam::add(a.user, kTarget, nullptr).error(), removed.error()}) {
      EXPECT_EQ(failed.text(), want);
      EXPECT_EQ(failed.kind(), ErrorKind::SteamUnreadable);
      EXPECT_EQ(failed.subject(), "45" + std::string(1, '\0') + a.vdf.string());
    }
    EXPECT_FALSE(fs::exists(a.backup));
  }
}

// The backup is a file of its own: a link at its name is replaced, never written through.
// shortcuts.vdf itself behind a link (a dotfiles manager's) is rewritten where it leads,
// as launcher.json is.
TEST(SteamAdd, LinksAtTheFileAndItsBackup) {
  Account a;
  const List before{{{"shortcuts", list({{"0", other_game("a")}})}}, vdf::kEnd};
  a.write(before);
  testkit::write_file(a.tmp / "outside", "keep");
  fs::create_symlink(a.tmp / "outside", a.backup);
  ASSERT_TRUE(steam::add(a.user, kTarget, nullptr));
  EXPECT_EQ(testkit::read_file(a.tmp / "outside"), "keep");
  EXPECT_FALSE(fs::is_symlink(a.backup));
  EXPECT_EQ(testkit::read_file(a.backup), encode(before));

  Account b;
  fs::create_directories(b.tmp / "dotfiles");
  testkit::write_file(b.tmp / "dotfiles/shortcuts.vdf", encode(before));
  fs::create_symlink("../dotfiles/shortcuts.vdf", b.vdf);
  ASSERT_TRUE(steam::add(b.user, kTarget, nullptr));
  EXPECT_TRUE(fs::is_symlink(b.vdf));
  EXPECT_EQ(keys(shortcuts(parse(testkit::read_file(b.tmp / "dotfiles/shortcuts.vdf")))), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(testkit::read_file(b.backup), encode(before));
  EXPECT_EQ(testkit::names_in(b.tmp / "dotfiles"), std::vector<std::string>{"shortcuts.vdf"});
}

// An entry that gives way goes in the same write as ours comes: shortcuts.vdf is written
// once (its backup is the file as it was before the add), and an add that fails before its
// write (no room for the pictures) leaves the account's old entry whole.
TEST(SteamAdd, AnEntryGivingWayGoesInTheSameWrite) {
  const auto old_target = steam::Target::of("/data/steam/Play Tolvarinde.app/Contents/MacOS/old");
  const auto target = steam::Target::of("/data/steam/play-tolvarinde.sh");
  SteamArt art{"P", "W", "H", "I"};
  Account a;
  const List top{{{"shortcuts", list({{"0", our_game(old_target.exe, 7)}, {"1", other_game("a")}})}}, vdf::kEnd};
  a.write(top);
  const std::string before = testkit::read_file(a.vdf);
  testkit::write_file(a.user.config / "grid", "a file where the pictures go");
  EXPECT_FALSE(steam::add(a.user, target, &art, {old_target}));
  EXPECT_EQ(testkit::read_file(a.vdf), before);
  EXPECT_TRUE(steam::user_has(a.user, old_target));

  fs::remove(a.user.config / "grid");
  for (const auto& name : steam::art_names(old_target.appid())) testkit::write_file(a.user.config / "grid" / name, "old");
  ASSERT_TRUE(steam::add(a.user, target, &art, {old_target}));
  EXPECT_EQ(testkit::read_file(a.backup), before) << "written more than once";
  const List file = a.file();
  const List& entries = shortcuts(file);
  ASSERT_EQ(keys(entries), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(std::get<List>(entries.entries[0].value.v), std::get<List>(other_game("a").v));
  EXPECT_EQ(std::get<List>(entries.entries[1].value.v).get_str("Exe"), target.exe);
  for (const auto& name : steam::art_names(old_target.appid())) EXPECT_FALSE(fs::exists(a.user.config / "grid" / name)) << name;
  for (const auto& name : steam::art_names(target.appid())) EXPECT_TRUE(fs::exists(a.user.config / "grid" / name)) << name;
}

TEST(SteamRemove, DropsOursRenumbersAndDeletesPictures) {
  Account a;
  auto names = steam::art_names(kTarget.appid());
  auto pictures = [&](bool present) {
    for (const auto& n : names) {
      if (present) testkit::write_file(a.user.config / "grid" / n, "x");
      else EXPECT_FALSE(fs::exists(a.user.config / "grid" / n)) << n;
    }
  };
  List top{{{"shortcuts", list({{"0", our_game(kTarget.exe, 1)}, {"1", other_game("a")}, {"2", other_game("b")}})}}, vdf::kEnd};
  a.write(top);
  pictures(true);
  testkit::write_file(a.user.config / "grid/other.png", "keep");
  EXPECT_EQ(steam::remove(a.user, kTarget), true);
  EXPECT_EQ(keys(shortcuts(a.file())), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(std::get<List>(shortcuts(a.file()).entries[0].value.v), std::get<List>(other_game("a").v));
  EXPECT_EQ(parse(testkit::read_file(a.backup)), top);
  pictures(false);
  EXPECT_TRUE(fs::exists(a.user.config / "grid/other.png"));

  // Nothing of ours left: nothing rewritten, pictures still deleted.
  auto bytes = testkit::read_file(a.vdf);
  pictures(true);
  EXPECT_EQ(steam::remove(a.user, kTarget), false);
  EXPECT_EQ(testkit::read_file(a.vdf), bytes);
  pictures(false);
  // A shortcuts value that is no list, or no file at all, changes nothing.
  a.write(List{{{"shortcuts", str("oops")}}, vdf::kEnd});
  EXPECT_EQ(steam::remove(a.user, kTarget), false);
  fs::remove(a.vdf);
  EXPECT_EQ(steam::remove(a.user, kTarget), false);
  EXPECT_FALSE(fs::exists(a.vdf));
}

struct SteamHome {
  testkit::DataRoot root;
  testkit::TempDir home;
  testkit::ScopedEnv home_env{"HOME", home.path.string()};
  fs::path userdata = home / ".local/share/Steam/userdata";
  testkit::TempDir bin;
  testkit::PathFirst path{bin.path};
  CommandTable table = command_table();
  Answer call(const std::string& name) { return table.at(name).body(root.fake.app, Json::object()); }
};

TEST(SteamCommands, StatusAddRemove) {
  SteamHome h;
  EXPECT_EQ(h.call("steam_status"), Answer(Json{{"available", true}, {"installed", false}, {"running", false}, {"users", 0}, {"added", 0}, {"sandboxed", 0}}));
  EXPECT_EQ(h.call("steam_add"), Answer(std::unexpected("Steam is not installed here, or nobody has signed in to it yet")));
  fs::create_directories(h.userdata / "45/config");
  fs::create_directories(h.userdata / "123/config");

  auto added = h.call("steam_add");
  EXPECT_EQ(added, Answer(Json{{"users", 2}, {"art", false}, {"sandboxed", 0}}));  // no disc: no pictures
  // A script in the data folder runs this program; no bundle where folders are no bundles.
  fs::path script = h.root.data / "steam/play-tolvarinde.sh";
  EXPECT_TRUE(play_shortcut::steam_script_is_ours(script, "net.tolvarinde.launcher"));
  EXPECT_TRUE(testkit::read_file(script).ends_with(" --play --exit-with-game\n"));
  EXPECT_FALSE(fs::exists(h.root.data / "steam/Play Tolvarinde.app"));
  auto entry = std::get<List>(shortcuts(parse(testkit::read_file(h.userdata / "123/config/shortcuts.vdf"))).entries[0].value.v);
  EXPECT_EQ(entry.get_str("Exe"), steam_target().exe);
  EXPECT_EQ(steam_target().exe, "\"" + script.string() + "\"");
  EXPECT_EQ(entry.get_str("StartDir"), "\"" + (h.root.data / "steam").string() + "\"");
  EXPECT_EQ(h.call("steam_status"), Answer(Json{{"available", true}, {"installed", true}, {"running", false}, {"users", 2}, {"added", 2}, {"sandboxed", 0}}));

  EXPECT_EQ(h.call("steam_remove"), Answer(Json(2)));
  EXPECT_FALSE(fs::exists(script));
  EXPECT_EQ(h.call("steam_remove"), Answer(Json(0)));
  EXPECT_EQ(h.call("steam_status")->at("added"), 0);
}

// Steam installed as a Flatpak is found, but its sandbox sees neither the launcher nor the
// home folder, so an entry there could not start the game: Add leaves its accounts alone,
// saying so, and refuses when they are the only ones. Remove cleans every Steam.
TEST(SteamCommands, FlatpakSteamIsFoundAndLeftAlone) {
  SteamHome h;
  const fs::path flatpak = h.home / ".var/app/com.valvesoftware.Steam/.local/share/Steam/userdata";
  fs::create_directories(flatpak / "7/config");
  EXPECT_EQ(h.call("steam_status"), Answer(Json{{"available", true}, {"installed", true}, {"running", false}, {"users", 0}, {"added", 0}, {"sandboxed", 1}}));
  EXPECT_EQ(h.call("steam_add"), Answer(err_kind(ErrorKind::SteamSandboxed)));
  EXPECT_TRUE(fs::is_empty(flatpak / "7/config"));
  EXPECT_FALSE(fs::exists(h.root.data / "steam"));

  fs::create_directories(h.userdata / "45/config");
  EXPECT_EQ(h.call("steam_add"), Answer(Json{{"users", 1}, {"art", false}, {"sandboxed", 1}}));
  EXPECT_TRUE(fs::exists(h.userdata / "45/config/shortcuts.vdf"));
  EXPECT_TRUE(fs::is_empty(flatpak / "7/config"));
  EXPECT_EQ(h.call("steam_status"), Answer(Json{{"available", true}, {"installed", true}, {"running", false}, {"users", 1}, {"added", 1}, {"sandboxed", 1}}));

  // An entry in the Flatpak's account (put there by hand) goes with Remove too.
  fs::copy_file(h.userdata / "45/config/shortcuts.vdf", flatpak / "7/config/shortcuts.vdf");
  EXPECT_EQ(h.call("steam_remove"), Answer(Json(2)));
}

TEST(SteamCommands, RefusedWhileSteamRuns) {
  SteamHome h;
  fs::create_directories(h.userdata / "45/config");
  testkit::write_script(h.bin.path, "steam", "#!/bin/sh\nsleep 30\n");
  SpawnOptions opts;
  opts.program = (h.bin / "steam").string();
  opts.own_group = true;
  auto child = spawn(opts);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(testkit::eventually([] { return steam::running(); }));
  EXPECT_EQ(h.call("steam_add"), Answer(err_kind(ErrorKind::SteamRunning)));
  EXPECT_EQ(h.call("steam_remove"), Answer(err_kind(ErrorKind::SteamRunning)));
  EXPECT_TRUE(fs::is_empty(h.userdata / "45/config"));
  EXPECT_FALSE(fs::exists(h.root.data / "steam"));
  EXPECT_EQ(h.call("steam_status")->at("running"), true);
  kill_tree(static_cast<std::uint32_t>(child->pid), true);
  child->wait_exit();
}

// The accounts' files are this user's whatever the data folder: another launcher's add or
// remove holds them, and this one waits for its end (5 s at most), then says so and
// changes nothing.
TEST(SteamCommands, AnotherLaunchersChangeIsWaitedFor) {
  SteamHome h;
  fs::create_directories(h.userdata / "45/config");
  const fs::path lock = user_lock_dir() / "steam.lock";
  auto other = try_lock_file(lock);
  ASSERT_TRUE(other && *other) << "steam.lock taken by the stand-in launcher";
  EXPECT_EQ(h.call("steam_add"), Answer(err_kind(ErrorKind::SteamBusy)));
  EXPECT_EQ(h.call("steam_remove"), Answer(err_kind(ErrorKind::SteamBusy)));
  EXPECT_TRUE(fs::is_empty(h.userdata / "45/config"));
  // The other one ends within the wait: the add goes ahead.
  std::thread ends([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other->reset();
  });
  EXPECT_EQ(h.call("steam_add"), Answer(Json{{"users", 1}, {"art", false}, {"sandboxed", 0}}));
  ends.join();
}

// Another user's Steam on a shared computer is theirs: it is not said to run, and Add to
// Steam goes ahead (its `steam -shutdown` could not close it anyway).
TEST(SteamCommands, AnotherUsersSteamIsNotOurs) {
  if (!testkit::other_user_possible()) GTEST_SKIP() << "no process can be started as another user here";
  SteamHome h;
  fs::create_directories(h.userdata / "45/config");
  testkit::NamedProcess theirs("steam", testkit::kOtherUser);
  EXPECT_EQ(h.call("steam_status")->at("running"), false);
  EXPECT_EQ(h.call("steam_add"), Answer(Json{{"users", 1}, {"art", false}, {"sandboxed", 0}}));
}

// Add to Steam as a Linux player does it, with Steam's folder at ~/.steam/steam holding
// another game and the entry an earlier version made for the Play bundle: the entry Steam
// gets runs, from its start folder, the launcher with the Play request, and that process
// becomes the game. The launcher here is tools/launcher_probe.cpp: the real start without
// the window (the window road only says what it was given); with OSTREVANE=1 it takes the
// command-line road, which starts the game itself.
TEST(SteamCommands, TheEntryALinuxSteamGetsStartsTheGame) {
  testkit::DataRoot root;
  testkit::TempDir home;
  testkit::ScopedEnv home_env{"HOME", home.path.string()};
  testkit::TempDir bin;
  testkit::PathFirst path{bin.path};  // no steam process, no udisks
  const fs::path config = home / ".steam/steam/userdata/45/config";
  fs::create_directories(config);
  const fs::path bundle = root.data / "steam/Play Tolvarinde.app";
  ASSERT_TRUE(play_shortcut::write_kind(root.data / "steam", "net.tolvarinde.launcher", std::nullopt, play_shortcut::Kind::Steam));
  const auto old_target = steam::Target::of(bundle / "Contents/MacOS/play");
  testkit::write_file(config / "shortcuts.vdf",
                      encode(List{{{"shortcuts", list({{"0", other_game("a")}, {"1", our_game(old_target.exe, 7)}})}}, vdf::kEnd}));

  Settings settings;
  settings.portDir = testkit::make_standin_port(root.tmp / "port", {.built = true}).string();
  settings.discPath = disc_fixture::make_disc(root.tmp / "disc").string();
  settings.playDir = (root.tmp / "play").string();
  settings.keepAwake = false;
  const fs::path record = root.tmp / "game.record";
  settings.extraEnv = "STANDIN_GAME_RECORD=" + record.string();
  ASSERT_TRUE(write_settings(settings));

  auto run = [](std::vector<std::string> argv, std::optional<std::string> cwd, std::vector<std::string> env,
                pid_t* pid = nullptr) {
    SpawnOptions opts;
    opts.program = argv.front();
    opts.args.assign(argv.begin() + 1, argv.end());
    opts.cwd = std::move(cwd);
    for (const char* name : {"HOME", "TOL_LAUNCHER_DATA", "PATH"}) env.push_back(std::string(name) + "=" + std::getenv(name));
    opts.env = std::move(env);
    opts.out = Stream::Pipe;
    auto child = spawn(opts);
    EXPECT_TRUE(child) << (child ? "" : child.error().text());
    if (!child) return std::pair<int, std::string>{-1, ""};
    if (pid) *pid = child->pid;
    Captured got = finish(std::move(*child));
    return std::pair<int, std::string>{got.code, got.out};
  };

  // The page's Add to Steam, answered by the launcher program: shortcuts.vdf written once.
  const std::string before = testkit::read_file(config / "shortcuts.vdf");
  auto [added, answer] = run({LAUNCHER_PROBE, "--command", "steam_add"}, std::nullopt, {});
  ASSERT_EQ(added, 0) << answer;
  EXPECT_EQ(testkit::read_file(config / "shortcuts.vdf.tolvarinde-backup"), before);
  EXPECT_FALSE(fs::exists(bundle)) << "the bundle gave way to the script";
  const List entries = shortcuts(parse(testkit::read_file(config / "shortcuts.vdf")));
  ASSERT_EQ(keys(entries), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(std::get<List>(entries.entries[0].value.v), std::get<List>(other_game("a").v));
  const auto& ours = std::get<List>(entries.entries[1].value.v);
  auto unquoted = [](std::optional<std::string> q) {
    EXPECT_TRUE(q && q->size() > 2 && q->front() == '"' && q->back() == '"') << q.value_or("(none)");
    return q ? q->substr(1, q->size() - 2) : std::string();
  };
  const std::string exe = unquoted(ours.get_str("Exe")), start_dir = unquoted(ours.get_str("StartDir"));
  EXPECT_EQ(exe, (root.data / "steam/play-tolvarinde.sh").string());
  EXPECT_EQ(start_dir, (root.data / "steam").string());
  EXPECT_EQ(ours.get_str("AppName"), std::string(steam::kTitle));

  // Run as Steam runs it: the launcher opens its window with the Play request.
  auto [windowed, window_out] = run({exe}, start_dir, {});
  EXPECT_EQ(windowed, 0);
  EXPECT_EQ(window_out, "window:\n--play\n--exit-with-game\n");

  // The same entry on the command-line road: Steam's process becomes the game.
  pid_t pid = 0;
  auto [played, play_out] = run({exe}, start_dir, {"OSTREVANE=1"}, &pid);
  EXPECT_EQ(played, 0) << play_out;
  const std::string seen = testkit::read_file(record);
  EXPECT_NE(seen.find("pid: " + std::to_string(pid) + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("arg: " + settings.portDir + "/build/ZQPL36052/TolvarindeRecomp\n"), std::string::npos) << seen;
}

TEST(SteamCommands, Quit) {
  SteamHome h;
  EXPECT_EQ(platform::steam_quit_command(), (std::vector<std::string>{"steam", "-shutdown"}));
  testkit::ScopedEnv no_path("PATH", h.bin.path.string());
  EXPECT_EQ(h.call("steam_quit"), Answer(std::unexpected("No such file or directory")));
  testkit::write_script(h.bin.path, "steam", "#!/bin/sh\necho \"$@\" > \"$0.args\"\n");
  EXPECT_EQ(h.call("steam_quit"), Answer(Json(nullptr)));
  EXPECT_EQ(testkit::read_file(h.bin / "steam.args"), "-shutdown\n");
  testkit::write_script(h.bin.path, "steam", "#!/bin/sh\nexit 3\n");
  EXPECT_EQ(h.call("steam_quit"), Answer(std::unexpected("Steam did not answer")));
}

}  // namespace
