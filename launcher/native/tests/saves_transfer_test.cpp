#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/times.h"
#include "saves/archive.h"
#include "saves/backups.h"
#include "saves/catalogue.h"
#include "saves/convert.h"
#include "saves/digest.h"
#include "saves/transfer.h"
#include "saves_fixtures.h"

using namespace saves;
using namespace savetest;
using testkit::TempDir;
using testkit::write_file;
namespace fs = std::filesystem;

namespace {

// PARAM.SFO files laid out by hand from the format's rules (key order, 4-byte key table,
// values padded to their maximum length); kPortSfo comes from the fixtures.
// The same titles, RPCS3_BLIST "DATA.BIN/ICON0.PNG", *DATA.BIN 1, *ICON0.PNG 0.
const std::string kRpcs3New = hex(
    "005053460101000074000000ac00000006000000000004040400000004000000000000000a00040404000000040000000400000015"
    "0004020500000008000000080000001c000402130000001400000010000000280004020a00000010000000240000003200040209"
    "00000010000000340000002a444154412e42494e002a49434f4e302e504e470044455441494c0052504353335f424c4953540053"
    "55425f5449544c45005449544c450001000000000000004c76203500000000444154412e42494e2f49434f4e302e504e47000043"
    "6861707465722032000000000000004b65737472756e650000000000000000");
// kRpcs3New with every flag 0.
const std::string kRpcs3Unprotected = hex(
    "005053460101000074000000ac00000006000000000004040400000004000000000000000a00040404000000040000000400000015"
    "0004020500000008000000080000001c000402130000001400000010000000280004020a00000010000000240000003200040209"
    "00000010000000340000002a444154412e42494e002a49434f4e302e504e470044455441494c0052504353335f424c4953540053"
    "55425f5449544c45005449544c450000000000000000004c76203500000000444154412e42494e2f49434f4e302e504e47000043"
    "6861707465722032000000000000004b65737472756e650000000000000000");
// An RPCS3 slot's own: TITLE "Old" (max 8), SUB_TITLE "Chapter 1", DETAIL "Lv 1", RPCS3_BLIST
// "DATA.BIN", *DATA.BIN 1, SAVEDATA_DIRECTORY.
const std::string kRpcs3Old = hex(
    "005053460101000074000000b400000006000000000004040400000004000000000000000a000402050000000800000004000000"
    "11000402090000000c0000000c0000001d000402120000004000000018000000300004020a00000010000000580000003a000402"
    "0400000008000000680000002a444154412e42494e0044455441494c0052504353335f424c4953540053415645444154415f4449"
    "524543544f5259005355425f5449544c45005449544c4500010000004c76203100000000444154412e42494e000000005a51504c"
    "33363035325f50524f46494c45000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000436861707465722031000000000000004f6c640000000000");
// A port slot's: TITLE "Kestrune Two", SUB_TITLE "Chapter 3", DETAIL "".
const std::string kPortSfo2 = hex(
    "0050534601010000440000005c0000000300000000000402010000000800000000000000070004020a0000001000000008000000"
    "110004020d000000100000001800000044455441494c005355425f5449544c45005449544c450000000000000000000043686170"
    "7465722033000000000000004b65737472756e652054776f00000000");
// kRpcs3Old refreshed from kPortSfo2: TITLE cut to "Kestrun", SUB_TITLE "Chapter 3", DETAIL
// kept, old BLIST and flags kept, *ICON0.PNG 0 and *NEW.BIN 0 added.
const std::string kRpcs3Refreshed = hex(
    "005053460101000094000000e800000008000000000004040400000004000000000000000a000404040000000400000004000000"
    "150004040400000004000000080000001e00040205000000080000000c00000025000402090000000c0000001400000031000402"
    "120000004000000020000000440004020a00000010000000600000004e0004020800000008000000700000002a444154412e4249"
    "4e002a49434f4e302e504e47002a4e45572e42494e0044455441494c0052504353335f424c4953540053415645444154415f4449"
    "524543544f5259005355425f5449544c45005449544c45000100000000000000000000004c76203100000000444154412e42494e"
    "000000005a51504c33363035325f50524f46494c4500000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000436861707465722033000000000000004b65737472756e00");
// RPCS3: TITLE, RPCS3_BLIST "DATA.BIN/OTHER", *DATA.BIN 1, *OTHER 0.
const std::string kRpcs3Src = hex(
    "0050534601010000540000007800000004000000000004040400000004000000000000000a00040404000000040000000400000011"
    "0004020f00000010000000080000001d0004020900000010000000180000002a444154412e42494e002a4f544845520052504353"
    "335f424c495354005449544c4500000100000000000000444154412e42494e2f4f5448455200004b65737472756e650000000000"
    "000000");
// RPCS3 flags the text PFD cannot hold: *DATA.BIN 1, a 64-byte name 1, "SPACE " 1, *OFF 0,
// and *A:B 1 (not a safe name at all).
const std::string kRpcs3Odd = hex(
    "005053460101000074000000d8000000060000000000040404000000040000000000000005000404040000000400000004000000"
    "0f0004040400000004000000080000005100040404000000040000000c000000560004040400000004000000100000005e000402"
    "0900000010000000140000002a413a42002a444154412e42494e002a4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c"
    "4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c002a4f4646002a5350414345"
    "20005449544c450001000000010000000100000000000000010000004b65737472756e650000000000000000");

// What stands at a path, links not followed: folders as "name/", links as "name -> target",
// files with their contents; a file at `root` itself is the key "". Nothing: absent.
std::optional<Tree> snapshot(const fs::path& root) {
  std::error_code ec;
  auto st = fs::symlink_status(root, ec);
  if (ec || !fs::exists(st)) return std::nullopt;
  Tree out;
  if (fs::is_symlink(st)) out[""] = "-> " + fs::read_symlink(root).string();
  else if (!fs::is_directory(st)) out[""] = testkit::read_file(root);
  else
    for (auto& e : fs::recursive_directory_iterator(root)) {
      std::string rel = fs::relative(e.path(), root).string();
      if (e.is_symlink()) out[rel + " -> " + fs::read_symlink(e.path()).string()] = "";
      else if (e.is_directory()) out[rel + "/"] = "";
      else out[rel] = testkit::read_file(e.path());
    }
  return out;
}

constexpr std::string_view kSlot = "ZQPL36052_PROFILE";
const std::string kPortDir = "port/savedata/ZQPL36052_PROFILE";
const std::string kRpcs3Dir = "rpcs3/home/00000001/savedata/ZQPL36052_PROFILE";
const std::string kPortSlot = kPortDir + "/";
const std::string kRpcs3Slot = kRpcs3Dir + "/";

// The real operations without the flush to the disk, which tests cannot observe.
Tree prefixed(const std::string& prefix, const Tree& files) {
  Tree out;
  for (auto& [k, v] : files) out[prefix + k] = v;
  return out;
}

std::optional<std::string> file_at(const fs::path& p) {
  if (!fs::exists(fs::symlink_status(p))) return std::nullopt;
  return testkit::read_file(p);
}

}  // namespace

