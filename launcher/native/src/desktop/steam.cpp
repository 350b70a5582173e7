/*
 * Keeps the game's non-Steam entry in each local Steam account's binary shortcuts.vdf and serves
 * the steam_status, steam_add, steam_remove and steam_quit commands. accounts() finds each
 * account's config folder. load parses the file, add or remove edits its "shortcuts" list, and
 * encode and replace store the result with a backup beside it. An entry is recognised by its
 * quoted Exe or by the appid derived from it, which also names its grid pictures. steam_add and
 * steam_remove first hold steam.lock and then check that Steam is not running, and steam_add
 * writes what the entry starts before any account's entry points at it.
 */
#include "desktop/steam.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/app_config.h"
#include "core/errors.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/user_locks.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/threads.h"
#include "desktop/play_shortcut.h"
#include "desktop/steam_art.h"
#include "platform/desktop.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace steam {

namespace {

constexpr std::string_view kFile = "shortcuts.vdf";
// Far beyond any shortcut list: a larger file is not one Steam wrote.
constexpr std::uint64_t kFileLimit = 64u << 20;

vdf::Value str(std::string_view s) { return vdf::Value{vdf::Str{std::string(s)}}; }
vdf::Value num(std::int32_t n) { return vdf::Value{n}; }

std::string path_error(const fs::path& p, int errnum) { return fmt::format("{}: {}", tol::s(p), tol::sys_error(errnum)); }

// The top-level list of an account's file; an empty file is an empty list without end byte.
tol::Result<vdf::List> parse_file(const std::string& bytes) {
  // The kEndNone end means no end byte was read, so encoding this list unchanged gives an empty
  // file again; add gives it kEnd once it gains the "shortcuts" list.
  if (bytes.empty()) return vdf::List{{}, vdf::kEndNone};
  return vdf::parse(tol::as_bytes(bytes));
}

// An account's file that cannot be read, named with its account for the player.
tol::Error unreadable(const User& user, std::string_view why) {
  const fs::path file = user.config / kFile;
  return tol::Error(tol::ErrorKind::SteamUnreadable,
                    fmt::format("{} of Steam account {} cannot be read: {}", tol::s(file), user.id, why))
      .with_subjects({user.id, tol::s(file)});
}

// The account's file as it is: its bytes and its top-level list.
struct Shortcuts {
  std::string bytes;
  vdf::List top;
};
// A missing file loads as empty, so the first add on an account creates it. Every other read or
// parse failure becomes SteamUnreadable. The raw bytes are kept so add can skip rewriting a file
// whose re-encoding comes out identical.
tol::Result<Shortcuts> load(const User& user) {
  auto bytes = tol::read_limited(user.config / kFile, kFileLimit);
  if (!bytes && bytes.error().code() == ENOENT) bytes = std::string();
  if (!bytes) return std::unexpected(unreadable(user, bytes.error().text()));
  auto top = parse_file(*bytes);
  if (!top) return std::unexpected(unreadable(user, top.error().text()));
  return Shortcuts{std::move(*bytes), std::move(*top)};
}

// Produces the same encoding add compares with the loaded bytes, so a file Steam wrote that parses
// and re-encodes to the same bytes counts as unchanged.
std::string encode(const vdf::List& top) {
  tol::Bytes out;
  vdf::write_list(out, top);
  return std::string(tol::as_chars(out));
}


}  // namespace

// Both fields are wrapped in double quotes. For example, /a/b/play gives exe "\"/a/b/play\"" and
// start_dir "\"/a/b\"". A path with no parent gets "\"/\"" as its start folder.
Target Target::of(const fs::path& program) {
  auto parent = program.parent_path();
  return {"\"" + tol::s(program) + "\"", "\"" + (parent.empty() ? std::string("/") : tol::s(parent)) + "\""};
}

// The CRC-32 runs over exe including its quotes, then continues over kTitle, and bit 31 is set. A
// different program path therefore gives a different appid, and so different picture names.
std::uint32_t Target::appid() const {
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(exe.data()), static_cast<uInt>(exe.size()));
  crc = crc32(crc, reinterpret_cast<const Bytef*>(kTitle.data()), static_cast<uInt>(kTitle.size()));
  return static_cast<std::uint32_t>(crc) | 0x80000000u;
}

