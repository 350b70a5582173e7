#include "desktop/play_shortcut.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "core/app.h"
#include "core/app_config.h"
#include "core/errors.h"
#include "core/fileio.h"
#include "core/log.h"
#include "core/settings.h"
#include "desktop/app_icon.h"
#include "platform/bundle.h"
#include "core/text.h"
#include "platform/platform.h"
#include "platform/user_dirs.h"

namespace play_shortcut {

bool requested(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--play") return true;
  return false;
}

std::optional<std::string> start_view(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--view") {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
    if (args[i].starts_with("--view=")) return args[i].substr(7);
  }
  return std::nullopt;
}

}  // namespace play_shortcut

namespace play_shortcut {

namespace fs = std::filesystem;

std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

std::string bundle_id(std::string_view launcher_id, Kind kind) {
  return std::string(launcher_id) + (kind == Kind::Steam ? ".steam" : ".play");
}

std::string info_plist(std::string_view launcher_id, Kind kind, bool with_icon) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  auto entry = [&](std::string_view key, std::string_view value) {
    out += fmt::format("  <key>{}</key>\n  <string>{}</string>\n", key, value);
  };
  entry("CFBundleExecutable", "play");
  entry("CFBundleIdentifier", xml_escape(bundle_id(launcher_id, kind)));
  entry("CFBundleName", "Play Tolvarinde");
  entry("CFBundlePackageType", "APPL");
  entry("CFBundleInfoDictionaryVersion", "6.0");
  entry("CFBundleShortVersionString", "1.0");
  if (with_icon) entry("CFBundleIconFile", "AppIcon");
  out += "  <key>LSUIElement</key>\n  <true/>\n</dict>\n</plist>\n";
  return out;
}

std::string play_script(std::string_view launcher_id, Kind kind) {
  std::string out = "#!/bin/sh\n";
  const std::string args = kind == Kind::Steam ? "--play --exit-with-game" : "--play";
  if (kind == Kind::Desktop) {
    out +=
        "# Made by the Tolvarinde recomp launcher (Home > Status > Play shortcut).\n"
        "# Opens the launcher, which starts the game with your saved settings.\n"
        "# If the launcher is already open it only comes to the front.\n";
  } else {
    out +=
        "# Made by the Tolvarinde recomp launcher (Home > Status > Add to Steam).\n"
        "# Steam runs this: it opens the launcher, which starts the game with your\n"
        "# saved settings and closes when the game ends; this waits for that, so\n"
        "# Steam sees the game running as long as it is.\n";
  }
  out += fmt::format("exec /usr/bin/open {}-b {} --args {}\n", kind == Kind::Steam ? "-W " : "",
                     tol::shell_quote(launcher_id, tol::Quote::Always), args);
  return out;
}

namespace {
// A shortcut's Info.plist or desktop entry is a few lines.
constexpr std::uint64_t kEntryLimit = 1u << 20;
}  // namespace

bool is_ours(const fs::path& bundle, std::string_view launcher_id, Kind kind) {
  auto text = tol::read_limited(bundle / "Contents/Info.plist", kEntryLimit);
  if (!text || !tol::valid_utf8(*text)) return false;
  return text->find("<string>" + xml_escape(bundle_id(launcher_id, kind)) + "</string>") != std::string::npos;
}

tol::Result<fs::path> write_kind(const fs::path& folder, std::string_view launcher_id,
                                 const std::optional<fs::path>& icns, Kind kind) {
  const fs::path bundle = folder / kBundleName;
  std::error_code ec;
  if (tol::present(bundle)) {
    if (!is_ours(bundle, launcher_id, kind)) return tol::err("{}: something else already has that name", tol::s(bundle));
    fs::remove_all(bundle, ec);
    if (ec) return tol::err("{}: {}", tol::s(bundle), tol::sys_error(ec.value()));
  }
  const fs::path macos = bundle / "Contents/MacOS";
  if (auto made = tol::make_dirs(macos); !made) return tol::err_at(tol::s(macos), made.error());
  if (icns) {
    const fs::path res = bundle / "Contents/Resources";
    if (auto made = tol::make_dirs(res); !made) return tol::err_at(tol::s(res), made.error());
    fs::copy_file(*icns, res / "AppIcon.icns", fs::copy_options::overwrite_existing, ec);
    if (ec) return tol::err("{}: {}", tol::s(*icns), tol::sys_error(ec.value()));
  }
  TRY(tol::write_bytes(bundle / "Contents/Info.plist", info_plist(launcher_id, kind, icns.has_value())));
  const fs::path script = macos / "play";
  TRY(tol::write_bytes(script, play_script(launcher_id, kind)));
  if (::chmod(script.c_str(), 0755) != 0) return tol::err(tol::sys_error(errno));
  return bundle;
}

