#include "core/git.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/text.h"

namespace tol {

namespace {

// Program-naming keys that have no fixed safe value, and the work tree: overridden where
// a repository sets them.
constexpr const char* kProgramKeys =
    "^(filter\\..+\\.(clean|smudge|process|required)|diff\\.external|diff\\..+\\.(textconv|command)|merge\\..+\\.driver|"
    "credential\\.(.+\\.)?helper|remote\\..+\\.(uploadpack|receivepack|vcs)|core\\.worktree)$";

// Keys whose first value wins over any given later, so they cannot be overridden: a
// repository that sets one is refused.
constexpr std::string_view kFirstValueWins[] = {".uploadpack", ".receivepack"};
// A work tree named by the repository: replaced by the folder itself (--work-tree).
constexpr std::string_view kWorkTreeKey = "core.worktree";

// Variables that would name another repository, index, object store or configuration
// than the folder's own.
constexpr const char* kRepositoryVariables[] = {
    "GIT_DIR",           "GIT_WORK_TREE",         "GIT_COMMON_DIR",          "GIT_INDEX_FILE",
    "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_NAMESPACE", "GIT_PREFIX",
    "GIT_IMPLICIT_WORK_TREE", "GIT_SHALLOW_FILE",   "GIT_GRAFT_FILE",          "GIT_NO_REPLACE_OBJECTS",
    "GIT_REPLACE_REF_BASE", "GIT_QUARANTINE_PATH", "GIT_CONFIG",              "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT"};

std::vector<std::string> config_query() {
  return {"config", "--show-scope", "--name-only", "--includes", "--get-regexp", kProgramKeys};
}

// The key of a "scope<TAB>key" line when the scope is the repository's own.
std::optional<std::string> repository_key(std::string_view line) {
  for (std::string_view scope : {"local\t", "worktree\t"})
    if (line.starts_with(scope)) return std::string(line.substr(scope.size()));
  return std::nullopt;
}

bool first_value_wins(std::string_view key) {
  return std::ranges::any_of(kFirstValueWins, [&](std::string_view suffix) { return key.ends_with(suffix); });
}

void add_override(EnvChanges& env, std::size_t& count, const std::string& key, const std::string& value) {
  env.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", count), key);
  env.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", count), value);
  ++count;
}

// A bounded run for job scripts: the command leads its own process group, which gets
// TERM and a second later KILL at the limit (exit 124), or when the script itself is
// signalled (exit 143). Perl, as shells without a terminal have no job control.
constexpr const char* kWithin =
    "my $s = shift; my $pid = fork; defined $pid or exit 127;\n"
    "if (!$pid) { setpgrp(0, 0); exec { $ARGV[0] } @ARGV; exit 127 }\n"
    "setpgrp($pid, $pid);\n"
    "sub stop { kill \"TERM\", -$pid; sleep 1; kill \"KILL\", -$pid }\n"
    "$SIG{$_} = sub { stop(); exit 143 } for qw(TERM INT HUP);\n"
    "$SIG{ALRM} = sub { stop(); exit 124 };\n"
    "alarm $s; waitpid $pid, 0;\n"
    "exit($? & 127 ? 128 + ($? & 127) : $? >> 8)\n";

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

const GitGuard& git_guard() {
  static const GitGuard guard = [] {
    GitGuard g;
    for (const char* kv : {"core.fsmonitor=false", "core.hooksPath=/dev/null", "core.sshCommand=ssh",
                           "core.alternateRefsCommand=true", "protocol.ext.allow=never", "safe.bareRepository=explicit",
                           "log.showSignature=false", "merge.verifySignatures=false", "submodule.recurse=false",
                           "fetch.recurseSubmodules=false"}) {
      g.args.emplace_back("-c");
      g.args.emplace_back(kv);
    }
    for (const char* name : kRepositoryVariables) g.env.emplace_back(name, std::nullopt);
    g.env.insert(g.env.end(), {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", ""}, {"GIT_PROXY_COMMAND", ""}});
    return g;
  }();
  return guard;
}

SpawnOptions git_command(const GitGuard& guard, const std::filesystem::path& dir, const std::vector<std::string>& args,
                         const EnvChanges& env) {
  SpawnOptions opts;
  opts.program = "git";
  opts.args = guard.args;
  opts.args.insert(opts.args.end(), {"-C", dir.string()});
  opts.args.insert(opts.args.end(), args.begin(), args.end());
  EnvChanges all = guard.env;
  all.insert(all.end(), env.begin(), env.end());
  opts.env = environment_with(all);
  opts.out = Stream::Null;
  opts.err = Stream::Null;
  return opts;
}

Result<Captured> run_git(const SpawnOptions& command, GitWork work) { return capture_within(command, git_limit(work)); }

GitGuard git_guard(const std::filesystem::path& dir) {
  GitGuard out = git_guard();
  // The pattern matches any bytes, not only UTF-8 text.
  SpawnOptions opts = git_command(out, dir, config_query(), {{"LC_ALL", "C"}});
  opts.out = Stream::Pipe;
  auto run = run_git(opts, GitWork::Look);
  if (!run) return out;
  out.stopped = run->stopped;
  // Raw bytes: a key is overridden whatever its name holds.
  std::size_t count = 0;
  bool work_tree = false;
  for (std::string_view rest = run->out; !rest.empty();) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (auto key = repository_key(line)) {
      if (*key == kWorkTreeKey) work_tree = true;
      else if (first_value_wins(*key)) out.refused = *key;
      else add_override(out.env, count, *key, "");
    }
  }
  if (count > 0) out.env.emplace_back("GIT_CONFIG_COUNT", std::to_string(count));
  std::error_code ec;
  if (work_tree) out.args.push_back("--work-tree=" + std::filesystem::absolute(dir, ec).string());
  return out;
}

std::string git_shell_functions(GitWork work) {
  const GitGuard& guard = git_guard();
  std::string setup;
  for (const auto& [name, value] : guard.env)
    setup += value ? fmt::format("  export {}={}\n", name, shell_quote(*value)) : fmt::format("  unset {}\n", name);
  std::string git = "git";
  for (const auto& o : guard.args) git += " " + shell_quote(o);
  std::string query;
  for (const auto& a : config_query()) query += " " + shell_quote(a);
  std::string refused;
  for (auto suffix : kFirstValueWins) refused += fmt::format("{}*{}", refused.empty() ? "" : "|", suffix);
  // A key's name can hold no line feed, so they are read one a line. The body is a
  // subshell: what it exports and unsets stays in it.
  return fmt::format(
      "guarded_git_within() {{\n"
      "  perl -e {} \"$@\"\n"
      "}}\n"
      "guarded_git() (\n"
      "{}"
      "  guarded_git_dir=$1\n"
      "  shift\n"
      "  set -- -C \"$guarded_git_dir\" \"$@\"\n"
      "  guarded_git_rc=0\n"
      "  guarded_git_keys=$(LC_ALL=C guarded_git_within {} {} -C \"$guarded_git_dir\"{} 2>/dev/null) || "
      "guarded_git_rc=$?\n"
      "  if [ \"$guarded_git_rc\" -eq {} ]; then\n"
      "    echo 'git stopped: reading the configuration of '\"$guarded_git_dir\"' had not finished after {} seconds' >&2\n"
      "    exit {}\n"
      "  fi\n"
      "  guarded_git_count=0\n"
      "  while IFS= read -r guarded_git_line; do\n"
      "    case $guarded_git_line in\n"
      "      local\"\t\"{}|worktree\"\t\"{}) set -- --work-tree=\"$(cd \"$guarded_git_dir\" && pwd)\" \"$@\" ;;\n"
      "      local\"\t\"*|worktree\"\t\"*)\n"
      "        guarded_git_key=${{guarded_git_line#*\t}}\n"
      "        case $guarded_git_key in\n"
      "          {})\n"
      "            echo \"git refused: the repository names its own program in $guarded_git_key\" >&2\n"
      "            exit 1 ;;\n"
      "        esac\n"
      "        export \"GIT_CONFIG_KEY_$guarded_git_count=$guarded_git_key\" \"GIT_CONFIG_VALUE_$guarded_git_count=\"\n"
      "        guarded_git_count=$((guarded_git_count + 1)) ;;\n"
      "    esac\n"
      "  done <<GUARDED_GIT_KEYS\n"
      "$guarded_git_keys\n"
      "GUARDED_GIT_KEYS\n"
      "  [ \"$guarded_git_count\" -eq 0 ] || export GIT_CONFIG_COUNT=$guarded_git_count\n"
      "  guarded_git_rc=0\n"
      "  guarded_git_within {} {} \"$@\" || guarded_git_rc=$?\n"
      "  if [ \"$guarded_git_rc\" -eq {} ]; then\n"
      "    echo 'git stopped: it had not finished after {} seconds' >&2\n"
      "  fi\n"
      "  exit $guarded_git_rc\n"
      ")\n",
      shell_quote(kWithin), setup, git_limit(GitWork::Look).count(), git, query, kGitStopped,
      git_limit(GitWork::Look).count(), kGitStopped, kWorkTreeKey, kWorkTreeKey, refused, git_limit(work).count(), git,
      kGitStopped, git_limit(work).count());
}

}  // namespace tol
