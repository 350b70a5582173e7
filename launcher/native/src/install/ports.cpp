/*
 * Finds and inspects the port folders on this machine. resolve_builds probes fixed paths under a
 * folder's build/ and game/ trees and turns them into a Builds record. find_port_dirs gathers
 * candidate folders, removes duplicates by canonical path, inspects each one and ranks them,
 * reading only the PortSearch it is given. find_port_dirs_now fills that PortSearch from the
 * environment, and port_root picks the folder that every other operation works in.
 */
#include "install/ports.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "core/commands.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/times.h"
#include "platform/platform.h"

namespace tol {

namespace fs = std::filesystem;

namespace {


// Only a regular file counts. A directory or a missing path gives nothing, which the JSON shows as
// null.
std::optional<fs::path> file_at(const fs::path& p) {
  if (is_file(p)) return p;
  return std::nullopt;
}

Json text_or_null(const std::optional<fs::path>& p) { return p ? Json(s(*p)) : Json(nullptr); }

// When the path cannot be resolved (missing, unreadable), it is kept as spelled, so deduplication
// compares its literal text.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

// These are scanned one level deep, and before the home folder itself. This order is the discovery
// order that breaks ties in the final stable sort.
constexpr std::array<std::string_view, 7> kHomeBases = {"Desktop", "Developer", "Documents", "Projects",
                                                        "src",     "code",      "git"};

}  // namespace

void to_json(Json& j, const Builds& b) {
  j = Json::object();
  j["root"] = s(b.root);
  j["host"] = text_or_null(b.host);
  j["eboot"] = text_or_null(b.eboot);
  j["game"] = text_or_null(b.game);
  j["gameV17"] = text_or_null(b.gameV17);
  j["ebootElf"] = text_or_null(b.ebootElf);
  j["gameElf"] = text_or_null(b.gameElf);
  j["gameV17Elf"] = text_or_null(b.gameV17Elf);
  j["ebootV17"] = text_or_null(b.ebootV17);
  j["ebootV17Elf"] = text_or_null(b.ebootV17Elf);
  j["ok"] = b.ok;
  j["v17"] = b.v17;
  j["legacy"] = b.legacy;
  j["missing"] = b.missing;
  j["rebuildSh"] = text_or_null(b.rebuildSh);
  j["builtAt"] = b.builtAt;
}

Builds resolve_builds(const fs::path& folder) {
  const std::string title(kTitleId);
  const fs::path build = folder / "build", game = folder / "game" / title;
  Builds b;
  b.root = folder;
  bool generic = false;
  // Keeps only exe_in's path. For eboot and game, the second value (a find under the generic name)
  // is read separately to set legacy.
  auto exe = [&](const fs::path& dir) -> std::optional<fs::path> {
    auto found = exe_in(dir);
    if (!found) return std::nullopt;
    return found->first;
  };
  b.host = file_at(build / title / std::string(kGameHost));
  // The comma operator sets both the path and the flag. Because the flag is combined with |=,
  // either program found under its generic name makes the folder legacy.
  if (auto e = exe_in(build / title)) b.eboot = e->first, generic |= e->second;
  if (auto e = exe_in(build / (title + "_game"))) b.game = e->first, generic |= e->second;
  b.gameV17 = exe(build / (title + "_game_v17"));
  b.ebootV17 = exe(build / (title + "_eboot_v17"));
  b.ebootElf = file_at(game / "EBOOT.elf");
  b.gameElf = file_at(game / "modules/game.elf");
  b.gameV17Elf = file_at(game / "modules_v17/game.elf");
  b.ebootV17Elf = file_at(game / "EBOOT_v17.elf");

  // Only these five decide ok; the v17 programs and rebuild.sh are optional. Their fixed order
  // gives missing a stable order.
  const std::pair<bool, const char*> required[] = {
      {b.host.has_value(), "build/ZQPL36052/Tolvarinde"},
      {b.eboot.has_value(), "build/ZQPL36052/TolvarindeRecomp"},
      {b.game.has_value(), "build/ZQPL36052_game/TolvarindeRecomp"},
      {b.ebootElf.has_value(), "game/ZQPL36052/EBOOT.elf"},
      {b.gameElf.has_value(), "game/ZQPL36052/modules/game.elf"},
  };
  for (auto& [present, text] : required)
    if (!present) b.missing.emplace_back(text);
  b.rebuildSh = file_at(folder / "tools/rebuild.sh");
  // An unbuilt folder gets 0, which ranks it after every built folder of equal completeness.
  b.builtAt = b.eboot ? mtime(*b.eboot) : 0;
  // The v17 eboot pair is kept only when both halves exist. For example, EBOOT_v17.elf with no
  // eboot_v17 program clears both to null.
  if (!b.ebootV17 || !b.ebootV17Elf) b.ebootV17.reset(), b.ebootV17Elf.reset();
  b.ok = b.missing.empty();
  // Unlike the eboot pair, a lone half of the game v17 pair is left in place; only the flag needs
  // both.
  b.v17 = b.gameV17 && b.gameV17Elf;
  b.legacy = generic;
  return b;
}

std::vector<Builds> find_port_dirs(const PortSearch& where) {
  std::vector<fs::path> candidates;
  if (where.tol_root) candidates.push_back(*where.tol_root);
  // The build's checkout and <data root>/src must hold rebuild.sh. TOL_ROOT is not checked for it,
  // only for being a folder further down.
  if (where.built_checkout && is_file(*where.built_checkout / "tools/rebuild.sh"))
    candidates.push_back(canonical_or_same(*where.built_checkout));
  if (auto src = where.data_root / "src"; is_file(src / "tools/rebuild.sh")) candidates.push_back(src);

  std::vector<fs::path> bases;
  for (auto name : kHomeBases) bases.push_back(where.home / name);
  bases.push_back(where.home);
  for (auto& base : bases) {
    std::error_code ec;
    fs::directory_iterator it(base, ec), end;
    // increment(ec) ends the scan of a base without throwing when it becomes unreadable. A missing
    // base sets ec at construction and is skipped.
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path& entry = it->path();
      if (entry.filename().native().starts_with('.')) continue;
      if (is_dir(entry / "build" / std::string(kTitleId))) candidates.push_back(entry);
    }
  }