std::optional<fs::path> bundle_icns(const fs::path& bundle) {
  const fs::path res = bundle / "Contents/Resources";
  if (tol::is_file(res / "icon.icns")) return res / "icon.icns";
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(res, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".icns" && tol::is_file(it->path())) found.push_back(it->path());
  if (found.empty()) return std::nullopt;
  std::sort(found.begin(), found.end());
  return found.front();
}

}  // namespace play_shortcut

namespace play_shortcut {

namespace {
// One argument of a desktop entry's Exec line, then escaped as a string value.
std::string exec_arg(std::string_view arg) {
  std::string q = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    if (c == '%') q += '%';
    q += c;
  }
  q += '"';
  std::string out;
  for (char c : q) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}
// The Exec value that runs `program` with --play. GLib finds the program by its path before
// the field codes are read, so the "%%" a literal '%' is written as names no file; such a
// path is handed to /bin/sh as an argument instead, which the field codes reach.
std::string exec_value(std::string_view program) {
  if (program.find('%') == std::string_view::npos) return exec_arg(program) + " --play";
  return "/bin/sh -c " + exec_arg("exec \"$0\" --play") + " " + exec_arg(program);
}
std::string entry_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}
}  // namespace

std::string desktop_entry(std::string_view launcher_id, const std::string& program, const std::optional<fs::path>& icon) {
  std::string out =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Play Tolvarinde\n"
      "Comment=Opens the launcher, which starts the game with your saved settings.\n";
  out += "Exec=" + exec_value(program) + "\n";
  if (icon) out += "Icon=" + entry_value(tol::s(*icon)) + "\n";
  out += "Terminal=false\n";
  out += "X-Tolvarinde-Id=" + entry_value(bundle_id(launcher_id, Kind::Desktop)) + "\n";
  return out;
}

bool desktop_entry_is_ours(const fs::path& file, std::string_view launcher_id) {
  auto text = tol::read_limited(file, kEntryLimit);
  if (!text) return false;
  return ("\n" + *text).find("\nX-Tolvarinde-Id=" + entry_value(bundle_id(launcher_id, Kind::Desktop)) + "\n") !=
         std::string::npos;
}

namespace {
// Writes `text` as the runnable file `file` (mode 0755) in its folder, made when missing.
// Only a plain file that `ours` knows is replaced; a link, a folder or anyone else's file
// stays. A failed write leaves the old one whole.
tol::Result<fs::path> write_own_file(const fs::path& file, const std::string& text, bool (*ours)(const fs::path&, std::string_view),
                                     std::string_view launcher_id) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || !ours(file, launcher_id)))
    return tol::err("{}: something else already has that name", tol::s(file));
  if (auto made = tol::make_dirs(file.parent_path()); !made) return tol::err_at(tol::s(file.parent_path()), made.error());
  if (auto w = tol::replace_file(file, text, {.mode = 0755}); !w) return tol::err_at(tol::s(file), w.error());
  return file;
}
}  // namespace

tol::Result<fs::path> write_desktop_entry(const fs::path& folder, std::string_view launcher_id,
                                          const std::optional<fs::path>& program, const std::optional<fs::path>& icon) {
  if (!program) return tol::err(std::string(platform::kWords.not_installed));
  return write_own_file(folder / kDesktopEntryName, desktop_entry(launcher_id, program->string(), icon),
                        desktop_entry_is_ours, launcher_id);
}

