#include <gtest/gtest.h>

#include "launch/mods.h"
#include "testkit.h"

using namespace tol;
namespace fs = std::filesystem;
using testkit::write_file;

namespace {
struct Place : testkit::DataRoot {
  fs::path mods = data / "mods";
};

const char* const kTexture = "0123456789abcdef.png";
}  // namespace

TEST(Mods, NoModsFolderIsCreatedAndEmpty) {
  Place p;
  EXPECT_EQ(p.call("list_mods"),
            Json({{"dir", p.mods.string()}, {"dumpDir", (p.tmp / "data/texture-dump").string()}, {"packs", Json::array()}}));
  EXPECT_TRUE(fs::is_directory(p.mods));
  EXPECT_FALSE(fs::exists(p.tmp / "data/texture-dump"));
}

TEST(Mods, TextureNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0123456789abcdef.png", true},   {"0123456789ABCDEF_2.PNG", true}, {"0123456789abcdef_.Png", true},
      {"0123456789abcdef0.png", false}, {"0123456789abcde.png", false},   {"0123456789abcdeg_.png", false},
      {"0123456789abcdef.jpg", false},  {"0123456789abcdef.pn", false},   {"0123456789abcdef", false},
  };
  for (auto& [name, want] : cases) EXPECT_EQ(mods::is_texture_name(name), want) << name;
}

TEST(Mods, CountTexturesWalksSixLevelsBelowThePack) {
  testkit::TempDir tmp;
  fs::path level = tmp / "pack";
  for (int depth = 0; depth <= 7; ++depth) {  // one texture on each level; level 7 is too deep
    write_file(level / kTexture, "png");
    level /= "d";
  }
  write_file(tmp / "pack/.0123456789abcdef.png", "hidden file");
  write_file(tmp / "pack/.hidden/0123456789abcdef.png", "hidden folder");
  write_file(tmp / "pack/notes.txt", "");
  fs::create_directories(tmp / "pack/fedcba9876543210.png");  // a folder with a texture's name
  write_file(tmp / "pack/fedcba9876543210.png/0123456789abcdee.png", "png");
  write_file(tmp / "shared/0123456789abcdef.png", "png");
  fs::create_symlink(tmp / "shared", tmp / "pack/linked");
  write_file(tmp / "pack/0123456789abcdef\xff.PNG", "a name that is not UTF-8 after its key");
  fs::create_symlink(tmp / "pack/notes.txt", tmp / "pack/0123456789abcdef_link.png");  // a link to a file
  EXPECT_EQ(mods::count_textures(tmp / "pack", 0), 7u + 1u + 1u + 2u);
  EXPECT_EQ(mods::count_textures(tmp / "missing", 0), 0u);
}

TEST(Mods, CountTexturesCountsEachRealFolderOnce) {
  // Links to "." inside the pack, and two folders linking to each other: every real
  // texture counts once, however many names lead to its folder.
  testkit::TempDir tmp;
  const fs::path pack = tmp / "pack";
  write_file(pack / kTexture, "png");
  for (auto name : {"again", "once more", "and again"}) fs::create_symlink(".", pack / name);
  write_file(pack / "a/0123456789abcdea.png", "png");
  write_file(pack / "b/0123456789abcdeb.png", "png");
  fs::create_symlink("../b", pack / "a/to-b");
  fs::create_symlink("../a", pack / "b/to-a");
  // A folder reached six levels down (where its own folders are not entered) and one
  // level down counts from the shallower place: its inner texture too.
  write_file(tmp / "far/0123456789abcdec.png", "png");
  write_file(tmp / "far/inner/0123456789abcded.png", "png");
  fs::create_directories(pack / "x/x/x/x/x");
  fs::create_symlink(tmp / "far", pack / "x/x/x/x/x/far");
  fs::create_symlink(tmp / "far", pack / "near");
  EXPECT_EQ(mods::count_textures(pack, 0), 3u + 2u);
  EXPECT_EQ(mods::count_textures(pack, 5), 3u + 1u);  // one level: the pack's folders, not theirs
}

