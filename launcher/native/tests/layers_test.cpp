// The floors of the source tree, read from its includes: arrows point down only, core
// reaches nothing above it (platform/places.h, constants only, is its one outside
// header), subjects serve each other without a circle, and only platform/ asks which
// system it is built for. The table is the picture in docs/ARCHITECTURE.md.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSrc = fs::path(TOL_SOURCE_DIR) / "launcher/native/src";

// What each folder may include besides itself.
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"main.cpp", {"app", "window"}},
    {"window", {"app", "platform", "core"}},
    {"cli", {"app", "install", "launch", "saves", "desktop", "reports", "update", "formats", "platform", "core"}},
    {"app", {"cli", "install", "launch", "saves", "desktop", "reports", "update", "formats", "platform", "core"}},
    {"launch", {"desktop", "install", "reports", "saves", "formats", "platform", "core"}},
    {"update", {"desktop", "install", "formats", "platform", "core"}},
    {"desktop", {"install", "formats", "platform", "core"}},
    {"reports", {"install", "formats", "platform", "core"}},
    {"install", {"formats", "platform", "core"}},
    {"saves", {"formats", "platform", "core"}},
    {"formats", {"core"}},
    {"platform", {"core"}},
    {"core", {}},
};
// Single headers a lower floor may include: constants with no includes of their own.
const std::set<std::string> kLeafHeaders = {"platform/places.h"};

std::vector<fs::path> sources() {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(kSrc)) {
    const auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) out.push_back(e.path());
  }
  return out;
}

std::string floor_of(const fs::path& file) { return file.lexically_relative(kSrc).begin()->string(); }

std::string text_of(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(Layers, EveryIncludePointsDownTheTable) {
  const std::regex include(R"re(#include "([a-z_]+)/[^"]+")re");
  std::vector<std::string> wrong;
  std::size_t seen = 0;
  for (const auto& file : sources()) {
    const std::string floor = floor_of(file);
    ASSERT_TRUE(kMayInclude.contains(floor)) << floor << ": a folder the table does not know";
    const std::string text = text_of(file);
    for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) {
      ++seen;
      const std::string target = (*it)[1];
      const std::string header = it->str().substr(10, it->length() - 11);
      if (target == floor || kMayInclude.at(floor).contains(target) || kLeafHeaders.contains(header)) continue;
      wrong.push_back(file.lexically_relative(kSrc).string() + " -> " + header);
    }
  }
  EXPECT_GT(seen, 100u);  // the tree was read
  EXPECT_EQ(wrong, std::vector<std::string>{});
  for (const auto& leaf : kLeafHeaders) EXPECT_EQ(text_of(kSrc / leaf).find("#include \""), std::string::npos) << leaf;
}

TEST(Layers, OnlyPlatformAsksWhichSystemItIsBuiltFor) {
  std::vector<std::string> wrong;
  for (const auto& file : sources()) {
    if (floor_of(file) == "platform") continue;
    const std::string text = text_of(file);
    if (text.find("__APPLE__") != std::string::npos || text.find("__linux__") != std::string::npos)
      wrong.push_back(file.lexically_relative(kSrc).string());
  }
  EXPECT_EQ(wrong, std::vector<std::string>{});
}
