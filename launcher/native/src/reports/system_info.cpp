/*
 * Gathers facts about the machine, the disc, the port build and the launch, and renders them as a
 * report's plain text. The text holds key lines, the game's command line and its environment,
 * where only the launcher's own variables show their values. system_info collects the inputs and
 * system_text formats them. The home path and user name are then hidden over the finished text.
 */
#include "reports/system_info.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/app_config.h"
#include "core/git.h"
#include "core/process.h"
#include "core/text.h"
#include "core/times.h"
#include "install/ports.h"
#include "reports/folders.h"
#include "formats/psf.h"

namespace tol {

namespace {

std::string value_or_empty(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// The launcher's own variables: those of its table of the game's settings (by their
// prefixes) and a debug session's (report::env); their values tell how the game ran. Any
// other name, one the player added in extraEnv, may carry a password or a token: only its
// name is kept.
constexpr std::string_view kOwnPrefixes[] = {"PS3_", "PS3RECOMP_", "TOL_"};
constexpr std::string_view kValueLeftOut = "(set; its value is not in the report)";

bool own_variable(std::string_view name) {
  for (std::string_view prefix : kOwnPrefixes)
    if (name.starts_with(prefix)) return true;
  // Built once from report::env with an empty folder and used only for its names; a name matching
  // a debug variable keeps its value.
  static const auto debug = report::env({});
  return std::ranges::any_of(debug, [&](const auto& pair) { return pair.first == name; });
}

}  // namespace

std::string system_text(const SystemInputs& in) {
  const platform::SystemFacts& f = in.facts;
  std::string gpus;
  for (const auto& g : f.gpus) gpus += (gpus.empty() ? "" : ", ") + g;
  // Whole GiB, rounded down: 17179869184 bytes give "16 GB" and anything under 1 GiB gives "0 GB".
  // Unknown or zero memory leaves the line out.
  const std::string memory =
      f.memory_bytes && *f.memory_bytes > 0 ? fmt::format("{} GB", *f.memory_bytes / 1073741824ull) : std::string();
  const std::pair<std::string, std::string> lines[] = {
      {"report", utc_text(in.start)},
      {"launcher", std::string(app_config::kVersion)},
      {"os", fmt::format("{} {}", f.os_key, platform::kArch)},
      {f.os_key, f.os_version},
      {"model", f.model},
      {"cpu", f.cpu},
      {"memory", memory},
      {"gpu", gpus},
      {"disc", fmt::format("{} {} {}", value_or_empty(in.disc, "TITLE_ID"), value_or_empty(in.disc, "TITLE"),
                           value_or_empty(in.disc, "APP_VER"))},
      {"port folder", in.port_root},
      {"built", utc_text(in.built_at)},
      {"commit", in.commit},
      {"campaign v1.7 build", in.v17 ? "yes" : "no"},
  };
  std::string text;
  for (const auto& [key, value] : lines)
    if (!value.empty()) text += fmt::format("{}: {}\n", key, value);
  text += "\ncommand:\n  ";
  for (std::size_t i = 0; i < in.command.size(); ++i) text += (i ? " " : "") + shell_quote(in.command[i]);
  text += "\n\nenvironment:\n";
  for (const auto& [name, value] : in.env)
    text += own_variable(name) ? fmt::format("  {}={}\n", name, shell_quote(value)) : fmt::format("  {} {}\n", name, kValueLeftOut);
  // Hiding runs over the whole text, including the command and the environment.
  if (in.home) text = report::hide_home(text, report::Private(*in.home, in.user));
  return text;
}

std::string system_info(const Builds& build, const std::filesystem::path& disc_root, const EnvPairs& env,
                        const std::vector<std::string>& command, std::uint64_t start) {
  SystemInputs in;
  in.facts = platform::system_facts();
  in.disc = saves::read_sfo(disc_root / "PS3_GAME" / "PARAM.SFO").value_or(std::map<std::string, std::string>{});
  in.port_root = s(build.root);
  in.built_at = build.builtAt;
  in.v17 = build.v17;
  if (!build.root.empty()) {
    if (auto policy = git_policy(build.root)) {
      SpawnOptions git = git_command(*policy, GitWork::Look, {"rev-parse", "--short", "HEAD"});
      git.out = Stream::Pipe;
      // The short commit is kept only when git exits with 0 and prints valid UTF-8, trimmed of its
      // trailing newline.
      if (auto run = run_git(git, GitWork::Look); run && run->code == 0 && valid_utf8(run->out)) in.commit = trim(run->out);
    }
  }
  in.env = env;
  in.command = command;
  in.start = start;
  const report::Private player = report::player();
  // An empty home becomes ".", which is never hidden, so only the user name is still hidden.
  in.home = player.home.empty() ? "." : player.home;
  in.user = player.user;
  return system_text(in);
}

}  // namespace tol