  std::vector<fs::path> kept;
  for (auto& c : candidates) {
    // Non-folders are dropped before canonicalising, so a TOL_ROOT that names a file or nothing
    // never reaches resolve_builds.
    if (!is_dir(c)) continue;
    fs::path p = canonical_or_same(c);
    // The first occurrence keeps its place: a folder given as TOL_ROOT and also found under ~/src
    // stays first.
    if (std::find(kept.begin(), kept.end(), p) == kept.end()) kept.push_back(p);
  }
  std::vector<Builds> out;
  out.reserve(kept.size());
  for (auto& p : kept) out.push_back(resolve_builds(p));
  // Complete folders come first, then the newest eboot. For equal pairs, such as two unbuilt
  // incomplete folders with builtAt 0, stable_sort keeps the discovery order.
  std::stable_sort(out.begin(), out.end(), [](const Builds& a, const Builds& b) {
    if (a.ok != b.ok) return a.ok;
    return a.builtAt > b.builtAt;
  });
  return out;
}

std::vector<Builds> find_port_dirs_now() {
  PortSearch where;
  if (const char* v = std::getenv("TOL_ROOT")) where.tol_root = fs::path(v);
#ifdef TOL_BUILT_CHECKOUT
  // A development build's own checkout; an installed launcher looks in the player's
  // places alone, whatever build it was laid out from.
  if (!platform::own_bundle()) where.built_checkout = fs::path(TOL_BUILT_CHECKOUT);
#endif
  where.data_root = data_root();
  const char* home = std::getenv("HOME");
  where.home = home ? fs::path(home) : fs::path(".");
  return find_port_dirs(where);
}

std::optional<fs::path> port_root(const Settings& settings) {
  // A set portDir wins even if it does not exist or holds no port.
  std::string dir = trim(settings.portDir);
  if (!dir.empty()) return fs::path(dir);
  // Complete folders sort first, so a complete folder is returned whenever one exists. Otherwise
  // the first folder that holds rebuild.sh is returned.
  for (auto& b : find_port_dirs_now())
    if (b.ok || b.rebuildSh) return b.root;
  return std::nullopt;
}

void register_ports_commands(CommandTable& t) {
  add_command(
      t, "find_port_dirs", RunOn::Pool,
      [](App&, const Json&) -> Answer { return Json(find_port_dirs_now()); }, Json::array());
  // A path that does not exist still answers, with all paths null and all five items missing.
  add_command(t, "builds_at", RunOn::Main, [](App&, const Json& args) -> Answer {
    auto path = TRY(arg<std::string>(args, "builds_at", "path"));
    return Json(resolve_builds(fs::path(trim(path))));
  });
}

}  // namespace tol