std::vector<User> accounts(const fs::path& home) {
  std::vector<User> out;
  std::vector<fs::path> seen;
  for (const auto& place : platform::steam_places(home)) {
    if (!tol::is_dir(place.path)) continue;
    std::error_code ec;
    // fs::equivalent reports false on error, so a place whose folder cannot be compared is listed
    // rather than skipped. Where two places lead to one folder, the first place's sandboxed flag
    // is the one kept.
    if (std::any_of(seen.begin(), seen.end(), [&](const fs::path& p) { return fs::equivalent(p, place.path, ec); })) continue;
    seen.push_back(place.path);
    for (auto& user : users(place.path)) {
      user.sandboxed = place.sandboxed;
      out.push_back(std::move(user));
    }
  }
  return out;
}

std::vector<User> accounts() {
  // With HOME unset the search is relative to the working directory.
  const char* home = std::getenv("HOME");
  return accounts(home ? fs::path(home) : fs::path("."));
}

std::vector<User> users(const fs::path& steam_folder) {
  std::vector<User> out;
  std::error_code ec;
  // An iteration error ends the loop and keeps the accounts found so far; a Steam folder without
  // userdata yields none.
  for (fs::directory_iterator it(steam_folder / "userdata", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = tol::s(it->path().filename());
    if (name == "0" || name.empty() || !tol::all_digits(name)) continue;
    if (tol::is_dir(it->path() / "config")) out.push_back({name, it->path() / "config"});
  }
  // The ids are compared as strings, so "123" sorts before "45".
  std::stable_sort(out.begin(), out.end(), [](const User& a, const User& b) { return a.id < b.id; });
  return out;
}

// Unlike load, a failure here is a plain error located at the file, not SteamUnreadable.
tol::Result<std::string> read(const fs::path& config) {
  auto bytes = tol::read_limited(config / kFile, kFileLimit);
  if (bytes) return bytes;
  if (bytes.error().code() == ENOENT) return std::string();
  return tol::err_at(tol::s(config / kFile), bytes.error());
}

// An existing entry keeps all its other keys (play time, tags, launch options), and only the five
// identifying and display fields are overwritten. With no art, icon is the empty string, which
// replaces any earlier icon path. The appid is stored as a signed 32-bit number, so with bit 31
// set it is negative.
vdf::List entry(const Target& target, const std::string& icon, std::optional<vdf::List> existing) {
  const bool fresh = !existing;
  vdf::List e = existing ? std::move(*existing) : vdf::List{{}, vdf::kEnd};
  e.set("appid", num(static_cast<std::int32_t>(target.appid())));
  e.set("AppName", str(kTitle));
  e.set("Exe", str(target.exe));
  e.set("StartDir", str(target.start_dir));
  e.set("icon", str(icon));
  if (fresh) {
    for (const char* key : {"ShortcutPath", "LaunchOptions"}) e.set(key, str(""));
    e.set("IsHidden", num(0));
    e.set("AllowDesktopConfig", num(1));
    e.set("AllowOverlay", num(1));
    e.set("OpenVR", num(0));
    e.set("Devkit", num(0));
    e.set("DevkitGameID", str(""));
    e.set("DevkitOverrideAppID", num(0));
    e.set("LastPlayTime", num(0));
    e.set("FlatpakAppID", str(""));
    e.set("tags", vdf::Value{vdf::List{{}, vdf::kEnd}});
  }
  return e;
}

// Matches on the exact Exe string, or else on an appid equal to the target's when read back as
// unsigned. A value that is not a list never matches.
bool is_ours(const vdf::Value& value, const Target& target) {
  const auto* list = std::get_if<vdf::List>(&value.v);
  if (!list) return false;
  if (list->get_str("Exe") == target.exe) return true;
  const auto* appid = list->find("appid");
  const auto* n = appid ? std::get_if<std::int32_t>(&appid->value.v) : nullptr;
  return n && static_cast<std::uint32_t>(*n) == target.appid();
}

// The order is portrait, wide, hero, icon. add pairs its pictures in this order and takes index 3
// as the entry's icon.
std::array<std::string, 4> art_names(std::uint32_t appid) {
  return {fmt::format("{}p.png", appid), fmt::format("{}.png", appid), fmt::format("{}_hero.png", appid),
          fmt::format("{}_icon.png", appid)};
}

// Keys become "0" to "n-1" in list order, so entries keyed 0, 1, 2 with 1 removed become 0, 1.
void renumber(std::vector<vdf::Entry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].key = std::to_string(i);
}