TEST(TextPfd, Reading) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"DATA.BIN\nICON0.PNG\n", {"DATA.BIN", "ICON0.PNG"}},
      {"  A \t\r\n\n\nB", {"A", "B"}},
      {"", {}},
      {"../x\nA", {}},
      {"A\nsub/B", {}},
      {std::string(63, 'n'), {std::string(63, 'n')}},
      {"A\n" + std::string(64, 'n'), {}},
      {"A\n\xFF", {}},
      {"a:b", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_text_pfd(text), want) << text;
  EXPECT_EQ(text_pfd_bytes({"A", "B"}), "A\nB\n");
}

TEST(Rpcs3Flags, SecureFiles) {
  auto entry = [](std::string key, std::uint16_t fmt, std::vector<std::uint8_t> data) {
    return PsfEntry{std::move(key), std::move(data), 4, fmt};
  };
  std::vector<PsfEntry> entries = {
      entry("*A", kPsfInt, {1, 0, 0, 0}),    entry("*B", kPsfText, {1, 0, 0, 0}), entry("*C", kPsfInt, {1, 0}),
      entry("*D", kPsfInt, {0, 0, 0, 1}),    entry("*../x", kPsfInt, {1, 0, 0, 0}), entry("*", kPsfInt, {1, 0, 0, 0}),
      entry("TITLE", kPsfInt, {1, 0, 0, 0}), entry("*E", kPsfInt, {0, 0, 0, 0}),
  };
  std::vector<std::pair<std::string, bool>> want = {{"A", true}, {"B", false}, {"C", false}, {"D", true}, {"E", false}};
  EXPECT_EQ(rpcs3_secure_files(entries), want);
}

TEST(SlotConversion, GoldenMetadataBothWays) {
  struct Case {
    std::string what;
    Tree tree;  // the source slot and the target's current slot
    Side from, to;
    std::optional<std::string> sfo, pfd;  // the target's metadata afterwards
  };
  const Tree game = {{"DATA.BIN", "data"}, {"ICON0.PNG", "png"}, {"sub/NOTE", "n"}, {"sub/PARAM.SFO", "kept"}};
  auto port = [&](Tree extra) {
    Tree t = prefixed(kPortSlot, game);
    for (auto& [k, v] : extra) t[kPortSlot + k] = v;
    return t;
  };
  auto rpcs3 = [&](Tree extra) {
    Tree t = prefixed(kRpcs3Slot, game);
    for (auto& [k, v] : extra) t[kRpcs3Slot + k] = v;
    return t;
  };
  auto both = [](Tree a, const Tree& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      {"port to a new RPCS3 slot",
       port({{"PARAM.SFO", kPortSfo}, {"PARAM.PFD", "DATA.BIN\nICON0.PNG\n"}}), Side::Port, Side::Rpcs3, kRpcs3New,
       std::nullopt},
      {"port over an RPCS3 slot keeps its entries, refreshes the titles",
       both(port({{"PARAM.SFO", kPortSfo2}, {"PARAM.PFD", "DATA.BIN\nICON0.PNG\n"}, {"NEW.BIN", "new"}}),
            {{kRpcs3Slot + "PARAM.SFO", kRpcs3Old}}),
       Side::Port, Side::Rpcs3, kRpcs3Refreshed, std::nullopt},
      {"one unsafe PFD line voids every flag",
       port({{"PARAM.SFO", kPortSfo}, {"PARAM.PFD", "DATA.BIN\n../x\n"}}), Side::Port, Side::Rpcs3,
       kRpcs3Unprotected, std::nullopt},
      {"a damaged old RPCS3 PARAM.SFO counts as none",
       both(port({{"PARAM.SFO", kPortSfo}, {"PARAM.PFD", "DATA.BIN"}}), {{kRpcs3Slot + "PARAM.SFO", "damaged"}}),
       Side::Port, Side::Rpcs3, kRpcs3New, std::nullopt},
      {"a port slot without PARAM.SFO gets no metadata",
       port({{"PARAM.PFD", "DATA.BIN\n"}}), Side::Port, Side::Rpcs3, std::nullopt, std::nullopt},
      {"RPCS3 to the port: PARAM.SFO byte for byte, protected files as text",
       rpcs3({{"PARAM.SFO", kRpcs3Src}}), Side::Rpcs3, Side::Port, kRpcs3Src, "DATA.BIN\n"},
      {"RPCS3 to the port with no protected file writes no PARAM.PFD",
       rpcs3({{"PARAM.SFO", kRpcs3Unprotected}}), Side::Rpcs3, Side::Port, kRpcs3Unprotected, std::nullopt},
      {"names the text PFD would refuse are left out of it",
       rpcs3({{"PARAM.SFO", kRpcs3Odd}}), Side::Rpcs3, Side::Port, kRpcs3Odd, "DATA.BIN\n"},
      {"RPCS3 to the port with a damaged PARAM.SFO copies it and writes no PARAM.PFD",
       rpcs3({{"PARAM.SFO", "damaged"}}), Side::Rpcs3, Side::Port, "damaged", std::nullopt},
      {"the same side copies both files unchanged",
       rpcs3({{"PARAM.SFO", kRpcs3Src}, {"PARAM.PFD", "../x"}}), Side::Rpcs3, Side::Rpcs3, kRpcs3Src, "../x"},
  };
  for (const auto& c : cases) {
    TempDir t;
    auto loc = locations_in(t.path);
    plant(t.path, c.tree);
    fs::path source = *loc.savedata(c.from, "00000001") / kSlot;
    fs::path target = *loc.savedata(c.to, "00000001") / kSlot;
    if (c.from == c.to) {  // a restore: the source lies elsewhere
      fs::rename(source, t / "elsewhere");
      source = t / "elsewhere";
    }
    ASSERT_EQ(write_slot(loc, c.to, "00000001", name_of(kSlot), source, c.from), tol::Result<void>()) << c.what;
    EXPECT_EQ(file_at(target / "PARAM.SFO"), c.sfo) << c.what;
    EXPECT_EQ(file_at(target / "PARAM.PFD"), c.pfd) << c.what;
    auto got = *snapshot(target);
    got.erase("PARAM.SFO");
    got.erase("PARAM.PFD");
    auto want = *snapshot(source);
    want.erase("PARAM.SFO");
    want.erase("PARAM.PFD");
    EXPECT_EQ(got, want) << c.what;
    EXPECT_EQ(slot_hash(target), slot_hash(source)) << c.what;
  }
}

