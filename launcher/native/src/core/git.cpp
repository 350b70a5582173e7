#include "core/git.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"

namespace fs = std::filesystem;

namespace tol {

namespace {

// The keys a clone, a pull and a player's own commits leave in a repository's own
// configuration, without and with a subsection (the remote's or the branch's name).
constexpr std::array<std::string_view, 11> kPlainKeys = {
    "core.repositoryformatversion", "core.filemode",          "core.bare",   "core.logallrefupdates",
    "core.ignorecase",              "core.precomposeunicode", "core.symlinks", "extensions.objectformat",
    "extensions.refstorage",        "user.name",              "user.email"};
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kNamedKeys = {
    {{"remote", "url"}, {"remote", "fetch"}, {"branch", "remote"}, {"branch", "merge"}}};

// Variables that would name another repository, index, object store or configuration
// than the folder's own.
constexpr const char* kRepositoryVariables[] = {
    "GIT_DIR",           "GIT_WORK_TREE",         "GIT_COMMON_DIR",          "GIT_INDEX_FILE",
    "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_NAMESPACE", "GIT_PREFIX",
    "GIT_IMPLICIT_WORK_TREE", "GIT_SHALLOW_FILE",   "GIT_GRAFT_FILE",          "GIT_NO_REPLACE_OBJECTS",
    "GIT_REPLACE_REF_BASE", "GIT_QUARANTINE_PATH", "GIT_CONFIG",              "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT",  "GIT_DISCOVERY_ACROSS_FILESYSTEM"};

// Every git: no hooks, no fsmonitor, no repository but the folder's own work tree's, no
// git started in a submodule (whose configuration nobody listed), no signature program.
constexpr const char* kEveryGit[] = {"core.hooksPath=/dev/null",      "core.fsmonitor=false",
                                     "safe.bareRepository=explicit",  "submodule.recurse=false",
                                     "fetch.recurseSubmodules=false", "log.showSignature=false",
                                     "merge.verifySignatures=false",  "protocol.ext.allow=never",
                                     "protocol.allow=never"};
// A git that reaches a remote: the plain transports only (no remote helper), and a
// transfer that stalls is stopped.
constexpr const char* kTransports[] = {"file", "git", "ssh", "http", "https"};

// A remote's or branch's name as a clone or `git branch` writes it: printable, no blank,
// quote or backslash, not an option, valid UTF-8.
bool plain_name(std::string_view name) {
  if (name.empty() || name.front() == '-' || !valid_utf8(name)) return false;
  return std::ranges::all_of(name, [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b > 0x20 && b < 0x7f && c != '"' && c != '\\');
  });
}

// The last line of a text, trimmed.
std::string last_line(std::string_view text) {
  text = trim_view(text);
  auto nl = text.rfind('\n');
  return trim(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

}  // namespace

std::chrono::seconds git_limit(GitWork work) {
  if (const char* forced = std::getenv("TOL_GIT_LIMIT_SECONDS")) {
    char* end = nullptr;
    long v = std::strtol(forced, &end, 10);
    if (*forced && !*end && v > 0) return std::chrono::seconds(v);
  }
  switch (work) {
    case GitWork::Look: return std::chrono::seconds(30);
    case GitWork::Fetch: return std::chrono::minutes(5);
    case GitWork::Download: return std::chrono::hours(1);
  }
  return std::chrono::seconds(30);
}

bool git_key_allowed(std::string_view key) {
  if (std::ranges::find(kPlainKeys, key) != kPlainKeys.end()) return true;
  auto first = key.find('.'), last = key.rfind('.');
  if (first == std::string_view::npos || first == last) return false;
  std::pair<std::string_view, std::string_view> named = {key.substr(0, first), key.substr(last + 1)};
  return std::ranges::find(kNamedKeys, named) != kNamedKeys.end() &&
         plain_name(key.substr(first + 1, last - first - 1));
}

GitPolicy git_policy_outside(const fs::path& dir) {
  GitPolicy p;
  std::error_code ec;
  p.dir = fs::absolute(dir, ec);
  if (ec) p.dir = dir;
  for (const char* kv : kEveryGit) {
    p.args.emplace_back("-c");
    p.args.emplace_back(kv);
  }
  for (const char* name : kRepositoryVariables) p.env.emplace_back(name, std::nullopt);
  p.env.insert(p.env.end(), {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", ""}, {"GIT_PROXY_COMMAND", ""}});
  // git looks for the repository in the folder alone, never in the folders above it.
  fs::path parent = fs::weakly_canonical(p.dir, ec).parent_path();
  if (!ec && !parent.empty()) p.env.emplace_back("GIT_CEILING_DIRECTORIES", parent.string());
  return p;
}

EnvChanges git_env(const GitPolicy& policy, GitWork work) {
  EnvChanges all = policy.env;
  if (work != GitWork::Look)
    all.emplace_back("GIT_SSH_COMMAND", fmt::format("ssh -o BatchMode=yes -o ConnectTimeout=10 -o ServerAliveInterval={} "
                                                    "-o ServerAliveCountMax=2",
                                                    kGitSlowSeconds / 2));
  return all;
}

SpawnOptions git_command(const GitPolicy& policy, GitWork work, const std::vector<std::string>& args,
                         const EnvChanges& env) {
  SpawnOptions opts;
  opts.program = "git";
  opts.args = policy.args;
  EnvChanges all = git_env(policy, work);
  if (work != GitWork::Look) {
    for (const char* t : kTransports) {
      opts.args.emplace_back("-c");
      opts.args.push_back(fmt::format("protocol.{}.allow=always", t));
    }
    opts.args.insert(opts.args.end(), {"-c", fmt::format("http.lowSpeedLimit={}", kGitSlowBytes), "-c",
                                       fmt::format("http.lowSpeedTime={}", kGitSlowSeconds)});
  }
  opts.args.insert(opts.args.end(), {"-C", policy.dir.string()});
  opts.args.insert(opts.args.end(), args.begin(), args.end());
  all.insert(all.end(), env.begin(), env.end());
  opts.env = environment_with(all);
  opts.out = Stream::Null;
  opts.err = Stream::Null;
  return opts;
}

Result<Captured> run_git(const SpawnOptions& command, GitWork work) { return capture_within(command, git_limit(work)); }

Result<GitPolicy> git_policy(const fs::path& dir) {
  GitPolicy policy = git_policy_outside(dir);
  auto elsewhere = [&](std::string_view what) {
    return std::unexpected(
        Error(ErrorKind::GitElsewhere,
              fmt::format("{}: git is not run there: its {} makes git use files from another place. To update it here, "
                          "use a plain clone of the sources.",
                          s(dir), what))
            .with_subject(std::string(what)));
  };
  struct stat st {};
  if (::lstat((dir / ".git").c_str(), &st) != 0) return policy;  // no repository: git finds none here
  if (!S_ISDIR(st.st_mode)) return elsewhere(".git");
  for (std::string_view borrowed : {".git/commondir", ".git/objects/info/alternates"})
    if (::lstat((dir / borrowed).c_str(), &st) == 0) return elsewhere(borrowed);
  if (::lstat((dir / ".git/objects").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return elsewhere(".git/objects");

  // The repository's own file alone, read by git from outside any repository, so that
  // nothing it says (a work tree, a format) is acted on while it is read.
  const fs::path config = dir / ".git/config";
  if (::lstat(config.c_str(), &st) != 0) return policy;  // none: git's defaults
  GitPolicy outside = policy;
  outside.dir = "/";
  SpawnOptions list =
      git_command(outside, GitWork::Look, {"config", "--file", fs::absolute(config).string(), "--list", "--no-includes", "-z"});
  list.out = Stream::Pipe;
  list.err = Stream::Pipe;
  auto run = run_git(list, GitWork::Look);
  if (!run) return std::unexpected(run.error());
  if (run->stopped)
    return err_kind(ErrorKind::GitStopped, "{}: reading its git configuration had not finished after {} seconds, so git is "
                                           "not run there",
                    s(dir), git_limit(GitWork::Look).count());
  if (run->code != 0)
    return std::unexpected(Error(ErrorKind::GitRefused, fmt::format("{}: git is not run there: its configuration cannot "
                                                                    "be read ({})",
                                                                    s(dir), s(last_line(run->err)))));
  // Entries "key\nvalue\0" (a key without a value has no line feed).
  std::vector<std::string> refused;
  for (std::string_view rest = run->out; !rest.empty();) {
    auto end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::string_view key = entry.substr(0, entry.find('\n'));
    if (git_key_allowed(key)) continue;
    std::string shown = s(key);
    if (std::ranges::find(refused, shown) == refused.end()) refused.push_back(std::move(shown));
  }
  if (!refused.empty()) {
    std::string keys = fmt::format("{}", fmt::join(refused, ", "));
    return std::unexpected(
        Error(ErrorKind::GitRefused,
              fmt::format("{}: git is not run there: its own configuration sets {}, which a clone or a pull never "
                          "writes. To update it here, remove {} from {}",
                          s(dir), keys, refused.size() == 1 ? "that key" : "those keys", s(dir / ".git/config")))
            .with_subject(keys));
  }
  return policy;
}

std::string git_shell_line(const SpawnOptions& command) {
  std::string line = shell_quote(command.program);
  for (const auto& a : command.args) line += " " + shell_quote(a);
  return line;
}

}  // namespace tol