namespace {
std::string steam_script_marker(std::string_view launcher_id) {
  // The identifier is the launcher's own constant; a line break in it would end the comment.
  std::string id = bundle_id(launcher_id, Kind::Steam);
  std::replace(id.begin(), id.end(), '\n', ' ');
  return "# X-Tolvarinde-Id: " + id + "\n";
}
}  // namespace

std::string steam_script(std::string_view launcher_id, const std::string& program) {
  return "#!/bin/sh\n"
         "# Made by the Tolvarinde recomp launcher (Home > Status > Add to Steam).\n"
         "# Steam runs this: it starts the launcher, which starts the game with your\n"
         "# saved settings and closes when the game ends, so Steam sees the game\n"
         "# running as long as it is.\n" +
         steam_script_marker(launcher_id) +
         "# Steam puts its own libraries first for what it starts; the launcher takes the\n"
         "# system's, as it has them outside Steam.\n"
         "if [ \"${SYSTEM_LD_LIBRARY_PATH+set}\" = set ]; then\n"
         "  if [ -n \"$SYSTEM_LD_LIBRARY_PATH\" ]; then export LD_LIBRARY_PATH=\"$SYSTEM_LD_LIBRARY_PATH\"; else unset LD_LIBRARY_PATH; fi\n"
         "fi\n" +
         fmt::format("exec {} --play --exit-with-game\n", tol::shell_quote(program, tol::Quote::Always));
}

bool steam_script_is_ours(const fs::path& file, std::string_view launcher_id) {
  auto text = tol::read_limited(file, kEntryLimit);
  return text && text->find("\n" + steam_script_marker(launcher_id)) != std::string::npos;
}

tol::Result<fs::path> write_steam_script(const fs::path& folder, std::string_view launcher_id,
                                         const std::optional<fs::path>& program) {
  if (!program) return tol::err(std::string(platform::kWords.steam_needs));
  return write_own_file(folder / kSteamScriptName, steam_script(launcher_id, program->string()), steam_script_is_ours,
                        launcher_id);
}

fs::path desktop_dir() { return platform::desktop_folder(); }

std::optional<fs::path> folder_icon(const std::optional<fs::path>& folder) {
  if (!folder) return std::nullopt;
  for (const char* name : {"icons/128x128@2x.png", "icons/128x128.png", "icons/32x32.png"})
    if (tol::is_file(*folder / name)) return *folder / name;
  return std::nullopt;
}

}  // namespace play_shortcut

namespace tol {

namespace {

// A Play bundle that opens the launcher's .app, with the composed icon as its Finder icon
// (set on the main thread).
Answer create_bundle(App& app, const std::optional<std::filesystem::path>& icon) {
  auto bundle = app_icon::app_bundle();
  if (!bundle) return err(std::string(platform::kWords.not_installed));
  auto path = TRY(play_shortcut::write_kind(play_shortcut::desktop_dir(), app_config::kIdentifier,
                                            play_shortcut::bundle_icns(*bundle), play_shortcut::Kind::Desktop));
  if (icon) {
    if (!app.run_main_wait) return err("the window is not running");
    std::optional<Result<void>> answer;
    app.run_main_wait([&] { answer = app_icon::set_finder_icon(path, icon); });
    if (answer && !*answer) tol::log_line(fmt::format("Play shortcut icon: {}", answer->error()));
  }
  return Json(s(path));
}

// A desktop entry that runs this program, showing the composed icon, else the installed
// folder's own.
Answer create_desktop_entry(std::optional<std::filesystem::path> icon) {
  if (!icon) icon = play_shortcut::folder_icon(app_icon::app_bundle());
  auto path = TRY(play_shortcut::write_desktop_entry(play_shortcut::desktop_dir(), app_config::kIdentifier,
                                                     platform::own_program(), icon));
  return Json(s(path));
}

}  // namespace

void register_play_shortcut_commands(CommandTable& t) {
  add_command(t, "create_play_shortcut", RunOn::Worker, [](App& app, const Json&) -> Answer {
    auto icon = composed_icon(load_settings_file());
    if (platform::kStartBy == platform::StartBy::BundleId) return create_bundle(app, icon);
    return create_desktop_entry(icon);
  });
}

}  // namespace tol