TEST(SlotConversion, MetadataOverTheReadLimitIsCarriedWholeOrRefused) {
  // One byte over what a conversion reads: a copy to the same side carries the files byte
  // for byte; a conversion, which must read them, refuses and leaves no slot.
  const std::string big(kSfoLimit + 1, 'p');
  struct Case {
    const char* what;
    Side from, to;
    const char* large;      // the file that is over the limit
    const char* refused;    // "" when the copy succeeds
  };
  const Case cases[] = {
      {"a restore on the port's side", Side::Port, Side::Port, "PARAM.SFO", ""},
      {"a restore of a large PARAM.PFD", Side::Port, Side::Port, "PARAM.PFD", ""},
      {"a restore on RPCS3's side", Side::Rpcs3, Side::Rpcs3, "PARAM.SFO", ""},
      {"port to RPCS3", Side::Port, Side::Rpcs3, "PARAM.SFO", "PARAM.SFO"},
      {"port to RPCS3 with a large PARAM.PFD", Side::Port, Side::Rpcs3, "PARAM.PFD", "PARAM.PFD"},
      {"RPCS3 to the port", Side::Rpcs3, Side::Port, "PARAM.SFO", "PARAM.SFO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    auto loc = locations_in(t.path);
    const fs::path source = t / "elsewhere";
    write_file(source / "DATA.BIN", "data");
    write_file(source / "PARAM.SFO", c.from == Side::Port ? kPortSfo : kRpcs3Src);
    write_file(source / "PARAM.PFD", "DATA.BIN\n");
    write_file(source / c.large, big);
    const fs::path target = *loc.savedata(c.to, "00000001") / kSlot;
    auto r = write_slot(loc, c.to, "00000001", name_of(kSlot), source, c.from);
    if (*c.refused) {
      EXPECT_EQ(r, tol::err("{}: {} is larger than 1 MiB: the save cannot be converted", source.string(), c.refused));
      EXPECT_FALSE(fs::exists(target));
    } else {
      ASSERT_EQ(r, tol::Result<void>());
      EXPECT_EQ(snapshot(target), snapshot(source));
    }
  }
}

TEST(SlotConversion, ManyTopLevelFilesStayReadable) {
  // 700 files with 150-byte names: their flag keys would pass both the 512 entries the
  // reader takes and the 16-bit key offsets.
  TempDir t;
  auto loc = locations_in(t.path);
  for (int i = 0; i < 700; ++i) write_file(t / kPortSlot / fmt::format("F{:03}_{}", i, std::string(145, 'x')), "");
  write_file(t / kPortSlot / "DATA.BIN", "d");
  write_file(t / kPortSlot / "PARAM.PFD", "DATA.BIN\n");
  write_file(t / kPortSlot / "PARAM.SFO", kPortSfo);
  ASSERT_TRUE(write_slot(loc, Side::Rpcs3, "00000001", name_of(kSlot), t / kPortSlot, Side::Port));
  auto entries = psf_parse(tol::as_bytes(testkit::read_file(t / kRpcs3Slot / "PARAM.SFO")));
  ASSERT_TRUE(entries);
  EXPECT_LE(entries->size(), 512u);
  std::map<std::string, std::string> values;
  for (auto& e : *entries) values[e.key] = e.as_string();
  EXPECT_EQ(values["TITLE"], "Kestrune");
  EXPECT_EQ(values["*DATA.BIN"], "1");
  EXPECT_EQ(std::count(values["RPCS3_BLIST"].begin(), values["RPCS3_BLIST"].end(), '/'), 700);
}

TEST(SlotName, TakesTheCheckpointAndProfileNamesOnly) {
  const std::string longest = "ZQPL36052" + std::string(55, 'x');
  for (const std::string& name : {std::string("quick.sav"), std::string("ZQPL36052_A"), std::string("ZQPL36052-9"), longest}) {
    auto parsed = SlotName::parse(name);
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(parsed->str(), name);
    EXPECT_EQ(parsed->checkpoint(), name == "quick.sav");
  }
  const std::vector<std::string> refused = {"", ".", "..", "../ZQPL36052_X", "ZQPL36052_A/..", "/abs", "a/b",
                                            ".ZQPL36052_A.incoming", std::string("ZQPL36052_A\0/x", 14), "ZQPL36052",
                                            "OTHER_GAME_1", "zqpl36052_A", "ZQPL36052 A", "quick.sav/x", longest + "x"};
  for (const auto& name : refused)
    EXPECT_EQ(SlotName::parse(name), std::unexpected(tol::quoted_name(name) + ": not a Tolvarinde save")) << name;
}

TEST(SlotWrite, RefusesAUserThatIsNoRpcs3Folder) {
  TempDir t;
  auto loc = locations_in(t.path);
  plant(t.path, {{"src/DATA", "d"}});
  EXPECT_EQ(write_slot(loc, Side::Rpcs3, "1", name_of("ZQPL36052_A"), t / "src", Side::Port),
            std::unexpected(std::string("\"1\": not an RPCS3 user folder")));
  EXPECT_EQ(*snapshot(t.path), (Tree{{"src/", ""}, {"src/DATA", "d"}}));
}

TEST(SlotWrite, NeverFollowsLinksOutOfTheSaveTree) {
  TempDir t;
  auto loc = locations_in(t.path);
  const Tree outside = {{"outside/KEEP", "keep"}, {"outside/sub/KEEP", "keep"}, {"outside.sav", "keep"}};
  plant(t.path, outside);
  plant(t.path, {{"src/DATA", "new"}, {"src.sav", "q"}});
  const Tree link_cases[] = {
      {{kPortSlot.substr(0, kPortSlot.size() - 1) + " -> ../../outside", ""}},
      {{"port/savedata/.ZQPL36052_PROFILE.incoming -> ../../outside", ""}, {kPortSlot + "OLD", "o"}},
      {{"port/savedata/.ZQPL36052_PROFILE.previous -> ../../outside", ""}, {kPortSlot + "OLD", "o"}},
      {{"port/USRDIR/.quick.sav.incoming -> ../../outside", ""}},
      {{"port/USRDIR/quick.sav -> ../../outside.sav", ""}},
  };
  for (const auto& links : link_cases) {
    plant(t.path, links);
    ASSERT_TRUE(write_slot(loc, Side::Port, "", name_of(kSlot), t / "src", Side::Port)) << links.begin()->first;
    ASSERT_TRUE(write_slot(loc, Side::Port, "", name_of("quick.sav"), t / "src.sav", Side::Port)) << links.begin()->first;
    EXPECT_EQ(snapshot(t / kPortSlot), (Tree{{"DATA", "new"}})) << links.begin()->first;
    EXPECT_EQ(snapshot(t / "port/USRDIR/quick.sav"), (Tree{{"", "q"}}));
    ASSERT_TRUE(remove_slot(loc, Side::Port, "", name_of(kSlot)));
    ASSERT_TRUE(remove_slot(loc, Side::Port, "", name_of("quick.sav")));
    EXPECT_EQ(*snapshot(t / "port"), (Tree{{"USRDIR/", ""}, {"savedata/", ""}})) << links.begin()->first;
    for (auto& [path, content] : outside) EXPECT_EQ(testkit::read_file(t / path), content) << path;
  }
  // A checkpoint that is a link is named as one by a copy; a backup passes it over.
  plant(t.path, {{"linked.sav -> outside.sav", ""}, {"rpcs3/game/ZQPL36052/USRDIR/quick.sav -> ../../../../outside.sav", ""}});
  EXPECT_EQ(write_slot(loc, Side::Port, "", name_of("quick.sav"), t / "linked.sav", Side::Rpcs3),
            tol::err("{}: the checkpoint is a link and was not copied", (t / "linked.sav").string()));
  const auto backup = create_backup(loc, Side::Rpcs3, "00000001", std::vector<std::string>{"quick.sav"}, "manual", 1700000000);
  ASSERT_TRUE(backup) << backup.error();
  EXPECT_EQ(*backup, std::nullopt);
  EXPECT_FALSE(tol::present(t / "port/USRDIR/quick.sav"));
  EXPECT_EQ(testkit::read_file(t / "outside.sav"), "keep");
  // A slot that is itself a link goes as a link.
  plant(t.path, {{kPortSlot.substr(0, kPortSlot.size() - 1) + " -> ../../outside", ""}});
  ASSERT_TRUE(remove_slot(loc, Side::Port, "", name_of(kSlot)));
  EXPECT_FALSE(tol::present(t / kPortSlot.substr(0, kPortSlot.size() - 1)));
  EXPECT_EQ(testkit::read_file(t / "outside/sub/KEEP"), "keep");
}

// A source slot's metadata or checkpoint that is not a file of its own is never read: the
// copy leaves it out (or, for the checkpoint, fails) and nothing of the outside file lands.
TEST(SlotWrite, HostileMetadataIsNeverRead) {
  for (const char* name : {"PARAM.SFO", "PARAM.PFD", "quick.sav"}) {
    TempDir probe;
    const auto kinds = hostile_files(probe / "outside", kPortSfo);
    for (const auto& h : kinds) {
      const std::string where = std::string(name) + " as " + h.what;
      TempDir t;
      auto loc = locations_in(t.path);
      plant(t.path, {{"src/DATA", "d"}});
      if (std::string_view(name) == "quick.sav") {
        if (h.what == "oversized") continue;  // a checkpoint has no size limit
        h.make(t / "src.sav");
        EXPECT_FALSE(write_slot(loc, Side::Port, "", name_of("quick.sav"), t / "src.sav", Side::Port)) << where;
        EXPECT_FALSE(write_slot(loc, Side::Rpcs3, "00000001", name_of("quick.sav"), t / "src.sav", Side::Port)) << where;
        EXPECT_EQ(snapshot(t / "port/USRDIR"), std::nullopt) << where;
        continue;
      }
      // An oversized file is no hostile one: it is carried whole or the copy is refused
      // (MetadataOverTheReadLimitIsCarriedWholeOrRefused).
      if (h.what == "oversized") continue;
      h.make(t / "src" / name);
      for (Side to : {Side::Port, Side::Rpcs3}) {
        ASSERT_TRUE(write_slot(loc, to, "00000001", name_of(kSlot), t / "src", Side::Port)) << where;
        const fs::path dest = *loc.savedata(to, "00000001") / kSlot;
        const Tree copied = snapshot(dest).value_or(Tree{});
        for (const auto& [path, content] : copied)
          EXPECT_EQ(content.find(kPortSfo.substr(0, 20)), std::string::npos) << where << ": " << path;
        EXPECT_EQ(copied.count("DATA"), 1u) << where;
      }
    }
  }
}

TEST(SlotWrite, LeftoversOfAnInterruptedRunDoNotMixIn) {
  TempDir t;
  auto loc = locations_in(t.path);
  plant(t.path, {{"src/DATA", "new"},
                 {kPortSlot + "OLD", "old"},
                 {"port/savedata/.ZQPL36052_PROFILE.incoming/STALE", "s"},
                 {"port/savedata/.ZQPL36052_PROFILE.previous/STALE", "s"},
                 {"port/USRDIR/.quick.sav.incoming/quick.sav", "stale and longer"}});
  ASSERT_TRUE(write_slot(loc, Side::Port, "", name_of(kSlot), t / "src", Side::Port));
  plant(t.path, {{"src.sav", "q"}});
  ASSERT_TRUE(write_slot(loc, Side::Port, "", name_of("quick.sav"), t / "src.sav", Side::Port));
  EXPECT_EQ(*snapshot(t / "port"),
            (Tree{{"USRDIR/", ""}, {"USRDIR/quick.sav", "q"}, {"savedata/", ""}, {"savedata/ZQPL36052_PROFILE/", ""},
                  {"savedata/ZQPL36052_PROFILE/DATA", "new"}}));
}

TEST(SlotWrite, CheckpointKeepsTheSourceTime) {
  TempDir t;
  auto loc = locations_in(t.path);
  plant(t.path, {{"port/USRDIR/quick.sav", "q"}});
  set_mtime(t / "port/USRDIR/quick.sav", 1234567890);
  ASSERT_TRUE(write_slot(loc, Side::Rpcs3, "", name_of("quick.sav"), t / "port/USRDIR/quick.sav", Side::Port));
  EXPECT_EQ(mtime(t / "rpcs3/game/ZQPL36052/USRDIR/quick.sav"), 1234567890u);
  EXPECT_EQ(write_slot(loc, Side::Rpcs3, "", name_of("quick.sav"), t / "none.sav", Side::Port),
            std::unexpected(tol::s(t / "none.sav") + ": No such file or directory"));
}

// The checkpoint is replaced as every file the launcher replaces: a private one stays
// private, and a link at its name is replaced, its target left as it was.
TEST(SlotWrite, ACheckpointKeepsItsModeAndNeverWritesThroughALink) {
  TempDir t;
  auto loc = locations_in(t.path);
  const fs::path quick = t / "rpcs3/game/ZQPL36052/USRDIR/quick.sav";
  plant(t.path, {{"port/USRDIR/quick.sav", "new"}, {"rpcs3/game/ZQPL36052/USRDIR/quick.sav", "old"}, {"outside", "keep"}});
  fs::permissions(quick, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_slot(loc, Side::Rpcs3, "", name_of("quick.sav"), t / "port/USRDIR/quick.sav", Side::Port));
  EXPECT_EQ(testkit::read_file(quick), "new");
  EXPECT_EQ(fs::status(quick).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  fs::remove(quick);
  fs::create_symlink(t / "outside", quick);
  ASSERT_TRUE(write_slot(loc, Side::Rpcs3, "", name_of("quick.sav"), t / "port/USRDIR/quick.sav", Side::Port));
  EXPECT_FALSE(fs::is_symlink(quick));
  EXPECT_EQ(testkit::read_file(quick), "new");
  EXPECT_EQ(testkit::read_file(t / "outside"), "keep");
  EXPECT_EQ(testkit::names_in(quick.parent_path()), std::vector<std::string>{"quick.sav"});
}

TEST(ReplaceDir, TargetsWithoutParentOrName) {
  auto fill = [](const fs::path&) -> tol::Result<void> { return {}; };
  EXPECT_EQ(replace_dir("/", fill), std::unexpected(std::string("no parent folder")));
  EXPECT_EQ(replace_dir("", fill), std::unexpected(std::string("no parent folder")));
  EXPECT_EQ(replace_dir("/tmp/x/..", fill), std::unexpected(std::string("no folder name")));
}

TEST(CopyTree, FilesFoldersSkipsAndFailures) {
  TempDir t;
  plant(t.path, {{"src/PARAM.SFO", "s"}, {"src/keep/PARAM.SFO", "k"}, {"src/a/b/c", "c"}, {"src/link -> a", ""},
                 {"src/empty/", ""}, {"src/x", "x"}});
  fs::permissions(t / "src/x", fs::perms::owner_read | fs::perms::owner_exec);
  set_mtime(t / "src/x", 1111111111);
  ASSERT_TRUE(platform::copy_tree(t / "src", t / "dst/deep", {"PARAM.SFO"}));
  EXPECT_EQ(*snapshot(t / "dst/deep"), (Tree{{"a/", ""}, {"a/b/", ""}, {"a/b/c", "c"}, {"empty/", ""},
                                             {"keep/", ""}, {"keep/PARAM.SFO", "k"}, {"x", "x"}}));
  EXPECT_EQ(fs::status(t / "dst/deep/x").permissions(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(mtime(t / "dst/deep/x"), 1111111111u);

  // Failures: a file where the target folder should be, a sub-folder that is a link, a
  // target file that is a link, a missing source.
  plant(t.path, {{"blocked", "file"}, {"dst2/b -> ../outside", ""}, {"outside/", ""}, {"dst3/x -> ../outside/x", ""}});
  EXPECT_EQ(platform::copy_tree(t / "src", t / "blocked/dst", {}).error(), tol::s(t / "blocked/dst") + ": Not a directory");
  EXPECT_EQ(platform::copy_tree(t / "src/a", t / "dst2", {}), std::unexpected(tol::s(t / "dst2/b") + ": Not a directory"));
  EXPECT_EQ(platform::copy_tree(t / "src", t / "dst3", {"a", "keep"}),
            std::unexpected(tol::s(t / "src/x") + ": Too many levels of symbolic links"));
  EXPECT_EQ(*snapshot(t / "outside"), (Tree{}));
  EXPECT_EQ(platform::copy_tree(t / "missing", t / "dst4", {}), std::unexpected(tol::s(t / "missing") + ": No such file or directory"));
  EXPECT_EQ(platform::copy_file(t / "missing", t / "f/g"), std::unexpected(tol::s(t / "missing") + ": No such file or directory"));
}

// A folder of the copy swapped for a link while the copy works: at the moment the copy
// makes dst/sub, the destination's or the source's "sub" is moved away and a link to a
// folder outside takes its place. Nothing is written through the link, nothing is read
// through it: the source folder already open is the one copied.
TEST(CopyTree, FolderSwappedForALinkMidCopyIsNeverFollowed) {
  struct Case {
    std::string side;  // whose "sub" becomes the link
    tol::Result<void> want;
    std::string at;  // what the copy leaves there
    Tree there;
  };
  const std::vector<Case> cases = {
      {"dst", std::unexpected(std::string("dst/sub: Not a directory")), "dst/sub", {{"", "-> ../outside"}}},
      {"src", {}, "dst", {{"sub/", ""}, {"sub/a", "a"}, {"sub/b", "b"}}},
  };
  for (const auto& c : cases) {
    TempDir t;
    plant(t.path, {{"src/sub/a", "a"}, {"src/sub/b", "b"}, {"outside/key", "secret"}});
    const Tree outside = tree_of(t / "outside");
    platform::CopySteps steps;
    steps.make_dir = [&](const tol::At& dir) {
      const int e = tol::make_dir_at(dir);
      if (dir.path == t / "dst/sub") {
        fs::rename(t / c.side / "sub", t / "moved");
        fs::create_symlink("../outside", t / c.side / "sub");
      }
      return e;
    };
    auto r = platform::copy_tree(t / "src", t / "dst", {}, steps);
    if (!r) r = std::unexpected(tol::Error(r.error().text().substr(t.path.string().size() + 1)));
    EXPECT_EQ(r, c.want) << c.side;
    EXPECT_EQ(tree_of(t / "outside"), outside) << c.side;
    EXPECT_EQ(snapshot(t / c.at), c.there) << c.side;
  }
}

// A copy onto a full file system: the error names the file being written, where the space
// ran out, not the save being read.
TEST(SaveCopies, AFullDiskNamesTheDestination) {
  constexpr std::uint64_t kNow = 1700000000;
  FileOps full = real_ops();
  full.copy_file = [](const tol::At& from, const tol::At& to) {
    return to.path.filename() == "DATA.BIN" ? ENOSPC : real_ops().copy_file(from, to);
  };
  struct Case {
    std::string what;
    std::function<tol::Result<void>(const Locations& loc)> run;
    std::string written;  // relative to the test folder
  };
  const std::vector<Case> cases = {
      {"a copy to the other side",
       [&](const Locations& loc) -> tol::Result<void> {
         TRY(copy_slot(loc, Side::Port, Side::Rpcs3, "00000001", kSlot, kNow, full));
         return {};
       },
       "rpcs3/home/00000001/savedata/.ZQPL36052_PROFILE.incoming/DATA.BIN"},
      {"a backup",
       [&](const Locations& loc) -> tol::Result<void> {
         TRY(create_backup(loc, Side::Port, "", std::nullopt, "manual", kNow, full));
         return {};
       },
       "backups/.20231114-221320-port-manual.partial/savedata/ZQPL36052_PROFILE/DATA.BIN"},
      {"an import",
       [&](const Locations& loc) -> tol::Result<void> {
         const fs::path zip = loc.backups_dir.parent_path() / "saves.zip";
         TRY(export_zip(loc, std::nullopt, zip, kNow));
         fs::remove_all(loc.port_savedata);
         TRY(import_zip(loc, zip, kNow, full));
         return {};
       },
       "port/savedata/.ZQPL36052_PROFILE.incoming/DATA.BIN"},
  };
  for (const auto& c : cases) {
    TempDir t;
    plant(t.path, {{kPortSlot + "PARAM.SFO", kPortSfo}, {kPortSlot + "DATA.BIN", "data"}});
    EXPECT_EQ(c.run(locations_in(t.path)), std::unexpected(tol::s(t / c.written) + ": No space left on device")) << c.what;
  }
}

TEST(CopySource, ChecksInOrder) {
  TempDir t;
  auto loc = locations_in(t.path);
  plant(t.path, {{kPortSlot + "D", "d"}, {"port/USRDIR/quick.sav", "q"}});
  struct Case { Side from, to; std::string user, slot; tol::Result<fs::path> want; };
  const std::vector<Case> cases = {
      {Side::Port, Side::Port, "x", "bad", std::unexpected(std::string("\"bad\": not a Tolvarinde save"))},
      {Side::Port, Side::Port, "x", "quick.sav", std::unexpected(std::string("copy to the same side"))},
      {Side::Port, Side::Rpcs3, "123", "quick.sav", std::unexpected(std::string("\"123\": not an RPCS3 user folder"))},
      {Side::Rpcs3, Side::Port, "00000001", "quick.sav",
       std::unexpected(tol::s(t / "rpcs3/game/ZQPL36052/USRDIR/quick.sav") + ": not there")},
      {Side::Rpcs3, Side::Port, "00000001", std::string(kSlot),
       std::unexpected(tol::s(t / "rpcs3/home/00000001/savedata" / kSlot) + ": not there")},
      {Side::Port, Side::Rpcs3, "00000001", "quick.sav", t / "port/USRDIR/quick.sav"},
      {Side::Port, Side::Rpcs3, "00000001", std::string(kSlot), t / "port/savedata" / kSlot},
  };
  for (const auto& c : cases) {
    auto slot = SlotName::parse(c.slot);
    EXPECT_EQ(slot ? copy_source(loc, c.from, c.to, c.user, *slot) : std::unexpected(slot.error()), c.want) << c.slot;
  }
}

TEST(RemoveSlot, ProfileAndCheckpoint) {
  TempDir t;
  auto loc = locations_in(t.path);
  plant(t.path, {{kRpcs3Slot + "D", "d"}, {kRpcs3Slot + "sub/E", "e"}, {"rpcs3/game/ZQPL36052/USRDIR/quick.sav", "q"}});
  ASSERT_TRUE(remove_slot(loc, Side::Rpcs3, "00000001", name_of(kSlot)));
  ASSERT_TRUE(remove_slot(loc, Side::Rpcs3, "", name_of("quick.sav")));
  EXPECT_EQ(*snapshot(t / "rpcs3"), (Tree{{"game/", ""}, {"game/ZQPL36052/", ""}, {"game/ZQPL36052/USRDIR/", ""},
                                          {"home/", ""}, {"home/00000001/", ""}, {"home/00000001/savedata/", ""}}));
  EXPECT_EQ(remove_slot(loc, Side::Rpcs3, "00000001", name_of(kSlot)),
            std::unexpected(tol::s(t / "rpcs3/home/00000001/savedata" / kSlot) + ": No such file or directory"));
}

namespace {

// The real file operations, numbered as they run. FailOne makes step `at` fail; StopFrom
// makes step `at` and every later one fail without touching the disk, as when the process
// dies there. Every rename or swap checks that nothing it publishes is still unflushed.
struct StepOps {
  enum Mode { Count, FailOne, StopFrom };
  Mode mode = Count;
  int at = -1;
  bool can_swap = true;
  int steps = 0;
  std::set<std::string> unflushed;
  FileOps ops;

  StepOps(Mode m, int k, bool swap) : mode(m), at(k), can_swap(swap) {
    const FileOps& real = real_ops();
    ops.make_dir = [this, &real](const tol::At& p) { return gate("make_dir", p.path) ? EIO : wrote(p.path, real.make_dir(p)); };
    ops.copy_file = [this, &real](const tol::At& a, const tol::At& b) { return gate("copy_file", b.path) ? EIO : wrote(b.path, real.copy_file(a, b)); };
    ops.write_file = [this, &real](const fs::path& p, std::string_view s) { return gate("write_file", p) ? EIO : wrote(p, real.write_file(p, s)); };
    ops.sync = [this, &real](const fs::path& p) {
      if (gate("sync", p)) return EIO;
      unflushed.erase(p.string());
      return 0;
    };
    ops.flush_tree = [this](const fs::path& p) {
      if (gate("flush_tree", p)) return EIO;
      forget(p);
      return 0;
    };
    ops.rename = [this, &real](const fs::path& a, const fs::path& b) {
      if (gate("rename", a)) return EIO;
      check_flushed(a);
      return real.rename(a, b);
    };
    ops.swap = [this, &real](const fs::path& a, const fs::path& b) {
      if (gate("swap", a)) return EIO;
      if (!can_swap) return EINVAL;
      check_flushed(a);
      return real.swap(a, b);
    };
    ops.remove_tree = [this, &real](const fs::path& p) {
      if (gate("remove_tree", p)) return EIO;
      forget(p);
      return real.remove_tree(p);
    };
  }
  StepOps(const StepOps&) = delete;

  std::vector<std::string> log;
  bool gate(const char* what, const fs::path& p) {
    log.push_back(fmt::format("{} {}", what, p.filename().string()));
    int k = steps++;
    return (mode == FailOne && k == at) || (mode == StopFrom && k >= at);
  }
  void forget(const fs::path& p) {
    std::erase_if(unflushed, [&](const std::string& u) { return u == p.string() || u.starts_with(p.string() + "/"); });
  }
  int wrote(const fs::path& p, int result) {
    unflushed.insert(p.string());
    return result;
  }
  void check_flushed(const fs::path& from) {
    for (const auto& u : unflushed)
      if (u == from.string() || u.starts_with(from.string() + "/")) ADD_FAILURE() << "published before it was flushed: " << u;
  }
};

struct Scenario {
  std::string what;
  Tree tree;
  Side from, to;
  std::string slot;
  std::string source, target;  // relative to the test folder
};

// The hidden working siblings left beside the target.
std::vector<std::string> leftovers(const fs::path& target) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(target.parent_path()))
    if (std::string name = e.path().filename().string(); name.starts_with('.')) out.push_back(name);
  return out;
}

}  // namespace

TEST(SlotWrite, EveryStopLeavesTheOldSlotOrTheNewOneWhole) {
  const FileOps quick = unflushed_ops();
  const std::vector<Scenario> scenarios = {
      {"a port slot over an RPCS3 slot",
       {{kPortSlot + "PARAM.SFO", kPortSfo}, {kPortSlot + "PARAM.PFD", "DATA.BIN\n"}, {kPortSlot + "DATA.BIN", "new"},
        {kPortSlot + "sub/NOTE", "n"}, {kRpcs3Slot + "PARAM.SFO", kRpcs3Old}, {kRpcs3Slot + "DATA.BIN", "old"},
        {kRpcs3Slot + "sub/OLD", "o"}},
       Side::Port, Side::Rpcs3, std::string(kSlot), kPortDir, kRpcs3Dir},
      {"an RPCS3 slot new on the port",
       {{kRpcs3Slot + "PARAM.SFO", kRpcs3Src}, {kRpcs3Slot + "DATA.BIN", "new"}, {kRpcs3Slot + "OTHER", "x"},
        {"port/savedata/ZQPL36052_OTHER/D", "d"}},
       Side::Rpcs3, Side::Port, std::string(kSlot), kRpcs3Dir, kPortDir},
  };
  for (const auto& s : scenarios) {
    auto run = [&](const fs::path& root, const FileOps& ops) {
      return write_slot(locations_in(root), s.to, "00000001", name_of(s.slot), root / s.source, s.from, ops);
    };
    TempDir ref;
    plant(ref.path, s.tree);
    fs::path target = ref / s.target;
    const auto old_slot = snapshot(target);
    ASSERT_TRUE(run(ref.path, real_ops())) << s.what;
    const auto new_slot = snapshot(target);
    ASSERT_NE(old_slot, new_slot) << s.what;

    for (bool can_swap : {true, false}) {
      StepOps counting(StepOps::Count, -1, can_swap);
      {
        TempDir t;
        plant(t.path, s.tree);
        ASSERT_TRUE(run(t.path, counting.ops)) << s.what;
        EXPECT_EQ(snapshot(t / s.target), new_slot) << s.what;
      }
      const int steps = counting.steps;
      ASSERT_GT(steps, 3) << s.what;
      for (auto mode : {StepOps::StopFrom, StepOps::FailOne})
        for (int k = 0; k < steps; ++k) {
          const std::string where = fmt::format("{}: {} at step {} of {}{}", s.what,
                                                mode == StepOps::StopFrom ? "stop" : "failure", k, steps,
                                                can_swap ? "" : " (no swap)");
          TempDir t;
          plant(t.path, s.tree);
          fs::path target = t / s.target;
          StepOps step(mode, k, can_swap);
          auto r = run(t.path, step.ops);
          auto now = snapshot(target);
          // Whatever the stop left, a slot that was there stays in the list.
          const auto listed = list_slots(locations_in(t.path), s.to, "00000001", false);
          EXPECT_TRUE(!old_slot || std::any_of(listed.begin(), listed.end(), [&](const Slot& l) { return l.name == s.slot; }))
              << where << ": the slot left the list";
          if (r) EXPECT_EQ(now, new_slot) << where;
          else if (mode == StepOps::FailOne) EXPECT_EQ(now, old_slot) << where;
          else if (now != old_slot && now != new_slot) {
            // Only a swap by two renames can stop with the name free, the old slot aside;
            // the next replacement of the slot puts it back first.
            EXPECT_FALSE(can_swap) << where;
            EXPECT_EQ(now, std::nullopt) << where;
            fs::path previous = target.parent_path() / ("." + target.filename().string() + ".previous");
            EXPECT_EQ(snapshot(previous), old_slot) << where;
            auto refused =
                replace_dir(target, [](const fs::path&) -> tol::Result<void> { return tol::err("no"); }, quick);
            EXPECT_EQ(refused, std::unexpected(std::string("no"))) << where;
            EXPECT_EQ(snapshot(target), old_slot) << where;
          }
          ASSERT_TRUE(run(t.path, quick)) << where;
          EXPECT_EQ(snapshot(target), new_slot) << where;
          EXPECT_EQ(leftovers(target), std::vector<std::string>{}) << where;
        }
    }
  }
}

// A slot a replace stopped between its two renames set aside is listed under its name, is
// put back by the next change on the side, and a delete finds it.
TEST(RemoveSlot, ASetAsideSlotIsListedPutBackAndDeletable) {
  TempDir t;
  auto loc = locations_in(t.path);
  const Tree aside = {{"port/savedata/.ZQPL36052_PROFILE.previous/DATA", "old"},
                      {"port/savedata/.ZQPL36052_PROFILE.incoming/DATA", "new"}};
  plant(t.path, aside);
  auto listed = list_slots(loc, Side::Port, "", false);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, kSlot);
  EXPECT_EQ(listed[0].path, (t / kPortDir).string());
  EXPECT_EQ(listed[0].bytes, 3u);
  restore_set_aside(loc);
  EXPECT_EQ(snapshot(t / kPortDir), (Tree{{"DATA", "old"}}));

  TempDir u;
  plant(u.path, aside);
  ASSERT_TRUE(remove_slot(locations_in(u.path), Side::Port, "", name_of(kSlot)));
  EXPECT_EQ(*snapshot(u / "port/savedata"), Tree{});
}

TEST(RemoveSlot, EveryStopLeavesTheWholeSlotOrNone) {
  const FileOps quick = unflushed_ops();
  const Tree tree = {{kPortSlot + "DATA.BIN", "d"}, {kPortSlot + "sub/E", "e"}, {kPortSlot + "sub/F", "f"},
                     {"src/NEW", "n"}};
  StepOps counting(StepOps::Count, -1, true);
  {
    TempDir t;
    plant(t.path, tree);
    ASSERT_TRUE(remove_slot(locations_in(t.path), Side::Port, "", name_of(kSlot), counting.ops));
  }
  for (int k = 0; k < counting.steps; ++k) {
    TempDir t;
    plant(t.path, tree);
    auto loc = locations_in(t.path);
    StepOps step(StepOps::StopFrom, k, true);
    (void)remove_slot(loc, Side::Port, "", name_of(kSlot), step.ops);
    auto now = snapshot(t / kPortDir);
    if (now) {
      EXPECT_EQ(*now, (Tree{{"DATA.BIN", "d"}, {"sub/", ""}, {"sub/E", "e"}, {"sub/F", "f"}})) << k;
    }
    // A new slot of the same name starts clean.
    ASSERT_TRUE(write_slot(loc, Side::Port, "", name_of(kSlot), t / "src", Side::Port, quick)) << k;
    EXPECT_EQ(snapshot(t / kPortDir), (Tree{{"NEW", "n"}})) << k;
    EXPECT_EQ(leftovers(t / kPortDir), std::vector<std::string>{}) << k;
  }
}
