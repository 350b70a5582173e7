// What the machine still lacks before an install, a rebuild or play: the developer tools,
// the build dependencies, RPCS3 (optional), the disc, the port's toolkit and Python
// environment, free space and the built programs, as one record of rows for the page.
// The probes are used by the install, rebuild and launch code too. Nothing here holds a
// lock or keeps state; check_prereqs runs on the blocking pool and may run twice at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/expected.h"
#include "core/json.h"

namespace tol {

struct Settings;

// One row of the checks.
struct CheckItem {
  std::string level;    // "ok", "warn", "fail", "info" or "optional"
  std::string name;     // "xcode-clt", "deps", "rpcs3", "disc", "rebuild", "toolkit", "venv", "disk", "builds"
  std::string message;  // an English sentence, or the path of a row made from a path
  std::string key;      // the page's message key; "" for a row made from a path
  std::map<std::string, std::string> vars;  // placeholder values, in key order
  std::optional<std::string> path;
  bool optional = false;

  // A row with a message and its key.
  static CheckItem make(std::string level, std::string name, std::string key, std::string message);
  // A row about a path: the path is its message.
  static CheckItem at(std::string level, std::string name, const std::filesystem::path& path);
  CheckItem& with_path(const std::filesystem::path& path);
  CheckItem& var(const std::string& name, const std::string& value);
  CheckItem& var(const std::string& name, std::uint64_t value);
  bool operator==(const CheckItem&) const = default;
};

struct Prereqs {
  bool supported = false;
  bool clt = false;
  std::vector<CheckItem> checks;
  bool ok = false;
  bool deps = false;
  std::string deps_dir;
  std::optional<std::string> sources;  // the port folder, when it holds tools/rebuild.sh
  bool elfs = false;                   // its builds hold the decrypted EBOOT.elf and game.elf
  bool disc = false;
  bool builds_ok = false;
  std::optional<std::uint64_t> free_gb;
  std::uint64_t need_gb = 0;
  bool operator==(const Prereqs&) const = default;
};

void to_json(Json& j, const CheckItem& item);
void to_json(Json& j, const Prereqs& p);

// Never fails: a probe that fails counts as absent.
Prereqs check_prereqs(const Settings& settings);

// The developer tools (Apple's Command Line Tools on macOS) are installed.
bool clt_installed();
// Starts their installer and does not wait for it.
Result<void> install_clt();

// <folder>/manifest.txt and <folder>/include/libavcodec/avcodec.h are files.
bool deps_ready(const std::filesystem::path& folder);

// The system's build tools and libraries (Homebrew's on macOS) are all there: the
// rebuilds skip the port's own setup then.
bool system_deps_complete();

std::optional<std::filesystem::path> find_rpcs3();

// Free whole gibibytes at the path; nothing when it cannot be measured.
std::optional<std::uint64_t> free_gb(const std::filesystem::path& path);

void register_prereqs_commands(CommandTable& table);

}  // namespace tol
