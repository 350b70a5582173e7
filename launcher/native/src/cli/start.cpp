#include "cli/start.h"

#include <cstdio>
#include <functional>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "cli/ostrevane.h"
#include "cli/runs.h"
#include "cli/stop.h"
#include "core/log.h"
#include "core/ownership.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "system/memory.h"

namespace tol {

bool ostrevane_flag(const char* value) { return value && std::string_view(value) == "1"; }

// --help (or -h) anywhere among the arguments: the usage, on standard output, and nothing
// else runs.
bool help_asked(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--help" || args[i] == "-h") return true;
  return false;
}

int run(const std::vector<std::string>& args, const char* ostrevane_env, const WindowRunner& window) {
  sys::set_up_heaps();
  if (help_asked(args)) {
    std::string text = fmt::format("{}\n{}\n", ostrevane::kUsage, ostrevane::kHelpMore);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  make_data_root_absolute();
  auto m = ostrevane::mode(args, ostrevane_flag(ostrevane_env));
  if (auto* e = std::get_if<ostrevane::ArgError>(&m)) {
    std::string text = fmt::format("{}\n{}\n", e->message, ostrevane::kUsage);
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 2;
  }
  // The window has its own way with them (window/window.cpp).
  if (std::holds_alternative<ostrevane::Window>(m)) ostrevane::let_stop_signals_through();
  // No data folder to be found (HOME unset or empty): refused before anything runs, never
  // a data folder made in the current folder. No settings can be read: the page's own
  // language.
  if (data_root().empty()) {
    if (!std::holds_alternative<ostrevane::Window>(m))
      return static_cast<int>(ostrevane::fail(ostrevane::Fail::make(ostrevane::Exit::Usage, no_data_root_message("en"))));
    const std::string text = no_data_root_message(Settings{}.uiLang);
    ostrevane::write_error(text);
    return window(WindowStart{.args = args, .refusal = text});
  }
  // A data or home folder whose path the page would get mangled, or a data folder another
  // user can change (its deps/bin runs as the player): refused before anything runs, on
  // the command line like an argument error, in the window in the player's words.
  auto refuse = [&](const std::function<std::string(std::string_view lang)>& words) {
    if (!std::holds_alternative<ostrevane::Window>(m))
      return static_cast<int>(ostrevane::fail(ostrevane::Fail::make(ostrevane::Exit::Usage, words("en"))));
    const std::string text = words(load_settings_file().uiLang);
    ostrevane::write_error(text);
    return window(WindowStart{.args = args, .refusal = text});
  };
  if (auto folder = folder_not_text())
    return refuse([&](std::string_view lang) { return folder_not_text_message(*folder, lang); });
  if (auto refused = data_not_alone())
    return refuse([&](std::string_view lang) { return not_alone_message(*refused, lang); });
  // Two data folders of one player (the old place under HOME beside the XDG one in use):
  // said at each start, naming both and what the other holds.
  if (auto other = other_data_root()) log_line(other_data_root_notice(data_root(), *other));
  // The command-line runs: the outside tool may close its end of standard output at any
  // time, and a run still finishes with its own exit code.
  // Told to stop (TERM, INT, HUP), a run ends what it started and says so (cli/stop.h).
  if (!std::holds_alternative<ostrevane::Window>(m)) {
    survive_closed_pipes();
    ostrevane::watch_stop_signals();
  }
  if (auto* p = std::get_if<ostrevane::Prepare>(&m)) return ostrevane::prepare(p->disc) & 0xff;
  if (auto* p = std::get_if<ostrevane::Play>(&m)) return ostrevane::play(p->disc) & 0xff;
  if (auto* p = std::get_if<ostrevane::PlayOnline>(&m)) return ostrevane::play_online(p->disc) & 0xff;

  auto& w = std::get<ostrevane::Window>(m);
  (void)platform::own_program();  // taken now, before a self-update can replace the file
  // A disc that cannot be used is said on standard error and, in its language, in the
  // window, which opens all the same; a start that finds the window open records the disc
  // all the same and has that window show it.
  if (!w.disc) return open_window(args, w.online, window);
  auto adopt = [disc = *w.disc]() -> std::optional<GameFailure> {
    auto used = ostrevane::use_disc(disc);
    if (used) return std::nullopt;
    const ostrevane::Fail& f = used.error();
    // The message names the disc itself where it is about the disc.
    ostrevane::write_error(fmt::format("--game: {}", f.message));
    return GameFailure{disc, f.why, f.detail, f.message, f.kind};
  };
  return open_window(args, w.online, window, std::move(adopt));
}

}  // namespace tol