tol::Result<void> replace(const fs::path& config, const std::string& bytes) {
  const fs::path file = config / kFile, backup = config / "shortcuts.vdf.tolvarinde-backup";
  // The backup is a new file of its own that takes the name, never one written through a
  // link there; the file itself is rewritten where a link at its name leads, as the
  // launcher's own settings are.
  if (tol::is_file(file)) TRY(tol::replace_with_copy(file, backup));
  // The error names the shortcuts file, while the backup's own failure is passed on by TRY as it
  // came.
  if (auto w = tol::replace_file(file, bytes, {.links = tol::Links::Follow}); !w)
    return tol::err_at(tol::s(file), w.error());
  return {};
}

namespace {

// Deletes the target's grid pictures in the account (those that are files).
tol::Result<void> remove_art(const User& user, const Target& target) {
  // Only regular files are deleted, and a missing picture is no error; the first unlink failure
  // stops with the path and the system's text.
  for (const auto& name : art_names(target.appid())) {
    const fs::path p = user.config / "grid" / name;
    if (tol::is_file(p) && ::unlink(p.c_str()) != 0) return tol::err(path_error(p, errno));
  }
  return {};
}

}  // namespace

tol::Result<void> add(const User& user, const Target& target, const tol::SteamArt* art,
                      const std::vector<Target>& gives_way) {
  // The entry's icon is the absolute path of the _icon picture, set only when art is given.
  const auto names = art_names(target.appid());
  const fs::path grid = user.config / "grid";
  const std::string icon = art ? tol::s(grid / names[3]) : std::string();
  auto [before, top] = TRY(load(user));
  vdf::Entry* sc = top.find("shortcuts");
  // A "shortcuts" key holding anything but a list is reported as unreadable and the file is left
  // as it was.
  if (sc && !std::holds_alternative<vdf::List>(sc->value.v))
    return std::unexpected(unreadable(user, "\"shortcuts\" is not a list"));
  if (!sc) {
    top.entries.push_back({"shortcuts", vdf::Value{vdf::List{{}, vdf::kEnd}}});
    if (top.end == vdf::kEndNone) top.end = vdf::kEnd;
    sc = &top.entries.back();
  }
  auto& list = std::get<vdf::List>(sc->value.v);
  // Entries of the gives_way targets are removed unless they also match the current target, in
  // which case they are kept and updated below.
  const auto gone = std::erase_if(list.entries, [&](const vdf::Entry& e) {
    return !is_ours(e.value, target) &&
           std::any_of(gives_way.begin(), gives_way.end(), [&](const Target& old) { return is_ours(e.value, old); });
  });
  if (gone > 0) renumber(list.entries);
  std::vector<std::size_t> ours;
  for (std::size_t i = 0; i < list.entries.size(); ++i)
    if (is_ours(list.entries[i].value, target)) ours.push_back(i);
  // The first match is updated in place, keeping its key and Steam's own fields. Later duplicates
  // are erased from the back so the indices still to be erased stay valid. For example, ours = {1,
  // 4} erases only index 4, then renumbers.
  if (!ours.empty()) {
    auto& first = list.entries[ours[0]].value;
    first = vdf::Value{entry(target, icon, std::get<vdf::List>(first.v))};
    for (std::size_t k = ours.size(); k-- > 1;) list.entries.erase(list.entries.begin() + static_cast<std::ptrdiff_t>(ours[k]));
    if (ours.size() > 1) renumber(list.entries);
  } else {
    // Without a match, the entry is appended under the list's next key.
    std::string key = vdf::next_key(list);
    list.entries.push_back({std::move(key), vdf::Value{entry(target, icon, std::nullopt)}});
  }
  const std::string after = encode(top);
  // The pictures are written before the shortcuts file, so a failed picture returns with the file
  // still holding its old entry.
  if (art) {
    if (auto made = tol::make_dirs(grid); !made) return tol::err_at(tol::s(grid), made.error());
    const std::string* pictures[] = {&art->portrait, &art->wide, &art->hero, &art->icon};
    for (std::size_t i = 0; i < 4; ++i)
      if (auto w = tol::replace_file(grid / names[i], *pictures[i]); !w)
        return tol::err_at(tol::s(grid / names[i]), w.error());
  }
  // An identical encoding is not rewritten, so no backup is made either. The old targets' pictures
  // go only after the file no longer names their entries.
  if (after != before) TRY(replace(user.config, after));
  for (const auto& old : gives_way) TRY(remove_art(user, old));
  return {};
}

