// The floors of the source tree, read from its includes: arrows point down only, core
// reaches nothing above it but system/ (the ground floor, which includes nothing of the
// launcher's own), subjects serve each other without a circle, and only system/ and
// platform/ ask which system they are built for or make a call only some systems have.
// The table is read from the map in docs/ARCHITECTURE.md, and only from there; the build
// (CMakeLists.txt) makes one library per floor along the same arrows.
#include <gtest/gtest.h>

#include <algorithm>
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
// programs (the files with main, and loading.cpp, their first code) put the two top
// floors together.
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
const std::set<std::string> kPrograms = {"main.cpp", "window/selftest_main.cpp", "loading.cpp"};

// Calls, fields and paths only Linux has, and the calls named "_np" (not portable): system/
// and platform/ keep them behind their functions.
const std::regex kSystemOnly(
    R"re(\b(st_[amc]tim|pipe2|close_range|sched_getaffinity|F_SETPIPE_SZ)\b|posix_spawn_file_actions_add\w+_np|"/proc\b)re");
const std::set<std::string> kSystemFloors = {"system", "platform"};

std::string text_of(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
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
      const bool beside = header.find('/') == std::string::npos;
      const bool allowed = beside || target == floor || kMayInclude.at(floor).contains(target);
      if (!allowed) wrong.push_back(rel_of(file) + " -> " + header);
    }
  }
  EXPECT_GT(seen, 100u);  // the tree was read
  EXPECT_EQ(wrong, std::vector<std::string>{});
}

// The table is a plan of floors: a row for every folder of the tree, the ground floor
// (system/) resting on nothing, core on it alone, and no circle anywhere, so every arrow
// the include check allows points down.
TEST(Layers, TheTableIsAPlanOfFloors) {
  ASSERT_FALSE(kMayInclude.empty()) << "the map's floors table was not read";
  for (const auto& e : fs::directory_iterator(kSrc))
    if (e.is_directory()) {
      EXPECT_TRUE(kMayInclude.contains(e.path().filename().string())) << e.path();
    }
  for (const auto& [folder, may] : kMayInclude) {
    if (folder != "programs") {
      EXPECT_TRUE(fs::is_directory(kSrc / folder)) << folder;
    }
    for (const auto& below : may) EXPECT_TRUE(kMayInclude.contains(below)) << folder << " -> " << below;
  }
  EXPECT_EQ(kMayInclude.at("system"), std::set<std::string>{});
  EXPECT_EQ(kMayInclude.at("core"), std::set<std::string>{"system"});
  // Take away, again and again, the folders whose every arrow reaches one already taken.
  std::set<std::string> taken;
  for (bool more = true; more;) {
    more = false;
    for (const auto& [folder, may] : kMayInclude)
      if (!taken.contains(folder) && std::ranges::all_of(may, [&](const auto& b) { return taken.contains(b); }))
        more = taken.insert(folder).second;
  }
  std::vector<std::string> in_a_circle;
  for (const auto& [folder, may] : kMayInclude)
    if (!taken.contains(folder)) in_a_circle.push_back(folder);
  EXPECT_EQ(in_a_circle, std::vector<std::string>{});
}

TEST(Layers, OnlySystemAndPlatformAskWhichSystemTheyAreBuiltForOrCallWhatOnlySomeHave) {
  std::vector<std::string> wrong;
  for (const auto& file : sources()) {
    if (kSystemFloors.contains(floor_of(file))) continue;
    const std::string text = text_of(file);
    if (text.find("__APPLE__") != std::string::npos || text.find("__linux__") != std::string::npos)
      wrong.push_back(rel_of(file));
    for (std::sregex_iterator it(text.begin(), text.end(), kSystemOnly), end; it != end; ++it)
      wrong.push_back(rel_of(file) + ": " + it->str());
  }
  EXPECT_EQ(wrong, std::vector<std::string>{});
}

TEST(Layers, TheSystemOnlyPatternSeesEachKind) {
  struct Case { std::string_view text; bool system_only; };
  const Case cases[] = {
      {"return st.st_mtim.tv_sec;", true},
      {"ns_of(st.st_ctim)", true},
      {"posix_spawn_file_actions_addclosefrom_np(&fa, 3);", true},
      {"posix_spawn_file_actions_addchdir_np(&fa, dir);", true},
      {"::pipe2(p, O_CLOEXEC)", true},
      {"::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC)", true},
      {"if (::sched_getaffinity(0, sizeof set, &set) == 0)", true},
      {"::fcntl(fd, F_SETPIPE_SZ, 1 << 20);", true},
      {"#ifdef F_SETPIPE_SZ", true},
      {"DIR* d = ::opendir(\"/proc\");", true},
      {"read(\"/proc/self/fd\")", true},
      {"return tol::sys::mtime_of(st).tv_sec;", false},
      {"#include \"core/process.h\"", false},
      {"// scans /proc for the game", false},
      {"st.st_mtimespec", false},
      {"tol::sys::usable_cpus()", false},
      {"posix_spawn_file_actions_adddup2(&fa, fd, 1);", false},
      {"::fcntl(fd, F_SETFD, FD_CLOEXEC)", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::regex_search(c.text.begin(), c.text.end(), kSystemOnly), c.system_only) << c.text;
}
