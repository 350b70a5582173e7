#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "platform/trash.h"
#include "platform/trash_testing.h"
#include "testkit.h"

using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;
namespace fs = std::filesystem;

namespace {

// The lines of a .trashinfo but its date, which must be a local time of the right form.
std::string record_without_date(const fs::path& info) {
  const std::string text = read_file(info);
  const auto at = text.find("DeletionDate=");
  EXPECT_NE(at, std::string::npos) << text;
  if (at == std::string::npos) return text;
  const std::string date = text.substr(at + 13, text.find('\n', at) - at - 13);
  EXPECT_EQ(date.size(), 19u) << date;
  EXPECT_EQ(date[10], 'T') << date;
  return text.substr(0, at);
}

}  // namespace

// The home Trash takes what lies on its drive, made when missing, under a name of its own
// when one is taken; the record names the item's old place, percent-encoded.
TEST(Trash, HomeTrashTakesTheItemWithItsRecord) {
  TempDir tmp;
  testkit::ScopedEnv xdg{"XDG_DATA_HOME", (tmp / "xdg").string()};
  const fs::path item = tmp / "my docs" / "Acentuação%";
  write_file(item / "letter.txt", "dear");
  auto went = platform::move_to_trash(item);
  ASSERT_TRUE(went) << went.error();
  EXPECT_EQ(*went, tmp / "xdg/Trash/files/Acentuação%");
  EXPECT_FALSE(fs::exists(item));
  EXPECT_EQ(read_file(*went / "letter.txt"), "dear");
  EXPECT_EQ(record_without_date(tmp / "xdg/Trash/info/Acentuação%.trashinfo"),
            "[Trash Info]\nPath=" + (tmp / "my%20docs").string() + "/Acentua%C3%A7%C3%A3o%25\n");
  // A second item of the same name, and a file in files/ that has no record.
  write_file(item / "letter.txt", "again");
  write_file(tmp / "xdg/Trash/files/Acentuação%.2", "orphan");
  auto second = platform::move_to_trash(item);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, tmp / "xdg/Trash/files/Acentuação%.3");
  EXPECT_EQ(read_file(*second / "letter.txt"), "again");
  EXPECT_EQ(read_file(tmp / "xdg/Trash/files/Acentuação%.2"), "orphan");
  // A relative XDG_DATA_HOME is passed over: the Trash under ~/.local/share.
  testkit::ScopedEnv home{"HOME", (tmp / "home").string()};
  testkit::ScopedEnv relative{"XDG_DATA_HOME", "xdg"};
  write_file(item / "x", "x");
  auto third = platform::move_to_trash(item);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*third, tmp / "home/.local/share/Trash/files/Acentuação%");
}

// An item the home Trash cannot take (here: its place is a file) goes to its drive's own
// Trash, the shared .Trash/<uid> or .Trash-<uid>, with a path relative to the drive's top;
// where neither can take it, it stays where it was, with kind NoTrash naming it.
TEST(Trash, DriveTrashOrNone) {
  const std::string uid = std::to_string(::getuid());
  struct Case {
    std::string name;
    std::function<void(const fs::path& top)> layout;
    std::optional<std::string> trash;  // relative to the top; none: NoTrash
  };
  const std::vector<Case> cases{
      {"nothing there yet", [](const fs::path&) {}, ".Trash-" + uid},
      {"a shared .Trash", [](const fs::path& top) {
         fs::create_directories(top / ".Trash");
         ASSERT_EQ(::chmod((top / ".Trash").c_str(), 01777), 0);
       }, ".Trash/" + uid},
      {"a .Trash without the sticky bit", [](const fs::path& top) { fs::create_directories(top / ".Trash"); },
       ".Trash-" + uid},
      {"a link for .Trash", [](const fs::path& top) {
         fs::create_directories(top / "elsewhere");
         ASSERT_EQ(::chmod((top / "elsewhere").c_str(), 01777), 0);
         fs::create_directory_symlink(top / "elsewhere", top / ".Trash");
       }, ".Trash-" + uid},
      {"a file for .Trash-uid", [&](const fs::path& top) { write_file(top / (".Trash-" + uid), "x"); }, std::nullopt},
      {"a link for .Trash-uid", [&](const fs::path& top) {
         fs::create_directories(top / "elsewhere");
         fs::create_directory_symlink(top / "elsewhere", top / (".Trash-" + uid));
       }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path top = tmp / "drive", item = top / "games" / "cache";
    write_file(tmp / "home-trash", "not a folder");
    write_file(item / "mine.txt", "mine");
    c.layout(top);
    auto went = platform::testing::move_to_trash_in(item, std::nullopt, tmp / "home-trash", top);
    if (c.trash) {
      ASSERT_TRUE(went) << went.error();
      EXPECT_EQ(*went, top / *c.trash / "files/cache");
      EXPECT_EQ(read_file(*went / "mine.txt"), "mine");
      EXPECT_EQ(record_without_date(top / *c.trash / "info/cache.trashinfo"), "[Trash Info]\nPath=games/cache\n");
      EXPECT_FALSE(fs::exists(top / "elsewhere/files"));
    } else {
      ASSERT_FALSE(went);
      EXPECT_EQ(went.error().kind(), tol::ErrorKind::NoTrash) << went.error();
      EXPECT_EQ(went.error().subject(), item.string());
      EXPECT_EQ(read_file(item / "mine.txt"), "mine");
    }
  }
}

// An item whose name came to hold another folder after it was checked stays put.
TEST(Trash, OnlyTheItemChecked) {
  TempDir tmp;
  testkit::ScopedEnv xdg{"XDG_DATA_HOME", (tmp / "xdg").string()};
  write_file(tmp / "cache/a", "a");
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "cache").c_str(), &st), 0);
  fs::rename(tmp / "cache", tmp / "moved");
  write_file(tmp / "cache/b", "b");
  EXPECT_FALSE(platform::move_to_trash(tmp / "cache", platform::FileId{st.st_dev, st.st_ino}));
  EXPECT_EQ(read_file(tmp / "cache/b"), "b");
  EXPECT_FALSE(fs::exists(tmp / "xdg/Trash/info/cache.trashinfo"));
}
