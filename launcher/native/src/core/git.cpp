#include "core/git.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace tol {

namespace {

// One family of keys a repository's own configuration may set: its section, whether each
// key has a subsection (a remote's, branch's or submodule's name, which must be a
// plain_name), its names (lower case, one blank between) and whether the value is looked at.
enum class Sub { None, Name };
enum class Values {
  Any,             // whatever the value, the key names no program, file, address rewrite or configuration
  NotInteractive,  // a way to join work: anything but the interactive rebase, which starts an editor
};
struct Family {
  std::string_view section;
  Sub sub;
  std::string_view names;
  Values values = Values::Any;
};

// Every key a repository's own configuration may set, by what it can do: each family
// takes flags, words of git's own or names inside the repository. Nothing here names a
// program (no *.command, *.helper, *.textconv, *.process, sshCommand, editor, pager,
// uploadpack, submodule.<n>.update...), a file or folder (no include, worktree, hooksPath,
// excludesFile, cookieFile...) or an address rewrite (no url.*); every key not here is
// refused.
constexpr Family kFamilies[] = {
    // The repository's layout and format, as init and clone write them: flags and a number.
    {"core", Sub::None, "repositoryformatversion filemode bare logallrefupdates ignorecase precomposeunicode symlinks"},
    // Line endings: a few words of git's own, applied to the folder's own files.
    {"core", Sub::None, "autocrlf eol"},
    // A sparse checkout: flags; the paths it keeps are listed inside the repository.
    {"core", Sub::None, "sparsecheckout sparsecheckoutcone"},
    {"index", Sub::None, "sparse"},
    // The formats of objects and refs, the worktree's own file (inside the repository, read
    // with this same table) and an older partial clone's remote: words and a remote's name.
    {"extensions", Sub::None, "objectformat refstorage worktreeconfig partialclone"},
    // Who commits: a name and an address, only ever written into commits.
    {"user", Sub::None, "name email"},
    // How a pull joins, as git's own hint on a pull suggests: a merge, a fast-forward or a
    // rebase that asks nothing.
    {"pull", Sub::None, "ff"},
    {"pull", Sub::None, "rebase", Values::NotInteractive},
    // What a fetch removes: flags.
    {"fetch", Sub::None, "prune prunetags"},
    // The upkeep git schedules for the repository: a flag and a strategy's name.
    {"maintenance", Sub::None, "auto strategy"},
    // Which submodules are active: paths inside the repository.
    {"submodule", Sub::None, "active"},
    // A remote: its address (reached only by the transports git_command allows), what is
    // fetched, a partial clone's promisor flag and filter, its tag and prune choices.
    {"remote", Sub::Name, "url fetch promisor partialclonefilter tagopt prune"},
    // A branch's tracking: the remote and ref it follows, where it pushes, its description,
    // and how it joins (never interactively).
    {"branch", Sub::Name, "remote merge pushremote description"},
    {"branch", Sub::Name, "rebase", Values::NotInteractive},
    // A submodule's address and whether it is active: no git of the launcher's goes into a
    // submodule (submodule.recurse is off), so the address is never reached.
    {"submodule", Sub::Name, "url active"},
};

// Whether `word` is one of the blank-separated `names`.
bool listed(std::string_view names, std::string_view word) {
  for (std::size_t at = 0; at <= names.size();) {
    std::size_t end = std::min(names.find(' ', at), names.size());
    if (names.substr(at, end - at) == word) return true;
    at = end + 1;
  }
  return false;
}

// Whether a value of git's boolean is false (an empty value too); anything else reads as
// true, so a file read "when enabled" is read whenever git might read it.
bool git_false(std::string_view value) {
  std::string v(value);
  std::ranges::transform(v, v.begin(), [](unsigned char c) { return std::tolower(c); });
  return v.empty() || v == "false" || v == "no" || v == "off" || v == "0";
}

// The player's variables a git needs: where home and their own git settings are, where
// programs are, their name, the language (LANG, LANGUAGE and every LC_*), the proxies,
// the ssh agent, the temporary folder, the certificates of their network, and what the
// credential helper of their own settings reaches (the keyring on the session bus, the
// cache's socket folder). None of them names a program for git to run. Every other
// variable, git's own GIT_* among them, is left out, so nothing in the launcher's
// environment lifts a guard of git_command; what the launcher sets comes on top.
constexpr std::string_view kPlayerVariables[] = {
    "HOME",        "PATH",        "USER",      "LOGNAME",   "LANG",          "LANGUAGE",
    "TMPDIR",      "XDG_CONFIG_HOME", "SSH_AUTH_SOCK", "SSL_CERT_FILE", "SSL_CERT_DIR",
    "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
    "http_proxy",  "HTTP_PROXY",  "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
    "no_proxy",    "NO_PROXY"};

// The refusal of a repository whose `what` makes git use files from another place.
std::unexpected<Error> git_elsewhere(const fs::path& dir, std::string_view what) {
  return std::unexpected(Error(ErrorKind::GitElsewhere,
                               fmt::format("{}: git is not run there: its {} makes git use files from another place. To "
                                           "update it here, use a plain clone of the sources.",
                                           s(dir), what))
                             .with_subject(std::string(what)));
}

bool player_variable(std::string_view name) {
  if (std::ranges::find(kPlayerVariables, name) != std::end(kPlayerVariables)) return true;
  return name.starts_with("LC_") && name.size() > 3 &&
         std::ranges::all_of(name, [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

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

bool git_key_allowed(std::string_view key, std::optional<std::string_view> value) {
  auto first = key.find('.'), last = key.rfind('.');
  if (first == std::string_view::npos) return false;
  const bool named = first != last;
  std::string_view section = key.substr(0, first), name = key.substr(last + 1);
  if (named && !plain_name(key.substr(first + 1, last - first - 1))) return false;
  for (const Family& f : kFamilies) {
    if (f.section != section || (f.sub == Sub::Name) != named || !listed(f.names, name)) continue;
    if (f.values == Values::NotInteractive && value) {
      std::string v(*value);
      std::ranges::transform(v, v.begin(), [](unsigned char c) { return std::tolower(c); });
      return v != "interactive" && v != "i";
    }
    return true;
  }
  return false;
}

std::string git_failure_words(std::string_view err) {
  constexpr std::size_t kLineMost = 400;
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < err.size();) {
    std::size_t end = std::min(err.find('\n', at), err.size());
    if (auto line = trim_view(err.substr(at, end - at)); !line.empty()) {
      if (lines.size() < 2) lines.push_back(line);
      else lines.back() = line;
    }
    at = end + 1;
  }
  if (lines.empty()) return "";
  std::string words = shortened_middle(lines.front(), kLineMost);
  if (lines.size() > 1) words += " \u2026 " + shortened_middle(lines.back(), kLineMost);
  return words;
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
  p.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  // git looks for the repository in the folder alone, never in the folders above it.
  fs::path parent = fs::weakly_canonical(p.dir, ec).parent_path();
  if (!ec && !parent.empty()) p.env.emplace_back("GIT_CEILING_DIRECTORIES", parent.string());
  return p;
}

SpawnOptions git_command(const GitPolicy& policy, GitWork work, const std::vector<std::string>& args,
                         const EnvChanges& env) {
  SpawnOptions opts;
  opts.program = "git";
  opts.args = policy.args;
  // The player's variables alone, then the policy's, the work's and the caller's.
  EnvChanges all;
  for (auto& [name, value] : own_environment())
    if (!player_variable(name)) all.emplace_back(std::move(name), std::nullopt);
  all.insert(all.end(), policy.env.begin(), policy.env.end());
  if (work != GitWork::Look) {
    for (const char* t : kTransports) {
      opts.args.emplace_back("-c");
      opts.args.push_back(fmt::format("protocol.{}.allow=always", t));
    }
    opts.args.insert(opts.args.end(), {"-c", fmt::format("http.lowSpeedLimit={}", kGitSlowBytes), "-c",
                                       fmt::format("http.lowSpeedTime={}", kGitSlowSeconds)});
    all.emplace_back("GIT_SSH_COMMAND", fmt::format("ssh -o BatchMode=yes -o ConnectTimeout=10 -o ServerAliveInterval={} "
                                                    "-o ServerAliveCountMax=2",
                                                    kGitSlowSeconds / 2));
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

namespace {

// A configuration file larger than this is no clone's.
constexpr std::int64_t kMaxConfigBytes = 1 << 20;

using ConfigEntries = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The entries (key, value; no value for a key written alone) of the repository's file
// `name`, as git reads it: the file is opened here, without blocking and only when it is a
// regular file, and git reads that very file on its standard input, outside any
// repository, so that nothing it says (a work tree, a format) is acted on while it is
// read. Nothing when there is no such file.
Result<std::optional<ConfigEntries>> read_config(const fs::path& dir, std::string_view name, const GitPolicy& policy) {
  const fs::path file = dir / name;
  auto unreadable = [&](std::string_view why) {
    return std::unexpected(Error(ErrorKind::GitUnreadable,
                                 fmt::format("{}: git is not run there: its {} cannot be read ({}). To update it here, "
                                             "use a plain clone of the sources.",
                                             s(dir), name, why))
                               .with_subject(std::string(name)));
  };
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return unreadable(sys_error(errno));
  }
  if (S_ISLNK(st.st_mode)) return git_elsewhere(dir, name);
  if (S_ISDIR(st.st_mode)) return unreadable("it is a folder");
  if (!S_ISREG(st.st_mode)) return unreadable("it is not a plain file");
  auto fd = open_file(file, Links::Refuse);
  if (!fd) return unreadable(fd.error().code() == EINVAL ? "it is not a plain file" : sys_error(fd.error().code()));
  if (::fstat(fd->get(), &st) != 0) return unreadable(sys_error(errno));
  if (st.st_size > kMaxConfigBytes) return unreadable(fmt::format("it is larger than {} bytes", kMaxConfigBytes));

  GitPolicy outside = policy;
  outside.dir = "/";
  SpawnOptions list = git_command(outside, GitWork::Look, {"config", "--file", "-", "--list", "--no-includes", "-z"});
  list.in_fd = fd->get();
  list.out = Stream::Pipe;
  list.err = Stream::Pipe;
  auto run = run_git(list, GitWork::Look);
  if (!run) return std::unexpected(run.error());
  if (run->stopped)
    return err_kind(ErrorKind::GitStopped, "{}: reading its git configuration had not finished after {} seconds, so git is "
                                           "not run there",
                    s(dir), git_limit(GitWork::Look).count());
  if (run->code != 0) {
    std::string why = git_failure_words(s(run->err));
    for (std::size_t at; (at = why.find("standard input")) != std::string::npos;) why.replace(at, 14, name);
    return unreadable(why.empty() ? "git could not read it" : why);
  }
  // Entries "key\nvalue\0" (a key without a value has no line feed).
  ConfigEntries entries;
  for (std::string_view rest = run->out; !rest.empty();) {
    auto end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto nl = entry.find('\n');
    std::optional<std::string> value;
    if (nl != std::string_view::npos) value = std::string(entry.substr(nl + 1));
    entries.emplace_back(std::string(entry.substr(0, nl)), std::move(value));
  }
  return entries;
}

}  // namespace

Result<GitPolicy> git_policy(const fs::path& dir) {
  GitPolicy policy = git_policy_outside(dir);
  struct stat st {};
  if (::lstat((dir / ".git").c_str(), &st) != 0) return policy;  // no repository: git finds none here
  if (!S_ISDIR(st.st_mode)) return git_elsewhere(dir, ".git");
  for (std::string_view borrowed : {".git/commondir", ".git/objects/info/alternates"})
    if (::lstat((dir / borrowed).c_str(), &st) == 0) return git_elsewhere(dir, borrowed);
  if (::lstat((dir / ".git/objects").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return git_elsewhere(dir, ".git/objects");

  // The repository's own file, and the worktree's when the repository enables one: every
  // key in them must be allowed.
  std::vector<std::string> refused, files;
  bool worktree_file = false;
  for (std::string_view name : {".git/config", ".git/config.worktree"}) {
    if (name == ".git/config.worktree" && !worktree_file) break;
    auto entries = TRY(read_config(dir, name, policy));
    if (!entries) continue;
    bool here = false;
    for (const auto& [key, value] : *entries) {
      if (key == "extensions.worktreeconfig") worktree_file = !value || !git_false(*value);
      if (git_key_allowed(key, value)) continue;
      here = true;
      std::string shown = s(key);
      if (std::ranges::find(refused, shown) == refused.end()) refused.push_back(std::move(shown));
    }
    if (here) files.push_back(s(dir / name));
  }
  if (!refused.empty()) {
    std::string keys = fmt::format("{}", fmt::join(refused, ", "));
    return std::unexpected(
        Error(ErrorKind::GitRefused,
              fmt::format("{}: git is not run there: its own configuration sets {}; git is run only with settings known "
                          "to run no program and reach nothing outside the folder. To update it here, remove {} from {}",
                          s(dir), keys, refused.size() == 1 ? "that key" : "those keys", fmt::join(files, " and ")))
            .with_subject(keys));
  }
  return policy;
}

std::string git_shell_line(const SpawnOptions& command) {
  // The command's environment and nothing else: the player's variables as the script
  // has them, the launcher's settings as they are.
  std::string line = "/usr/bin/env -i";
  for (const auto& entry : command.env.value_or(std::vector<std::string>{})) {
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    line += " " + (player_variable(name) ? fmt::format("{}=\"${}\"", name, name) : shell_quote(entry));
  }
  line += " " + shell_quote(command.program);
  for (const auto& a : command.args) line += " " + shell_quote(a);
  return line;
}

}  // namespace tol