TEST(Mods, Descriptions) {
  const std::string e300 = [] { std::string s; for (int i = 0; i < 300; ++i) s += "\xC3\xA9"; return s; }();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"\n \t \n  HD rocks  \nsecond", "HD rocks"},
      {"\r\n\r\nx\r\n", "x"},
      {std::string(300, 'a'), std::string(200, 'a')},
      {e300, e300.substr(0, 400)},  // 200 characters, not bytes
      {"  \n\n", ""},
  };
  for (auto& [info, want] : cases) EXPECT_EQ(mods::description_of(info), want) << info;
}

TEST(Mods, SortKeysLowerAllOfUnicode) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Alpha", "alpha"},
      {" Pack ", " pack "},
      {"\xC3\x89" "clair", "\xC3\xA9" "clair"},                                       // Éclair
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                                       // İ: i and a combining dot
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},     // ΟΔΟΣ: final sigma
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                     // ΣΑ
      {"\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},                                   // ΑΣ.
      {"\xD0\x96", "\xD0\xB6"},                                                     // Ж
  };
  for (auto& [name, want] : cases) EXPECT_EQ(mods::sort_key(name), want) << name;
}

TEST(Mods, ListTable) {
  Place p;
  for (auto name : {"beta", "Alpha", "alpha", " Pack ", "zeta", "\xC3\x89" "clair", ".cache", "a,b", "back\\slash", "   "})
    fs::create_directories(p.mods / name);
  write_file(p.mods / "pack", "a plain file");
  write_file(p.tmp / "elsewhere/0123456789abcdef.png", "png");
  fs::create_symlink(p.tmp / "elsewhere", p.mods / "linked");
  fs::create_symlink(p.tmp / "missing", p.mods / "dangling");
  write_file(p.mods / "beta/info.txt", "\n  \n  HD rocks  \n");
  write_file(p.mods / "beta/tex/0123456789ABCDEF_2.PNG", "png");
  write_file(p.mods / "beta/0123456789abcdef.png", "png");
  write_file(p.mods / "zeta/info.txt", "bad \xff\n");  // not UTF-8: no description

  // Alpha and alpha lower to the same key: they keep the listing's order.
  std::vector<std::string> alphas;
  for (auto& e : fs::directory_iterator(p.mods))
    if (auto n = e.path().filename().string(); n == "Alpha" || n == "alpha") alphas.push_back(n);

  auto view = p.call("list_mods");
  ASSERT_TRUE(view);
  std::vector<std::string> names;
  for (auto& pack : (*view)["packs"]) names.push_back(pack["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{" Pack ", alphas[0], alphas[1], "beta", "linked", "zeta", "\xC3\x89" "clair"}));
  EXPECT_EQ((*view)["packs"][3], Json({{"name", "beta"}, {"textures", 2}, {"description", "HD rocks"}}));
  EXPECT_EQ((*view)["packs"][4], Json({{"name", "linked"}, {"textures", 1}, {"description", ""}}));
  EXPECT_EQ((*view)["packs"][5]["description"], "");
}

TEST(Mods, LongInfoFilesAreDescribedFromTheirStart) {
  // Only the first 64 KiB are read; a line the cut splits (even inside a character) is
  // left out, and the description comes from the lines before it.
  const std::size_t limit = 64u << 10;
  const std::string e_acute = "\xC3\xA9";
  std::string filler;
  while (filler.size() < 100u << 10) filler += e_acute;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\n  Big HD pack  \n" + filler + "\n", "Big HD pack"},
      {"\n" + std::string(limit - 1, 'x'), std::string(200, 'x')},  // exactly the limit: all of it
      {"x" + filler + "\nlater line\n", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Place p;
    write_file(p.mods / "pack/info.txt", cases[i].first);
    auto view = p.call("list_mods");
    ASSERT_TRUE(view);
    EXPECT_EQ((*view)["packs"][0]["description"], cases[i].second) << i;
  }
}

TEST(Mods, PackNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a", true}, {"HD pack", true}, {"", false}, {".cache", false}, {"a,b", false}, {"a/b", false}, {"a\\b", false},
  };
  for (auto& [name, want] : cases) EXPECT_EQ(mods::valid_pack_name(name), want) << name;
}
