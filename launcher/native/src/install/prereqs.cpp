/*
 * Works out the rows the page shows before an install, a rebuild or play. Small wrappers hand each
 * probe to the platform layer. check_prereqs resolves the port folder once, appends one CheckItem
 * per check in a fixed order, and fills the summary flags of Prereqs from the same findings. ok
 * and deps are read back from the finished rows, so the level chosen for each row decides them.
 * Rows and the record reach the page through to_json.
 */
#include "install/prereqs.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fileio.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "install/discs.h"
#include "install/ports.h"
#include "platform/developer_tools.h"
#include "platform/free_space.h"
#include "platform/system_deps.h"

namespace tol {

namespace fs = std::filesystem;

namespace {

// Whole gigabytes, compared against free_gb's whole-unit count. It is only required when the
// builds are incomplete.
constexpr std::uint64_t kInstallNeedGb = 4;

}  // namespace

// ---- rows -----------------------------------------------------------------------------

CheckItem CheckItem::make(std::string level, std::string name, std::string key, std::string message) {
  // The path stays unset and optional stays false; callers chain with_path or set optional
  // afterwards.
  CheckItem item;
  item.level = std::move(level);
  item.name = std::move(name);
  item.key = std::move(key);
  item.message = std::move(message);
  return item;
}

// The key stays empty, so the page shows the path itself as the message.
CheckItem CheckItem::at(std::string level, std::string name, const fs::path& path) {
  CheckItem item = make(std::move(level), std::move(name), "", s(path));
  item.path = s(path);
  return item;
}

// Returns the row itself so the call can be chained directly onto make.
CheckItem& CheckItem::with_path(const fs::path& p) {
  path = s(p);
  return *this;
}

CheckItem& CheckItem::var(const std::string& name, const std::string& value) {
  vars[name] = value;
  return *this;
}

// Numbers are stored as decimal text (12 becomes "12"), so vars holds only strings.
CheckItem& CheckItem::var(const std::string& name, std::uint64_t value) { return var(name, std::to_string(value)); }

void to_json(Json& j, const CheckItem& c) {
  Json vars = Json::object();
  for (const auto& [k, v] : c.vars) vars[k] = v;  // a std::map keeps its keys sorted
  // An unset path becomes null rather than an empty string.
  j = Json{{"level", c.level}, {"name", c.name},         {"message", c.message},
           {"key", c.key},     {"vars", vars},           {"path", or_null(c.path)},
           {"optional", c.optional}};
}

void to_json(Json& j, const Prereqs& p) {
  Json checks = Json::array();
  for (const auto& c : p.checks) checks.push_back(Json(c));
  j = Json{{"supported", p.supported},       {"clt", p.clt},
           {"checks", checks},                {"ok", p.ok},
           {"deps", p.deps},                  {"depsDir", p.deps_dir},
           {"sources", or_null(p.sources)},   {"elfs", p.elfs},
           {"disc", p.disc},                  {"buildsOk", p.builds_ok},
           {"freeGb", or_null(p.free_gb)},    {"needGb", p.need_gb}};
}

// ---- probes -----------------------------------------------------------------------------

bool clt_installed() { return platform::developer_tools_installed(); }

Result<void> install_clt() { return platform::start_developer_tools_installer(); }

// Both files must be present, so a half-filled deps folder still counts as not ready.
bool deps_ready(const fs::path& folder) {
  return is_file(folder / "manifest.txt") && is_file(folder / "include/libavcodec/avcodec.h");
}

bool system_deps_complete() { return platform::system_deps_complete(); }

std::optional<fs::path> find_rpcs3() { return platform::find_rpcs3(); }

std::optional<std::uint64_t> free_gb(const fs::path& path) { return platform::free_gb(path); }

// ---- the checks ------------------------------------------------------------------------

Prereqs check_prereqs(const Settings& settings) {
  fs::path deps = deps_dir();
  Prereqs p;
  p.supported = true;
  std::optional<platform::ToolsRow> tools = platform::developer_tools_row();
  // developer_tools_row returns a row only when something is wrong, so its absence means the tools
  // are in place.
  p.clt = !tools;
  p.deps_dir = s(deps);

  // The port folder counts when it holds tools/rebuild.sh, or else when its builds are
  // complete.
  std::optional<fs::path> port;
  std::optional<Builds> builds;
  bool rebuild_sh = false;
  // portDir comes back unchecked, so a folder that is neither rebuildable nor complete is dropped
  // here. port and builds then stay empty and the later rows say there is no port folder.
  if (auto root = port_root(settings)) {
    Builds b = resolve_builds(*root);
    rebuild_sh = is_file(*root / "tools/rebuild.sh");
    if (rebuild_sh || b.ok) {
      port = *root;
      builds = std::move(b);
    }
  }
  // Both flags are false when there is no port.
  p.elfs = builds && builds->ebootElf && builds->gameElf;
  p.builds_ok = builds && builds->ok;
  // A complete port without rebuild.sh leaves sources null.
  if (rebuild_sh && port) p.sources = s(*port);

  auto& rows = p.checks;
  // The failing row takes its key and message from the platform. The missing placeholder is added
  // only when the platform listed something.
  if (!tools) {
    rows.push_back(CheckItem::make("ok", "xcode-clt", "cltOk", "installed"));
  } else {
    CheckItem row = CheckItem::make("fail", "xcode-clt", std::string(tools->key), tools->message);
    if (!tools->missing.empty()) row.var("missing", tools->missing);
    rows.push_back(std::move(row));
  }

  // Rows in order of preference: the launcher's own deps folder, then the system's, then a
  // warning. This row is never fail, because the install builds the dependencies itself.
  if (deps_ready(deps))
    rows.push_back(CheckItem::make("ok", "deps", "depsOwn", "installed by tools/bootstrap_deps.sh").with_path(deps));
  else if (system_deps_complete())
    rows.push_back(CheckItem::make("ok", "deps", std::string(platform::kDepsWords.key),
                                   std::string(platform::kDepsWords.message))
                       .with_path(platform::system_deps_place()));
  else
    rows.push_back(CheckItem::make("warn", "deps", "depsLater",
                                   "not installed yet: the install downloads and builds them (a few minutes)"));

  // This row is always optional and never fails. When the program is not found, its message
  // depends on whether the decrypted ELFs already exist.
  CheckItem rpcs3;
  if (auto exe = find_rpcs3()) rpcs3 = CheckItem::at("ok", "rpcs3", *exe);
  else if (p.elfs) rpcs3 = CheckItem::make("optional", "rpcs3", "rpcs3NotNeededElf", "not needed: the decrypted ELFs are there");
  else
    rpcs3 = CheckItem::make("optional", "rpcs3", "rpcs3NotNeededOwn",
                            "not needed: the rebuild decrypts EBOOT.BIN and game.self itself (internet needed once)");
  rpcs3.optional = true;
  rows.push_back(std::move(rpcs3));

  // A missing disc fails only without the ELFs, because the install then needs it. With the ELFs
  // it is needed only for play, so it warns.
  auto disc = find_disc(settings);
  p.disc = disc.has_value();
  if (disc) rows.push_back(CheckItem::at("ok", "disc", *disc));
  else if (p.elfs) rows.push_back(CheckItem::make("warn", "disc", "discForPlay", "not mounted (needed to play)"));
  else rows.push_back(CheckItem::make("fail", "disc", "discMissing", "not mounted (needed to install and to play)"));

  // No port gives a warning pointing at <data root>/src. A complete port without rebuild.sh gives
  // an info row. A rebuildable port gives the toolkit and venv rows instead.
  if (!port) {
    rows.push_back(CheckItem::make("warn", "rebuild", "noSources", "no port folder yet: Install the game downloads the sources")
                       .with_path(data_root() / "src"));
  } else if (!rebuild_sh) {
    rows.push_back(CheckItem::make("info", "rebuild", "rebuildElsewhere", "use the tolvarinde-recomp checkout to rebuild"));
  } else {
    if (platform::exists_following(*port / "ps3recomp/.git")) rows.push_back(CheckItem::at("ok", "toolkit", *port / "ps3recomp"));
    else rows.push_back(CheckItem::make("warn", "toolkit", "toolkitLater", "not set up yet (the toolkit step does it)"));
    if (is_file(*port / ".venv/bin/python")) rows.push_back(CheckItem::at("ok", "venv", *port / ".venv"));
    else rows.push_back(CheckItem::make("warn", "venv", "venvLater", "not made yet (the rebuild makes it)"));
  }

  // Complete builds need nothing more. Otherwise the rough install size applies, for example 4 GB
  // when builds_ok is false.
  p.need_gb = p.builds_ok ? 0 : kInstallNeedGb;
  // Space is measured where the install writes: the port, else the data root, else home or the
  // current folder if that is missing too.
  fs::path measured = port.value_or(data_root());
  if (!platform::exists_following(measured)) measured = platform::home_or_dot();
  p.free_gb = free_gb(measured);
  // When space cannot be measured, no disk row is added. With a need of 4, 3 GB free gives a
  // diskLow warning and 4 GB or more gives diskNeed ok.
  if (auto free = p.free_gb) {
    if (p.need_gb == 0)
      rows.push_back(CheckItem::make("ok", "disk", "diskEnough", fmt::format("{} GB free: enough", *free)).var("free", *free));
    else if (*free < p.need_gb)
      rows.push_back(CheckItem::make("warn", "disk", "diskLow",
                                     fmt::format("only {} GB free; the install needs about {} GB", *free, p.need_gb))
                         .var("free", *free)
                         .var("need", p.need_gb));
    else
      rows.push_back(CheckItem::make("ok", "disk", "diskNeed",
                                     fmt::format("{} GB free; the install needs about {} GB", *free, p.need_gb))
                         .var("free", *free)
                         .var("need", p.need_gb));
  }

  // builds always holds a value here, because it is assigned together with port.
  if (port) {
    if (builds->ok) {
      rows.push_back(CheckItem::at("ok", "builds", *port));
    } else {
      // The missing items joined with ", ". The same text fills the message and the missing
      // placeholder.
      std::string missing = fmt::format("{}", fmt::join(builds->missing, ", "));
      rows.push_back(CheckItem::make("warn", "builds", "buildsMissing", "missing: " + missing).var("missing", missing));
    }
  }

  // Both the own folder and the system deps make the deps row ok. The warning case leaves deps
  // false.
  p.deps = std::ranges::any_of(rows, [](const CheckItem& c) { return c.name == "deps" && c.level == "ok"; });
  // Only fail rows block: failing developer tools, or a missing disc without ELFs. Warnings never
  // do.
  p.ok = std::ranges::none_of(rows, [](const CheckItem& c) { return c.level == "fail"; });
  return p;
}

void register_prereqs_commands(CommandTable& t) {
  // Settings are reloaded on each call and the file system is probed, so this command runs on the
  // pool rather than the main thread.
  add_command(
      t, "check_prereqs", RunOn::Pool, [](App&, const Json&) -> Answer { return Json(check_prereqs(load_settings_file())); },
      Json(Prereqs{}));
  // Answers null once the installer has been started, without waiting for it. A failure to start
  // comes back through TRY.
  add_command(t, "install_clt", RunOn::Main, [](App&, const Json&) -> Answer {
    TRY(install_clt());
    return Json(nullptr);
  });
}

}  // namespace tol
