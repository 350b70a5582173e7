// The floors of the source tree, read from its includes: arrows point down only, core
// reaches nothing above it but the system seam (the platform files that include nothing
// of the launcher's own), subjects serve each other without a circle, and only platform/
// asks which system it is built for or makes a call only Linux has. The table is read
// from the map in docs/ARCHITECTURE.md; the build (CMakeLists.txt) makes one library per
// floor along the same arrows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSrc = fs::path(TOL_SOURCE_DIR) / "launcher/native/src";

std::string text_of(const fs::path& file);

// What each folder may include besides itself: the table of docs/ARCHITECTURE.md between
// its floors markers, one row a folder ("| launch | desktop, install, ... |"). The
// programs (the files with main) put the two top floors together.
std::map<std::string, std::set<std::string>> floors_of_map() {
  const std::string map = text_of(fs::path(TOL_SOURCE_DIR) / "docs/ARCHITECTURE.md");
  const auto begin = map.find("<!-- floors");
  const auto end = map.find("<!-- /floors -->");
  std::map<std::string, std::set<std::string>> out;
  if (begin == std::string::npos || end == std::string::npos || end < begin) return out;
  std::istringstream lines(map.substr(begin, end - begin));
  const std::regex row(R"re(^\|\s*([a-z_]+)\s*\|([^|]*)\|\s*$)re");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row) || m[1] == "folder") continue;
    auto& may = out[m[1]];
    std::istringstream names(std::regex_replace(m[2].str(), std::regex(","), " "));
    for (std::string name; names >> name;) may.insert(name);
  }
  return out;
}
const std::map<std::string, std::set<std::string>> kMayInclude = floors_of_map();
const std::set<std::string> kPrograms = {"main.cpp", "window/selftest_main.cpp"};

// Calls, fields and paths only Linux has; platform/ keeps them behind its functions.
const std::regex kLinuxOnly(R"re(\b(st_[amc]tim|pipe2|close_range|sched_getaffinity)\b|addclosefrom_np|"/proc\b)re");

std::string text_of(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The system seam as the build lists it (SYSTEM_SEAM in CMakeLists.txt): its headers are
// the ones core may include.
std::set<std::string> system_seam() {
  const std::string cmake = text_of(fs::path(TOL_SOURCE_DIR) / "CMakeLists.txt");
  std::smatch m;
  std::set<std::string> out;
  if (!std::regex_search(cmake, m, std::regex(R"re(set\(SYSTEM_SEAM ([^)]*)\))re"))) return out;
  std::istringstream words(m[1].str());
  for (std::string w; words >> w;) out.insert(w);
  return out;
}

std::vector<fs::path> sources() {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(kSrc)) {
    const auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) out.push_back(e.path());
  }
  return out;
}

std::string floor_of(const fs::path& file) {
  const fs::path rel = file.lexically_relative(kSrc);
  return kPrograms.contains(rel.generic_string()) ? "programs" : rel.begin()->string();
}

std::string rel_of(const fs::path& file) { return file.lexically_relative(kSrc).generic_string(); }

}  // namespace

TEST(Layers, EveryIncludePointsDownTheTable) {
  // A header of another folder is named by its folder; "../" would step around the floors.
  const std::regex include(R"re(#include "(([a-z_]+)/[^"]+|[^"]+)")re");
  const std::set<std::string> seam = system_seam();
  ASSERT_TRUE(kMayInclude.contains("core") && kMayInclude.contains("programs")) << "the map's floors table was not read";
  std::vector<std::string> wrong;
  std::size_t seen = 0;
  for (const auto& file : sources()) {
    const std::string floor = floor_of(file);
    ASSERT_TRUE(kMayInclude.contains(floor)) << floor << ": a folder the table does not know";
    const std::string text = text_of(file);
    for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) {
      ++seen;
      const std::string header = (*it)[1];
      const std::string target = (*it)[2];
      // The seam itself includes only its own headers.
      const bool beside = header.find('/') == std::string::npos;
      const bool allowed = seam.contains(rel_of(file))
                               ? seam.contains(header)
                               : beside || target == floor || kMayInclude.at(floor).contains(target) || seam.contains(header);
      if (!allowed) wrong.push_back(rel_of(file) + " -> " + header);
    }
  }
  EXPECT_GT(seen, 100u);  // the tree was read
  EXPECT_EQ(wrong, std::vector<std::string>{});
}

TEST(Layers, TheSystemSeamIsPlatformFilesThatExist) {
  const std::set<std::string> seam = system_seam();
  EXPECT_TRUE(seam.contains("platform/places.h"));
  for (const auto& file : seam) {
    EXPECT_TRUE(file.starts_with("platform/")) << file;
    EXPECT_TRUE(fs::is_regular_file(kSrc / file)) << file;
  }
}

TEST(Layers, OnlyPlatformAsksWhichSystemItIsBuiltForOrCallsWhatOnlyLinuxHas) {
  std::vector<std::string> wrong;
  for (const auto& file : sources()) {
    if (floor_of(file) == "platform") continue;
    const std::string text = text_of(file);
    if (text.find("__APPLE__") != std::string::npos || text.find("__linux__") != std::string::npos)
      wrong.push_back(rel_of(file));
    for (std::sregex_iterator it(text.begin(), text.end(), kLinuxOnly), end; it != end; ++it)
      wrong.push_back(rel_of(file) + ": " + it->str());
  }
  EXPECT_EQ(wrong, std::vector<std::string>{});
}

TEST(Layers, TheLinuxOnlyPatternSeesEachKind) {
  struct Case { std::string_view text; bool linux_only; };
  const Case cases[] = {
      {"return st.st_mtim.tv_sec;", true},
      {"ns_of(st.st_ctim)", true},
      {"posix_spawn_file_actions_addclosefrom_np(&fa, 3);", true},
      {"::pipe2(p, O_CLOEXEC)", true},
      {"::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC)", true},
      {"if (::sched_getaffinity(0, sizeof set, &set) == 0)", true},
      {"DIR* d = ::opendir(\"/proc\");", true},
      {"read(\"/proc/self/fd\")", true},
      {"return platform::mtime_of(st).tv_sec;", false},
      {"#include \"core/process.h\"", false},
      {"// scans /proc for the game", false},
      {"st.st_mtimespec", false},
      {"platform::usable_cpus()", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::regex_search(c.text.begin(), c.text.end(), kLinuxOnly), c.linux_only) << c.text;
}
