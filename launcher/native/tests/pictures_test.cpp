#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/pictures.h"
#include "saves_fixtures.h"

using namespace tol;
using savetest::hostile_files;
using testkit::TempDir;
using testkit::write_file;
namespace fs = std::filesystem;

namespace {

// The limit the tests name pictures under (hostile_files' oversized file is past it).
constexpr std::uint64_t kLimit = 2 * 1024 * 1024;

// A clock an hour ahead: every file written by the test has settled.
tol::FileStamp::Time later() { return std::chrono::system_clock::now() + std::chrono::hours(1); }

// Replaces the file at `path` by a new one (another inode) holding `bytes`, as a rename does.
void swap_in(const fs::path& path, const std::string& bytes) {
  write_file(path.string() + ".new", bytes);
  fs::rename(path.string() + ".new", path);
}

}  // namespace

// An address serves the bytes of the file it was given for, as they are now; the same
// unchanged file keeps its address, so the web view may keep the picture; addresses the
// shelf never gave, paths among them, serve nothing.
TEST(Pictures, AnAddressServesExactlyItsFile) {
  TempDir t;
  PictureShelf shelf(PictureShelf::kKept, later);
  write_file(t / "ZQPL36052_A/ICON0.PNG", "picture A");
  write_file(t / "ZQPL36052_B/ICON0.PNG", "picture B");
  auto a = shelf.name(t / "ZQPL36052_A/ICON0.PNG", kLimit);
  auto b = shelf.name(t / "ZQPL36052_B/ICON0.PNG", kLimit);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->starts_with(kPicturePrefix)) << *a;
  EXPECT_NE(*a, *b);
  EXPECT_EQ(shelf.read(*a).value(), "picture A");
  EXPECT_EQ(shelf.read(*b).value(), "picture B");
  EXPECT_EQ(shelf.read(*a).value(), "picture A") << "read again";
  EXPECT_EQ(shelf.name(t / "ZQPL36052_A/ICON0.PNG", kLimit), a) << "the same version keeps its address";

  const std::string outside = (t / "ZQPL36052_A/ICON0.PNG").string();
  for (const std::string& unknown : {std::string(kPicturePrefix) + "0123456789abcdef0123456789abcdef",
                                     a->substr(0, a->size() - 1), *a + "0", std::string(kPicturePrefix),
                                     std::string(kPicturePrefix) + "../ZQPL36052_A/ICON0.PNG", outside, std::string()})
    EXPECT_FALSE(shelf.read(unknown)) << unknown;

  // A file written a moment ago may still change unseen: a new address each time.
  PictureShelf now;
  auto first = now.name(t / "ZQPL36052_A/ICON0.PNG", kLimit);
  auto second = now.name(t / "ZQPL36052_A/ICON0.PNG", kLimit);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(now.read(*second).value(), "picture A");
}

// What the catalogue may not name gets no address: a link at the picture's place or at
// the slot's, what is not a regular file, a picture of kLimit bytes or more.
TEST(Pictures, OnlyRegularFilesBelowTheLimitInRealFoldersAreNamed) {
  TempDir probe;
  for (const auto& h : hostile_files(probe / "outside.png", "the secret")) {
    TempDir t;
    fs::create_directories(t / "ZQPL36052_A");
    h.make(t / "ZQPL36052_A/ICON0.PNG");
    EXPECT_EQ(PictureShelf().name(t / "ZQPL36052_A/ICON0.PNG", kLimit), std::nullopt) << h.what;
  }
  TempDir t;
  write_file(t / "elsewhere/ICON0.PNG", "a picture in a folder outside");
  fs::create_directories(t / "savedata");
  fs::create_directory_symlink(t / "elsewhere", t / "savedata/ZQPL36052_L");
  EXPECT_EQ(PictureShelf().name(t / "savedata/ZQPL36052_L/ICON0.PNG", kLimit), std::nullopt) << "a linked slot folder";
  for (auto [size, named] : {std::pair{kLimit - 1, true}, {kLimit, false}}) {
    write_file(t / "S/ICON0.PNG", std::string(size, 'p'));
    PictureShelf shelf;
    auto address = shelf.name(t / "S/ICON0.PNG", kLimit);
    EXPECT_EQ(address.has_value(), named) << size;
    if (address) {
      EXPECT_EQ(shelf.read(*address).value().size(), size);
    }
  }
}