tol::Result<bool> remove(const User& user, const Target& target) {
  // A missing file loads as empty, giving false with only the pictures removed.
  vdf::List top = TRY(load(user)).top;
  bool rewritten = false;
  if (vdf::Entry* sc = top.find("shortcuts")) {
    if (auto* list = std::get_if<vdf::List>(&sc->value.v); list && !list->entries.empty()) {
      auto n = list->entries.size();
      std::erase_if(list->entries, [&](const vdf::Entry& e) { return is_ours(e.value, target); });
      // The file and its backup are touched only when an entry was actually taken out; the return
      // value reports exactly that rewrite.
      if (list->entries.size() != n) {
        renumber(list->entries);
        TRY(replace(user.config, encode(top)));
        rewritten = true;
      }
    }
  }
  // Pictures are removed even when the file held no matching entry.
  TRY(remove_art(user, target));
  return rewritten;
}

// Any read or parse failure counts as no entry, so steam_status counts an unreadable account as
// not added rather than failing.
bool user_has(const User& user, const Target& target) {
  auto bytes = read(user.config);
  if (!bytes) return false;
  auto top = parse_file(*bytes);
  if (!top) return false;
  const vdf::Entry* sc = top->find("shortcuts");
  const auto* list = sc ? std::get_if<vdf::List>(&sc->value.v) : nullptr;
  if (!list) return false;
  return std::any_of(list->entries.begin(), list->entries.end(), [&](const vdf::Entry& e) { return is_ours(e.value, target); });
}

bool running() { return tol::process_running(std::string(platform::kSteamProcess)); }

// Runs the platform's quit command with its output discarded and waits for it to exit. A nonzero
// exit status becomes "Steam did not answer".
tol::Result<void> quit() {
  auto cmd = platform::steam_quit_command();
  tol::SpawnOptions opts;
  opts.program = cmd[0];
  opts.args.assign(cmd.begin() + 1, cmd.end());
  opts.out = tol::Stream::Null;
  opts.err = tol::Stream::Null;
  auto child = tol::spawn(opts);
  if (!child) return tol::sys_err(child.error().code());  // the system's text alone
  if (child->wait_exit() != 0) return tol::err("Steam did not answer");
  return {};
}

}  // namespace steam

namespace tol {

namespace {

// Fixed when compiled: true where the launcher is started by its bundle identifier, which decides
// between the bundle and the script everywhere below.
constexpr bool kBundles = platform::kStartBy == platform::StartBy::BundleId;

// Where what Steam runs can start the launcher from: its .app, or its program file.
bool can_add() {
  if (kBundles) return app_icon::app_bundle().has_value();
  return platform::own_program().has_value();
}

fs::path steam_folder() { return data_root() / "steam"; }
fs::path bundle_path() { return steam_folder() / play_shortcut::kBundleName; }

// The Play bundle's program, which Steam ran where a bundle was written on Linux too: an
// entry made so is the game's entry still (taken out as the launcher's own), and the bundle
// gives way to the script.
steam::Target bundle_target() { return steam::Target::of(bundle_path() / "Contents/MacOS/play"); }

// Writes what Steam runs: the Steam kind of the Play bundle (macOS), or the Steam script.
Result<void> write_launcher() {
  if (kBundles) {
    std::optional<fs::path> icns;
    // The Play bundle takes its icon from the launcher's own .app when there is one, and otherwise
    // has none.
    if (auto bundle = app_icon::app_bundle()) icns = play_shortcut::bundle_icns(*bundle);
    TRY(play_shortcut::write_kind(steam_folder(), app_config::kIdentifier, icns, play_shortcut::Kind::Steam));
    return {};
  }
  TRY(play_shortcut::write_steam_script(steam_folder(), app_config::kIdentifier, platform::own_program()));
  return {};
}

// Deletes what Steam ran, the bundle and (unless kept) the script, each only when ours.
Result<void> remove_launchers(bool keep_script) {
  const fs::path bundle = bundle_path(), script = steam_folder() / play_shortcut::kSteamScriptName;
  std::error_code ec;
  // Each launcher is deleted only when its identifier shows it is ours. steam_add passes
  // keep_script so that only the old bundle goes, while steam_remove deletes both.
  if (play_shortcut::is_ours(bundle, app_config::kIdentifier, play_shortcut::Kind::Steam)) {
    fs::remove_all(bundle, ec);
    if (ec) return err("{}: {}", s(bundle), sys_error(ec.value()));
  }
  if (!keep_script && play_shortcut::steam_script_is_ours(script, app_config::kIdentifier) && ::unlink(script.c_str()) != 0)
    return err("{}: {}", s(script), sys_error(errno));
  return {};
}

// `users` and `added` count the accounts an entry can start the launcher from;
// `sandboxed` the others (platform::SteamPlace), which Add leaves alone.
struct SteamStatus {
  bool available = false, installed = false, running = false;
  std::size_t users = 0, added = 0, sandboxed = 0;
};

// Keeps the order of all, dropping the sandboxed accounts.
std::vector<steam::User> reachable(const std::vector<steam::User>& all) {
  std::vector<steam::User> out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out), [](const steam::User& u) { return !u.sandboxed; });
  return out;
}

}  // namespace

