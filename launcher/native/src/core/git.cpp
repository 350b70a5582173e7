#include "core/git.h"

#include <fmt/format.h>

#include "core/process.h"
#include "core/text.h"

namespace tol {

namespace {

// Program-naming keys that have no fixed safe value: blanked where a repository sets them.
constexpr const char* kProgramKeys =
    "^(filter\\..+\\.(clean|smudge|process|required)|diff\\.external|diff\\..+\\.(textconv|command)|merge\\..+\\.driver|"
    "credential\\.(.+\\.)?helper)$";

std::vector<std::string> config_query() {
  return {"config", "--show-scope", "--name-only", "--includes", "--get-regexp", kProgramKeys};
}

// The key of a "scope<TAB>key" line when the scope is the repository's own.
std::optional<std::string> repository_key(std::string_view line) {
  for (std::string_view scope : {"local\t", "worktree\t"})
    if (line.starts_with(scope)) return std::string(line.substr(scope.size()));
  return std::nullopt;
}

}  // namespace

const std::vector<std::string>& git_guard() {
  static const std::vector<std::string> options = [] {
    std::vector<std::string> out;
    for (const char* kv : {"core.fsmonitor=false", "core.hooksPath=/dev/null", "core.sshCommand=ssh",
                           "core.alternateRefsCommand=true", "protocol.ext.allow=never", "safe.bareRepository=explicit",
                           "log.showSignature=false", "merge.verifySignatures=false", "submodule.recurse=false",
                           "fetch.recurseSubmodules=false"}) {
      out.emplace_back("-c");
      out.emplace_back(kv);
    }
    return out;
  }();
  return options;
}

std::vector<std::string> git_guard(const std::filesystem::path& dir) {
  std::vector<std::string> out = git_guard();
  SpawnOptions opts;
  opts.program = "git";
  opts.args = out;
  opts.args.insert(opts.args.end(), {"-C", dir.string()});
  for (auto& a : config_query()) opts.args.push_back(a);
  auto env = git_env();
  env.emplace_back("LC_ALL", "C");  // the pattern matches any bytes, not only UTF-8 text
  opts.env = environment_with(env);
  opts.out = Stream::Pipe;
  opts.err = Stream::Null;
  auto run = capture(opts);
  if (!run) return out;
  // Raw bytes: a key is blanked whatever its name holds.
  const std::string& text = run->out;
  for (std::string_view rest = text; !rest.empty();) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (auto key = repository_key(line)) {
      out.emplace_back("-c");
      out.push_back(*key + "=");
    }
  }
  return out;
}

const std::vector<std::pair<std::string, std::optional<std::string>>>& git_env() {
  static const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", ""}, {"GIT_PROXY_COMMAND", ""}};
  return env;
}

std::string git_shell_functions() {
  std::string git;
  for (const auto& [name, value] : git_env()) git += fmt::format("{}={} ", name, shell_quote(value.value_or("")));
  git += "git";
  for (const auto& o : git_guard()) git += " " + shell_quote(o);
  std::string query;
  for (const auto& a : config_query()) query += " " + shell_quote(a);
  // Keys are read one a line: a key's name can hold no line feed.
  return fmt::format(
      "guarded_git() {{\n"
      "  guarded_git_dir=$1\n"
      "  shift\n"
      "  set -- -C \"$guarded_git_dir\" \"$@\"\n"
      "  guarded_git_keys=$(LC_ALL=C {} -C \"$guarded_git_dir\"{} 2>/dev/null || true)\n"
      "  while IFS= read -r guarded_git_line; do\n"
      "    case $guarded_git_line in\n"
      "      local\"\t\"*|worktree\"\t\"*) set -- -c \"${{guarded_git_line#*\t}}=\" \"$@\" ;;\n"
      "    esac\n"
      "  done <<GUARDED_GIT_KEYS\n"
      "$guarded_git_keys\n"
      "GUARDED_GIT_KEYS\n"
      "  {} \"$@\"\n"
      "}}\n",
      git, query, git);
}

}  // namespace tol