// A named file that has changed since is refused, whatever took its place (and a new
// version gets a new address): another file of the same length, a link (to the picture's
// own old bytes outside, or to the secret), a folder, a grown file; and a folder that
// became a link to a copy of itself.
TEST(Pictures, AFileChangedSinceItWasNamedIsRefused) {
  const std::string picture = "the picture";
  struct Case {
    std::string what;
    std::function<void(const fs::path& slot, const fs::path& outside)> change;
  };
  const std::vector<Case> cases = {
      {"another file of the same length", [&](const fs::path& slot, const fs::path&) { swap_in(slot / "ICON0.PNG", "THE PICTURE"); }},
      {"a link to a file outside",
       [](const fs::path& slot, const fs::path& outside) {
         fs::remove(slot / "ICON0.PNG");
         fs::create_symlink(outside, slot / "ICON0.PNG");
       }},
      {"a folder",
       [](const fs::path& slot, const fs::path&) {
         fs::remove(slot / "ICON0.PNG");
         fs::create_directories(slot / "ICON0.PNG/x");
       }},
      {"grown past the limit",
       [&](const fs::path& slot, const fs::path&) { write_file(slot / "ICON0.PNG", picture + std::string(kLimit, '\0')); }},
      {"gone", [](const fs::path& slot, const fs::path&) { fs::remove(slot / "ICON0.PNG"); }},
      {"the slot folder a link to its copy",
       [](const fs::path& slot, const fs::path&) {
         fs::rename(slot, slot.string() + ".moved");
         fs::create_directory_symlink(slot.string() + ".moved", slot);
       }},
  };
  for (const auto& c : cases) {
    TempDir t;
    const fs::path slot = t / "savedata/ZQPL36052_A";
    write_file(slot / "ICON0.PNG", picture);
    write_file(t / "outside.png", "the secret");
    PictureShelf shelf(PictureShelf::kKept, later);
    auto address = shelf.name(slot / "ICON0.PNG", kLimit);
    ASSERT_TRUE(address) << c.what;
    c.change(slot, t / "outside.png");
    auto read = shelf.read(*address);
    EXPECT_FALSE(read) << c.what << ": " << read.value_or("");
    // What stands there now, when it can be named at all, gets an address of its own.
    auto again = shelf.name(slot / "ICON0.PNG", kLimit);
    EXPECT_NE(again, address) << c.what;
  }
}

// The shelf keeps the newest pictures it named; naming one again makes it the newest.
TEST(Pictures, OnlyTheNewestNamesAreKept) {
  TempDir t;
  PictureShelf shelf(2, later);
  std::vector<std::string> addresses;
  for (const char* slot : {"A", "B", "C"}) {
    write_file(t / slot / "ICON0.PNG", slot);
    addresses.push_back(*shelf.name(t / slot / "ICON0.PNG", kLimit));
    if (std::string_view(slot) == "B") {
      EXPECT_EQ(shelf.name(t / "A/ICON0.PNG", kLimit), addresses[0]);
    }
  }
  EXPECT_EQ(shelf.read(addresses[0]).value(), "A");
  EXPECT_FALSE(shelf.read(addresses[1]));
  EXPECT_EQ(shelf.read(addresses[2]).value(), "C");
}

// What a hold names stays served however many more are named, and the same version named
// again keeps its address; when the hold ends its pictures join the rest, of which only
// the newest `kept` stay.
TEST(Pictures, AHoldKeepsEveryPictureItNamedUntilItEnds) {
  TempDir t;
  PictureShelf shelf(1, later);
  for (const char* slot : {"A", "B", "C", "D", "E"}) write_file(t / slot / "ICON0.PNG", slot);
  const auto named = [&](const std::string& slot, PictureShelf::Hold* hold) {
    return shelf.name(t / slot / "ICON0.PNG", kLimit, hold).value();
  };
  const auto served = [&](const std::vector<std::string>& addresses) {
    std::string out;
    for (const auto& a : addresses) out += shelf.read(a).value_or("-");
    return out;
  };
  std::vector<std::string> held;
  {
    PictureShelf::Hold hold;
    for (const char* slot : {"A", "B", "C"}) held.push_back(named(slot, &hold));
    const std::vector<std::string> loose = {named("D", nullptr), named("E", nullptr)};
    EXPECT_EQ(served(held), "ABC");
    EXPECT_EQ(served(loose), "-E") << "only the newest one held by no one is kept";
    EXPECT_EQ(named("A", nullptr), held[0]) << "named again unheld: still held, same address";
    PictureShelf::Hold moved = std::move(hold);
    EXPECT_EQ(served(held), "ABC") << "the hold moved";
    PictureShelf::Hold second;
    EXPECT_EQ(named("B", &second), held[1]);
    moved = PictureShelf::Hold();
    EXPECT_EQ(served(held), "-BC") << "B still held by the second hold; of A and C let go, the newest kept";
  }
  EXPECT_EQ(served(held), "-B-") << "every hold ended";
}
