#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>

#include <fmt/format.h>

#include "saves/catalogue.h"
#include "saves/digest.h"
#include "saves/locations.h"
#include "saves_fixtures.h"

using namespace saves;
using namespace savetest;
using testkit::TempDir;
using testkit::write_file;
namespace fs = std::filesystem;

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

// A listing of many slots reads them side by side: each slot still gets its own files'
// hash, size and title, whatever number of files the slots before it had.
TEST(SaveHash, AListingOfManySlotsGivesEachItsOwnHash) {
  TempDir t;
  Tree tree;
  for (int i = 0; i < 300; ++i) {
    const std::string slot = fmt::format("port/savedata/ZQPL36052_{:03d}/", i);
    if (i % 5 == 0) tree[slot + "PARAM.SFO"] = kPortSfo;
    for (int f = 0; f < i % 4; ++f) tree[slot + fmt::format("F{}", f)] = std::string(i + f, 'a' + f);
    if (i % 4 == 0) tree[slot] = "";
  }
  plant(t.path, tree);
  const auto slots = list_slots(locations_in(t.path), Side::Port, "", false);
  ASSERT_EQ(slots.size(), 300u);
  for (int i = 0; i < 300; ++i) {
    const Slot& s = slots[static_cast<std::size_t>(i)];
    ASSERT_EQ(s.name, fmt::format("ZQPL36052_{:03d}", i));
    EXPECT_EQ(s.hash, hex16(slot_hash(t / "port/savedata" / s.name))) << s.name;
    EXPECT_EQ(s.title, i % 5 == 0 ? "Kestrune" : "") << s.name;
  }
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