// This is the same place write_launcher writes to, so an entry's Exe names the file just written.
steam::Target steam_target() {
  if (kBundles) return bundle_target();
  return steam::Target::of(steam_folder() / play_shortcut::kSteamScriptName);
}

namespace {

// The hold of the accounts' shortcuts for one add or remove: steam.lock in user_lock_dir.
// Another launcher's change takes a moment: it is waited for, 5 s at most ("steam-busy").
Result<UniqueFd> hold_steam_files() {
  using namespace std::chrono_literals;
  // 250 tries of 20 ms give the 5 s limit. When pause_thread reports false the wait ends early,
  // also with SteamBusy. An error from try_user_lock itself is passed on at once.
  for (int tries = 0; tries < 250; ++tries) {
    if (auto held = TRY(try_user_lock("steam.lock"))) return std::move(*held);
    if (!pause_thread(20ms)) break;
  }
  return err_kind(ErrorKind::SteamBusy);
}

}  // namespace

void register_steam_commands(CommandTable& t) {
  add_command(t, "steam_status", RunOn::Pool, [](App&, const Json&) -> Answer {
    auto all = steam::accounts();
    auto accounts = reachable(all);
    auto target = steam_target();
    // installed counts sandboxed accounts too, while added counts only the reachable ones.
    SteamStatus st{can_add(), !all.empty(), steam::running(), accounts.size(), 0, all.size() - accounts.size()};
    for (const auto& u : accounts) st.added += steam::user_has(u, target) ? 1 : 0;
    return Json{{"available", st.available}, {"installed", st.installed}, {"running", st.running},
                {"users", st.users},         {"added", st.added},         {"sandboxed", st.sandboxed}};
  });
  add_command(t, "steam_add", RunOn::Pool, [](App&, const Json&) -> Answer {
    if (!can_add()) return err(std::string(platform::kWords.steam_needs));
    auto all = steam::accounts();
    if (all.empty()) return err("Steam is not installed here, or nobody has signed in to it yet");
    auto accounts = reachable(all);
    if (accounts.empty()) return err_kind(ErrorKind::SteamSandboxed);
    // Steam is checked while the lock is held, so a Steam started during the wait is still seen.
    // The launcher is written before any entry that points at it.
    const UniqueFd held = TRY(hold_steam_files());
    if (steam::running()) return err_kind(ErrorKind::SteamRunning);
    TRY(make_dirs(steam_folder()));
    TRY(write_launcher());
    // Without disc art the entries are added without pictures.
    auto art = steam_art(load_settings_file());
    auto target = steam_target();
    // An entry that ran the bundle gives way to this one (its pictures go with it), in the
    // same write: a failure leaves each account with one entry or the other.
    std::vector<steam::Target> gives_way;
    if (!kBundles) gives_way.push_back(bundle_target());
    // The first account that fails stops the loop, and the accounts before it keep their new
    // entries.
    for (const auto& u : accounts) TRY(steam::add(u, target, art ? &*art : nullptr, gives_way));
    if (!kBundles) TRY(remove_launchers(true));
    return Json{{"users", accounts.size()}, {"art", art.has_value()}, {"sandboxed", all.size() - accounts.size()}};
  });
  add_command(t, "steam_remove", RunOn::Pool, [](App&, const Json&) -> Answer {
    const UniqueFd held = TRY(hold_steam_files());
    if (steam::running()) return err_kind(ErrorKind::SteamRunning);
    auto target = steam_target();
    std::size_t count = 0;
    // Unlike add, every account is visited, sandboxed ones included, and count is the number of
    // accounts whose file was rewritten.
    for (const auto& u : steam::accounts()) {
      bool removed = TRY(steam::remove(u, target));
      // The call is written before ||, so the removal runs even when removed is already true.
      if (!kBundles && steam::user_has(u, bundle_target())) removed = TRY(steam::remove(u, bundle_target())) || removed;
      count += removed ? 1 : 0;
    }
    TRY(remove_launchers(false));
    return Json(count);
  });
  add_command(t, "steam_quit", RunOn::Pool, [](App&, const Json&) -> Answer {
    TRY(steam::quit());
    return Json(nullptr);
  });
}

}  // namespace tol
