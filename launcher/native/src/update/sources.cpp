#include "update/sources.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "core/threads.h"
#include "install/ports.h"

namespace fs = std::filesystem;

namespace tol {

namespace update {

namespace {

template <class T>
T number(std::string_view text) {
  T v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return v;
}

std::vector<std::string> split_ws(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && tol::is_ascii_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !tol::is_ascii_space(text[i])) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// One fetch of `remote`, the branch's own (a remote's name may hold a slash).
void fetch(const GitPolicy& policy, const std::string& remote, Sources& out) {
  // --progress: a live transfer writes (git_bounds). Not --quiet, which would silence the
  // objects received, whatever --progress says.
  SpawnOptions opts = git_command(policy, GitWork::Fetch, {"fetch", "--progress", "--", remote});
  opts.err = Stream::Pipe;
  auto run = run_git(opts, GitWork::Fetch);
  if (!run) {
    out.error = "git: " + sys_error(run.error().code());
    return;
  }
  if (run->timed_out || run->stalled) {
    out.problem = run->stalled ? ErrorKind::GitStalled : ErrorKind::GitTimedOut;
    return;
  }
  if (run->code == 0) {
    out.fetched = true;
    return;
  }
  std::string words = git_failure_words(s(run->err));
  out.error = words.empty() ? "git fetch failed" : words;
}

}  // namespace

void to_json(Json& j, const Sources& v) {
  std::optional<std::string> problem;
  if (v.problem) problem = std::string(kind_name(*v.problem));
  j = Json{{"git", v.git},         {"branch", v.branch},     {"commit", v.commit},           {"subject", v.subject},
           {"commitTime", v.commitTime}, {"upstream", v.upstream}, {"behind", v.behind},     {"ahead", v.ahead},
           {"dirty", v.dirty},     {"sourcesTime", v.sourcesTime}, {"fetched", v.fetched}, {"error", or_null(v.error)},
           {"problem", or_null(problem)}, {"problemSubject", or_null(v.problemSubject)}};
}

std::optional<std::string> git(const GitPolicy& policy, const std::vector<std::string>& args, bool* timed_out) {
  SpawnOptions opts = git_command(policy, GitWork::Look, args);
  opts.out = Stream::Pipe;
  auto run = run_git(opts, GitWork::Look);
  if (run && run->timed_out && timed_out) *timed_out = true;
  if (!run || run->code != 0) return std::nullopt;
  return trim(s(run->out));
}

Sources sources(const fs::path& dir, bool online) {
  Sources out;
  // The checkout's turn, from the look to the last git: a pull of the launcher's waits.
  auto turn = git_turn(dir);
  if (!turn) {
    if (turn.error().kind() == ErrorKind::GitBusy) out.problem = ErrorKind::GitBusy;
    else out.error = turn.error().text();
    return out;
  }
  // The repository's own configuration first: a refused one gets no git at all.
  auto policy = git_policy(dir);
  if (!policy) {
    // A folder that is no checkout, or git that cannot start, is only an empty record.
    const ErrorKind kind = policy.error().kind();
    if (kind == ErrorKind::Other || kind == ErrorKind::NotACheckout || kind_from_errno(policy.error())) return out;
    out.problem = kind;
    if (!policy.error().subject().empty()) out.problemSubject = policy.error().subject();
    return out;
  }
  bool timed_out = false;
  // Once a git has timed out the check stops: each later one would wait as long.
  auto q = [&](std::vector<std::string> args) {
    return timed_out ? std::string() : git(*policy, args, &timed_out).value_or("");
  };
  if (q({"rev-parse", "--is-inside-work-tree"}) != "true") {
    if (timed_out) out.problem = ErrorKind::GitTimedOut;
    return out;
  }
  out.git = true;
  out.branch = q({"rev-parse", "--abbrev-ref", "HEAD"});
  out.commit = q({"rev-parse", "--short", "HEAD"});
  out.subject = q({"log", "-1", "--format=%s"});
  out.commitTime = number<std::uint64_t>(q({"log", "-1", "--format=%ct"}));
  out.sourcesTime =
      number<std::uint64_t>(q({"log", "-1", "--format=%ct", "--", "port", "patches", "tools", "game/ZQPL36052/project"}));
  // A submodule is no local change: a pull moves its recorded commit and leaves the
  // submodule where it was (no git of the launcher's goes into a submodule).
  if (std::string status = q({"status", "--porcelain", "--untracked-files=no", "--ignore-submodules=all"}); !status.empty())
    out.dirty = static_cast<std::uint32_t>(std::count(status.begin(), status.end(), '\n') + 1);
  out.upstream = q({"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (!out.upstream.empty() && !timed_out) {
    // A branch that tracks another of its own repository (its remote ".") has nothing to fetch.
    const std::string remote = q({"config", "--get", "branch." + out.branch + ".remote"});
    if (remote == ".") out.problem = ErrorKind::LocalUpstream;
    else if (online && !remote.empty()) fetch(*policy, remote, out);
    auto counts = split_ws(q({"rev-list", "--left-right", "--count", "HEAD...@{u}"}));
    if (counts.size() > 0) out.ahead = number<std::uint32_t>(counts[0]);
    if (counts.size() > 1) out.behind = number<std::uint32_t>(counts[1]);
  }
  if (timed_out) out.problem = ErrorKind::GitTimedOut;
  return out;
}

}  // namespace update

void to_json(Json& j, const UpdateInfo& u) {
  j = Json{{"sources", u.sources}, {"rebuildNeeded", u.rebuildNeeded}, {"builtAt", u.builtAt}, {"app", u.app}};
}

UpdateInfo check_updates(const App& app, const Settings& settings, bool online, const update::ReleaseHost& host) {
  UpdateInfo info;
  std::optional<fs::path> port = port_root(settings);
  if (port) info.builtAt = resolve_builds(*port).builtAt;
  // The launcher's own release check never waits for the port's remote.
  parallel_for(2, 2, [&](std::size_t i) {
    if (i == 0) info.app = update::check_app_at(app, online, info.builtAt, host);
    else if (port) info.sources = update::sources(*port, online);
    else info.sources.problem = ErrorKind::NotInstalled;
  });
  info.rebuildNeeded = info.builtAt != 0 && info.sources.sourcesTime > info.builtAt;
  return info;
}

void register_update_commands(CommandTable& t) {
  UpdateInfo empty;
  Json fault = empty;
  fault["app"]["current"] = "";
  add_command(
      t, "check_updates", RunOn::Pool,
      [](App& app, const Json& args) -> Answer {
        bool online = TRY(arg<bool>(args, "check_updates", "online"));
        return Json(check_updates(app, load_settings_file(), online));
      },
      fault);
}

}  // namespace tol
