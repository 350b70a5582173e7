// Port folders and builds. A port folder is a checkout of the port's sources in which the
// build leaves the game's programs under build/ and the decrypted game files under game/.
// resolve_builds inspects one folder into a Builds record; find_port_dirs_now discovers
// checkouts on this machine, best first; port_root picks the one every operation works
// in. Plain file-system reads without shared state: any thread, never an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/json.h"

namespace tol {

struct Settings;

// The state of one port folder; crosses to the page as JSON in this order.
struct Builds {
  std::filesystem::path root;
  std::optional<std::filesystem::path> host;         // build/ZQPL36052/Tolvarinde, the window host
  std::optional<std::filesystem::path> eboot;        // the game program in build/ZQPL36052
  std::optional<std::filesystem::path> game;         // ... in build/ZQPL36052_game
  std::optional<std::filesystem::path> gameV17;      // ... in build/ZQPL36052_game_v17
  std::optional<std::filesystem::path> ebootElf;     // game/ZQPL36052/EBOOT.elf
  std::optional<std::filesystem::path> gameElf;      // game/ZQPL36052/modules/game.elf
  std::optional<std::filesystem::path> gameV17Elf;   // game/ZQPL36052/modules_v17/game.elf
  std::optional<std::filesystem::path> ebootV17;     // build/ZQPL36052_eboot_v17, only with ebootV17Elf
  std::optional<std::filesystem::path> ebootV17Elf;  // game/ZQPL36052/EBOOT_v17.elf, only with ebootV17
  bool ok = false;                                   // nothing required is missing
  bool v17 = false;                                  // gameV17 and gameV17Elf both present
  bool legacy = false;                               // eboot or game found only under the generic name
  std::vector<std::string> missing;                  // the required items absent, in a fixed order
  std::optional<std::filesystem::path> rebuildSh;    // tools/rebuild.sh
  std::uint64_t builtAt = 0;                         // modification time of eboot, Unix seconds
};

void to_json(Json& j, const Builds& b);

// Inspects a folder; one that does not exist gives all paths null and all five missing.
Builds resolve_builds(const std::filesystem::path& folder);

// Where discovery looks; find_port_dirs_now fills it from the environment.
struct PortSearch {
  std::optional<std::filesystem::path> tol_root;        // $TOL_ROOT
  std::optional<std::filesystem::path> built_checkout;  // the checkout the launcher was built from
  std::filesystem::path data_root;                      // its src is a candidate
  std::filesystem::path home;                           // $HOME, else "."
};

// Candidates in order: TOL_ROOT; the build's own checkout and <data root>/src when they
// hold tools/rebuild.sh; then every folder directly in ~/Desktop, ~/Developer,
// ~/Documents, ~/Projects, ~/src, ~/code, ~/git and ~ itself that has build/ZQPL36052 and
// a name not beginning with ".". Folders only, made canonical, each once; inspected and
// ordered complete first, then newest build first, else as found.
std::vector<Builds> find_port_dirs(const PortSearch& where);
std::vector<Builds> find_port_dirs_now();

// The port folder: the trimmed portDir setting when it is not empty (unchecked), else the
// first discovered folder that is complete or holds tools/rebuild.sh; else none.
std::optional<std::filesystem::path> port_root(const Settings& settings);

void register_ports_commands(CommandTable& table);

}  // namespace tol
