#include "core/git.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/ownership.h"
#include "core/paths.h"
#include "core/user_locks.h"
#include "core/text.h"
#include "core/threads.h"

namespace fs = std::filesystem;

namespace tol {

namespace {

// One family of keys a repository's own configuration may set: its section, whether its
// keys have a subsection (a remote's, branch's or submodule's name, an address, which must
// be a plain_name), its names (lower case, one blank between; "*" for every name of the
// section but those of `except`) and what its values may be.
enum class Sub { None, Name, Either };
enum class Values {
  Any,             // whatever the value, the key names no program, file, address rewrite or configuration
  NotInteractive,  // a way to join work: anything but the interactive rebase, which starts an editor
  Remote,          // "." or the name of a remote the same configuration gives an address (never an address itself)
  NotCommand,      // anything but a command git would run ("!command")
};
struct Family {
  std::string_view section;
  Sub sub;
  std::string_view names;
  std::string_view except = "";
  Values values = Values::Any;
};

// Every key a repository's own configuration may set, decided by what a git of the
// launcher's can do with it, drawn from what git's documentation says each key does: each
// family takes flags, numbers, words of git's own or names inside the repository, belongs
// to a command or a tool the launcher never runs (those it runs: git_command's callers,
// and the trace of them in the tests), or is one every git's command line sets (kEveryGit,
// kNoPager), which wins (git_key_allowed). What a git of the launcher's reads and its
// command line cannot override is not here: a program (no *.command, *.cmd, *.helper,
// *.textconv, *.process, *.driver, sshCommand, gitProxy, askPass, uploadpack, mergeOptions,
// a merge strategy, submodule.<n>.update=!command, alternateRefsCommand...), a file or
// folder git reads or writes (no include, worktree, excludesFile, attributesFile,
// orderFile, cookieFile, templateDir, ssl*, trace2.*...) or an address other than a
// remote's own (no url.*, proxy, lfs.url, remote.<n>.lfsurl, bundleUri, curloptResolve,
// followRedirects, protocol.<name>.allow); every key not here is refused. The first
// family that names a key decides it.
constexpr Family kFamilies[] = {
    // The repository's layout and format, as init and clone write them: flags, numbers and
    // permissions.
    {"core", Sub::None, "repositoryformatversion filemode bare logallrefupdates ignorecase precomposeunicode symlinks "
                        "sharedrepository protecthfs protectntfs"},
    // Line endings and whitespace: words of git's own, applied to the folder's own files.
    {"core", Sub::None, "autocrlf eol safecrlf whitespace checkroundtripencoding commentchar commentstring"},
    // How files are compared with the index and names shown: flags and numbers.
    {"core", Sub::None, "untrackedcache quotepath longpaths checkstat trustctime ignorestat preloadindex fscache abbrev "
                        "commitgraph multipackindex splitindex warnambiguousrefs fsmonitorhookversion"},
    // The pager, which no git of the launcher's starts (kNoPager), whatever names it.
    {"core", Sub::None, "pager"},
    {"pager", Sub::None, "*"},
    // How objects are stored and how much memory reading them takes: numbers and words.
    {"core", Sub::None, "compression loosecompression packedgitwindowsize packedgitlimit deltabasecachesize "
                        "bigfilethreshold fsync fsyncmethod fsyncobjectfiles createobject packedrefstimeout "
                        "filesreflocktimeout"},
    // A sparse checkout: flags; the paths it keeps are listed inside the repository.
    {"core", Sub::None, "sparsecheckout sparsecheckoutcone"},
    // The index's format and how it is written, and its split parts: flags and numbers.
    {"index", Sub::None, "*"},
    {"splitindex", Sub::None, "*"},
    // The formats of objects and refs, the worktree's own file (inside the repository, read
    // with this same table) and a partial clone's remote (the remote a pull fetches, or the
    // repository is refused: git_policy).
    {"extensions", Sub::None, "objectformat refstorage worktreeconfig partialclone"},
    // Who commits, and how a commit or a tag is written: a name, an address, flags and
    // words; the launcher never commits.
    {"user", Sub::None, "name email signingkey"},
    {"commit", Sub::None, "gpgsign cleanup status verbose template"},
    {"tag", Sub::None, "sort forcesignannotated gpgsign"},
    // The signing programs: run to sign (the launcher makes no commit or tag) or to verify
    // (off in every git of the launcher's, kEveryGit, and asked by no format it shows).
    {"gpg", Sub::Either, "*"},
    // Aliases: git runs its own command of a name before any alias of it, and the launcher
    // runs only git's own commands. The interactive commands' keys (add -p and the like).
    {"alias", Sub::None, "*"},
    {"interactive", Sub::None, "*"},
    // How a pull joins, as git's own hint on a pull suggests: a merge, a fast-forward or a
    // rebase that asks nothing.
    {"pull", Sub::None, "ff"},
    {"pull", Sub::None, "rebase", "", Values::NotInteractive},
    // A fetch's own choices: what it removes, how many remotes at once, what it checks and
    // writes beside the objects, what it prints (not its bundle's address nor a file of
    // checks to skip); the protocol's version.
    {"fetch", Sub::None, "prune prunetags parallel writecommitgraph showforcedupdates output unpacklimit fsckobjects "
                         "negotiationalgorithm recursesubmodules"},
    {"transfer", Sub::None, "fsckobjects unpacklimit"},
    {"protocol", Sub::None, "version"},
    // HTTP's buffer, version, connections and time limits, for every address or one (the
    // launcher's own low-speed limit comes after them): numbers and flags.
    {"http", Sub::Either, "postbuffer version maxrequests minsessions lowspeedlimit lowspeedtime noepsv emptyauth"},
    // The upkeep git runs by itself, off in every git of the launcher's (kEveryGit), and
    // the tasks git maintenance schedules: flags, words, numbers and ref patterns; not the
    // program gc may ask about recent objects.
    {"gc", Sub::Either, "*", "recentobjectshook"},
    {"maintenance", Sub::Either, "auto strategy enabled schedule"},
    // Sections of flags, numbers and words alone: packing, recorded resolutions, hints,
    // colours, columns, pushing (never done here), what status, grep, stash and reset show,
    // groups of defaults, the commit graph, version sorting, text encodings.
    {"pack", Sub::None, "*"},
    {"repack", Sub::None, "*"},
    {"commitgraph", Sub::None, "*"},
    {"rerere", Sub::None, "*"},
    {"advice", Sub::None, "*"},
    {"color", Sub::Either, "*"},
    {"column", Sub::None, "*"},
    {"push", Sub::None, "*"},
    {"status", Sub::None, "*"},
    {"grep", Sub::None, "*"},
    {"stash", Sub::None, "*"},
    {"feature", Sub::None, "*"},
    {"versionsort", Sub::None, "*"},
    {"i18n", Sub::None, "*"},
    {"reset", Sub::None, "quiet"},
    {"blame", Sub::None, "*"},
    // How logs, diffs, merges and rebases are shown and done: flags, numbers, words and the
    // player's tools by name (their commands stay refused).
    {"log", Sub::None, "date decorate excludedecoration abbrevcommit follow graphcolors showroot mailmap diffmerges "
                       "initialdecorationset"},
    {"diff", Sub::None, "tool guitool autorefreshindex context interhunkcontext dirstat statnamewidth statgraphwidth "
                        "indentheuristic mnemonicprefix noprefix relative renamelimit renames suppressblankempty "
                        "submodule wordregex algorithm colormoved colormovedws ignoresubmodules srcprefix dstprefix"},
    {"merge", Sub::None, "conflictstyle tool guitool ff renamelimit renames directoryrenames log branchdesc stat "
                         "autostash defaulttoupstream verbosity"},
    {"mergetool", Sub::None, "keepbackup keeptemporaries prompt writetotemp hideresolved"},
    {"difftool", Sub::None, "prompt trustexitcode"},
    {"rebase", Sub::None, "autostash autosquash updaterefs stat missingcommitscheck abbreviatecommands forkpoint "
                          "backend reschedulefailedexec rebasemerges"},
    // What new branches, worktrees, checkouts and clones do: flags, words and a remote's name.
    {"branch", Sub::None, "sort autosetupmerge autosetuprebase"},
    {"checkout", Sub::None, "workers thresholdforparallelism defaultremote"},
    {"worktree", Sub::None, "guessremote"},
    {"clone", Sub::None, "defaultremotename rejectshallow filtersubmodules"},
    {"init", Sub::None, "defaultbranch"},
    {"help", Sub::None, "autocorrect"},
    {"apply", Sub::None, "ignorewhitespace whitespace"},
    {"am", Sub::None, "keepcr threeway messageid"},
    // git-lfs's format and lock checks, and how it authenticates to an address (written by
    // git-lfs itself after a fetch that asked).
    {"lfs", Sub::None, "repositoryformatversion locksverify"},
    {"lfs", Sub::Name, "access locksverify"},
    // Tools the launcher never runs, whose keys no git reads: git gui's and git-flow's.
    {"gui", Sub::Either, "*"},
    {"gitflow", Sub::Either, "*"},
    // Which submodules are active (paths inside the repository), how many at once, whether
    // commands go into them (off in every git of the launcher's, kEveryGit).
    {"submodule", Sub::None, "active recurse fetchjobs propagatebranches"},
    // The remote a push goes to by default (never done here): a remote of this configuration.
    {"remote", Sub::None, "pushdefault", "", Values::Remote},
    // A remote: git passes over names it does not know there (the editors' and gh's
    // records); every name but those that name a program or an address of another place.
    // Its own addresses are reached only by the transports git_command allows.
    {"remote", Sub::Name, "*", "uploadpack receivepack vcs proxy lfsurl lfspushurl"},
    // A branch's tracking, which names a remote of this configuration; how it joins
    // (never interactively); and any other name but its merge options (a strategy is a
    // program).
    {"branch", Sub::Name, "remote pushremote", "", Values::Remote},
    {"branch", Sub::Name, "rebase", "", Values::NotInteractive},
    {"branch", Sub::Name, "*", "mergeoptions"},
    // A submodule's address, whether it is active, the branch it follows and how it is
    // updated but by a command: no git of the launcher's goes into a submodule
    // (submodule.recurse is off), so none of them is acted on.
    {"submodule", Sub::Name, "url active branch"},
    {"submodule", Sub::Name, "update", "", Values::NotCommand},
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
  const std::string v = ascii_lower(value);
  return v.empty() || v == "false" || v == "no" || v == "off" || v == "0";
}

// The player's variables a git needs: where home and their own git settings are, where
// programs are, their name, the language (LANG, LANGUAGE and every LC_*), the proxies,
// the ssh agent, the temporary folder, the certificates of their network, and what the
// credential helper of their own settings reaches (the keyring on the session bus, the
// cache's socket folder). None of them names a program for git to run. Every other
// variable, git's own GIT_* among them, is left out, so nothing in the launcher's
// environment lifts a guard of git_command; what the launcher sets comes on top (the
// player's own ssh among it: player_ssh).
constexpr std::string_view kPlayerVariables[] = {
    "HOME",        "PATH",        "USER",      "LOGNAME",   "LANG",          "LANGUAGE",
    "TMPDIR",      "XDG_CONFIG_HOME", "SSH_AUTH_SOCK", "SSL_CERT_FILE", "SSL_CERT_DIR",
    "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
    "http_proxy",  "HTTP_PROXY",  "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
    "no_proxy",    "NO_PROXY"};

// The refusal of a repository whose `what` (a path below the port folder, or what it
// borrows) makes git read or write files of another place; `why` says how, for the
// command line.
std::unexpected<Error> git_elsewhere(const fs::path& dir, std::string_view what,
                                     std::string_view why = "makes git use files from another place") {
  return std::unexpected(Error(ErrorKind::GitElsewhere, fmt::format("{}: git is not run there: its {} {}. To update it "
                                                                    "here, use a plain clone of the sources.",
                                                                    s(dir), s(what), why))
                             .with_subject(s(what)));
}

// The refusal of a repository whose file or folder `what` cannot be read safely, and why.
std::unexpected<Error> git_unreadable(const fs::path& dir, std::string_view what, std::string_view why) {
  return std::unexpected(Error(ErrorKind::GitUnreadable,
                               fmt::format("{}: git is not run there: its {} cannot be read ({}). To update it here, "
                                           "use a plain clone of the sources.",
                                           s(dir), s(what), why))
                             .with_subject(s(what)));
}

bool player_variable(std::string_view name) {
  if (std::ranges::find(kPlayerVariables, name) != std::end(kPlayerVariables)) return true;
  return name.starts_with("LC_") && name.size() > 3 &&
         std::ranges::all_of(name, [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

// Every git: no hooks, no fsmonitor, no editor, no bare repository found by itself, no git
// started in a submodule (whose configuration nobody listed), no signature program, no
// transport (git_command allows the plain ones where work reaches a remote), no upkeep
// started by itself (an automatic gc goes on in the background, past the git and its
// limit), and the files it writes with the player's own permissions (a shared repository
// would leave refs, logs and the index writable by every user). Set on the command line,
// each wins over the repository's own key of that name (git_key_allowed), not over one
// with a subsection git prefers (kPreferredSubsections). Hooks off is what lets the look
// at .git pass over its hooks folders (hooks_off).
constexpr const char kNoHooks[] = "core.hooksPath=/dev/null";
constexpr const char* kEveryGit[] = {kNoHooks,                        "core.fsmonitor=false",
                                     "core.editor=:",                 "core.sharedRepository=umask",
                                     "safe.bareRepository=explicit",  "submodule.recurse=false",
                                     "fetch.recurseSubmodules=false", "log.showSignature=false",
                                     "merge.verifySignatures=false",  "protocol.ext.allow=never",
                                     "protocol.allow=never",          "gc.auto=0",
                                     "maintenance.auto=false"};
// No git pages its output, whatever the repository names for it (core.pager, pager.<cmd>).
constexpr const char kNoPager[] = "--no-pager";
// Sections where git prefers a key with a subsection (an address, a protocol's name) to
// the same key without one, wherever each is set: the repository's http.<address>.<name>
// or protocol.<name>.allow would win over the launcher's own http.<name> or protocol.allow.
constexpr std::string_view kPreferredSubsections[] = {"http", "protocol"};
constexpr bool hooks_off() {
  return std::ranges::any_of(kEveryGit, [](const char* kv) { return std::string_view(kv) == kNoHooks; });
}
// A git that reaches a remote: the plain transports only (no remote helper; not git://,
// which carries the sources with nothing to say they came unchanged from the remote), and
// over HTTP a transfer that trickles is stopped by git itself. Its time is a little longer
// than the launcher's silence (git_bounds), so a remote that sends nothing at all is the
// launcher's to end, over every transport alike, and git's limit ends only one that sends
// too little.
constexpr const char* kTransports[] = {"file", "ssh", "http", "https"};
constexpr std::pair<const char*, int> kStallLimits[] = {{"http.lowSpeedLimit", kGitSlowBytes},
                                                        {"http.lowSpeedTime", kGitSlowSeconds + 5}};
// A fetch keeps the pack it receives, as it does any of a hundred objects or more: git's
// index-pack reports the objects received and their rate about every second, where the
// unpack-objects of a smaller pack reports nothing when its output is no terminal, and
// a few large objects coming slowly would pass for a stall.
constexpr const char* kKeepPacks = "fetch.unpackLimit=1";

// A remote's or branch's name as a clone or `git branch` writes it: printable, no blank,
// quote or backslash, not an option, valid UTF-8.
bool plain_name(std::string_view name) {
  if (name.empty() || name.front() == '-' || !valid_utf8(name)) return false;
  return std::ranges::all_of(name, [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b > 0x20 && b < 0x7f && c != '"' && c != '\\');
  });
}

// A remote's name as `git remote add` takes it: a plain_name whose parts between slashes
// would each make a ref's name (none empty, none beginning with "." or ending with ".lock",
// no "..", "@{", ":", "?", "*", "[", "^" or "~"), so never an address or a path.
bool remote_name(std::string_view name) {
  if (!plain_name(name) || name == "@" || name.find("..") != std::string_view::npos ||
      name.find("@{") != std::string_view::npos || name.find_first_of(":?*[^~") != std::string_view::npos)
    return false;
  for (std::size_t at = 0; at <= name.size();) {
    std::size_t end = std::min(name.find('/', at), name.size());
    std::string_view part = name.substr(at, end - at);
    if (part.empty() || part.front() == '.' || part.ends_with(".lock")) return false;
    at = end + 1;
  }
  return name.back() != '.';
}

// The parts of a key as `git config --list` prints it: section, subsection (none when the
// key has none) and name.
struct KeyParts {
  std::string_view section;
  std::optional<std::string_view> sub;
  std::string_view name;
};
std::optional<KeyParts> key_parts(std::string_view key) {
  auto first = key.find('.'), last = key.rfind('.');
  if (first == std::string_view::npos) return std::nullopt;
  KeyParts k{key.substr(0, first), std::nullopt, key.substr(last + 1)};
  if (first != last) k.sub = key.substr(first + 1, last - first - 1);
  return k;
}

// The family that decides a key: the first that names it; none for a key no family names.
const Family* family_of(std::string_view key) {
  auto k = key_parts(key);
  if (!k || (k->sub && !plain_name(*k->sub))) return nullptr;
  for (const Family& f : kFamilies) {
    if (f.section != k->section) continue;
    if (f.sub != Sub::Either && (f.sub == Sub::Name) != k->sub.has_value()) continue;
    if (f.names == "*" ? listed(f.except, k->name) : !listed(f.names, k->name)) continue;
    return &f;
  }
  return nullptr;
}

// How far the look at .git goes: no folder is nested this deep (a branch of many slashes
// is a few dozen), and no clone holds this many entries but one whose loose objects git's
// own upkeep has not packed for a long time (git gc packs them).
constexpr std::size_t kRepositoryEntriesMost = 200'000;
constexpr unsigned kRepositoryDepthMost = 64;

// What a folder of .git is to git, known by its place alone: a repository (.git itself, or
// a submodule's below a repository's "modules"), a repository's object store (its
// "objects"), the store's folders of loose objects ("objects/ab"), of packs
// ("objects/pack"), of its indexes ("objects/info") and of a chain of commit graphs
// ("objects/info/commit-graphs"), the folders of "modules" on the way to a submodule's
// repository (a submodule's name may hold slashes), or any other folder (refs, logs, ...).
enum class Place { Repository, Objects, Loose, Packs, Info, Graphs, Modules, Other };

// Whether `text` is `count` lower-case hexadecimal digits, `count` one of `counts`.
bool hex_digits(std::string_view text, std::initializer_list<std::size_t> counts) {
  return std::ranges::find(counts, text.size()) != counts.end() &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An object's name: 40 digits (SHA-1) or 64 (SHA-256).
bool object_name(std::string_view text) { return hex_digits(text, {40, 64}); }

// `name` is `prefix`, an object's name and one of `suffixes`.
bool named_by_object(std::string_view name, std::string_view prefix, std::initializer_list<std::string_view> suffixes) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  return std::ranges::any_of(suffixes, [&](std::string_view suffix) {
    return name.ends_with(suffix) && object_name(name.substr(0, name.size() - suffix.size()));
  });
}

// The place of the folder `name`, open as `fd`, found in a folder of place `in`.
Place place_of(Place in, std::string_view name, int fd) {
  switch (in) {
    case Place::Repository:
      return name == "objects" ? Place::Objects : name == "modules" ? Place::Modules : Place::Other;
    case Place::Modules: {
      // A submodule's repository holds its HEAD, as git's own test of a repository folder asks.
      struct stat head {};
      const bool repository = ::fstatat(fd, "HEAD", &head, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(head.st_mode);
      return repository ? Place::Repository : Place::Modules;
    }
    case Place::Objects:
      return hex_digits(name, {2}) ? Place::Loose : name == "pack" ? Place::Packs : name == "info" ? Place::Info : Place::Other;
    case Place::Info: return name == "commit-graphs" ? Place::Graphs : Place::Other;
    default: return Place::Other;
  }
}

// Whether the file `name` in a folder of place `in` is one git only ever makes anew (a
// temporary file renamed to that name, or a name made exclusively) and never opens to
// write in place: a loose object, a pack with its index, reverse index, bitmap and cruft
// times, the multi-pack index, the commit graphs and the list of packs. These are the
// files a local clone hard-links, so they may have two names. Anything else, in an object
// store or not, git may write through: a pack's .promisor (which a fetch of a partial
// clone writes in place), a .keep, a stray file.
bool made_anew(Place in, std::string_view name) {
  switch (in) {
    case Place::Loose: return hex_digits(name, {38, 62});
    case Place::Packs:
      return named_by_object(name, "pack-", {".pack", ".idx", ".rev", ".bitmap", ".mtimes"}) ||
             name == "multi-pack-index" || named_by_object(name, "multi-pack-index-", {".bitmap", ".rev"});
    case Place::Info: return name == "commit-graph" || name == "packs";
    case Place::Graphs: return name == "commit-graph-chain" || named_by_object(name, "graph-", {".graph"});
    default: return false;
  }
}

// Looks at every entry of the repository open as `top` (the port folder's .git) before
// any git runs there. git follows a symbolic link wherever it reads or writes (FETCH_HEAD,
// ORIG_HEAD, the logs, refs, packed-refs, the index, the objects) and writes some files in
// place (FETCH_HEAD, the logs, a partial clone's .promisor files), through a hard link to
// another name too; it never makes a link there itself. So a symbolic link anywhere is
// refused, a regular file with another name too, but the files of an object store (a
// repository's own "objects": .git/objects and those of its submodules' repositories)
// that git only ever makes anew (made_anew), which a local clone hard-links; a FIFO or a
// device is refused as unreadable. A repository's hooks
// folder is passed over whole, whatever it holds, while no git runs a hook (hooks_off). A
// socket is a daemon's of git's own, which no git of the launcher's opens. The refusal
// names the entry, as a path below the port folder.
Result<void> look_at_repository(const fs::path& dir, int top) {
  std::size_t seen = 0;
  std::optional<std::unexpected<Error>> refused;
  std::function<void(int, const std::string&, unsigned, Place)> visit = [&](int fd, const std::string& rel, unsigned depth,
                                                                            Place place) {
    int listed_ok = for_each_entry_while(fd, [&](const char* name, unsigned char type) {
      if (++seen > kRepositoryEntriesMost) {
        refused = std::unexpected(Error(ErrorKind::GitTooLarge,
                                        fmt::format("{}: git is not run there: its .git holds more than {},{:03} "
                                                    "entries: `git gc` in that folder packs it.",
                                                    s(dir), kRepositoryEntriesMost / 1000, kRepositoryEntriesMost % 1000))
                                      .with_subject(".git"));
        return false;
      }
      if (place == Place::Repository && hooks_off() && std::string_view(name) == "hooks") return true;
      // An object (its kind told by the listing): two names allowed, nothing more to know.
      if (type == DT_REG && made_anew(place, name)) return true;
      auto path = [&] { return rel + "/" + name; };
      struct stat st {};
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;  // gone meanwhile: a git of the player's at work
        refused = git_unreadable(dir, path(), sys_error(errno));
        return false;
      }
      if (S_ISLNK(st.st_mode)) {
        refused = git_elsewhere(dir, path(), "is a link, through which git would read or write another place");
      } else if (S_ISDIR(st.st_mode)) {
        if (depth + 1 >= kRepositoryDepthMost) {
          refused = git_unreadable(dir, path(), fmt::format("it lies more than {} folders deep", kRepositoryDepthMost));
          return false;
        }
        UniqueFd sub(::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!sub) {
          if (errno == ENOENT) return true;
          refused = git_unreadable(dir, path(), sys_error(errno));
          return false;
        }
        visit(sub.get(), path(), depth + 1, place_of(place, name, sub.get()));
      } else if (S_ISREG(st.st_mode)) {
        if (st.st_nlink > 1 && !made_anew(place, name))
          refused = git_elsewhere(dir, path(), "has another name elsewhere (a hard link), through which git would write "
                                               "another place");
      } else if (!S_ISSOCK(st.st_mode)) {
        refused = git_unreadable(dir, path(), "it is not a plain file");
      }
      return !refused;
    });
    if (listed_ok != 0 && !refused) refused = git_unreadable(dir, rel, sys_error(listed_ok));
  };
  visit(top, ".git", 0, Place::Repository);
  if (refused) return *refused;
  return {};
}

// The policy of a git run in no repository at all: GIT_DIR names none there is.
GitPolicy nowhere(GitPolicy policy) {
  policy.dir = "/";
  policy.env.emplace_back("GIT_DIR", "/dev/null");
  policy.env.emplace_back("GIT_WORK_TREE", std::nullopt);
  return policy;
}

bool names_repository(const GitPolicy& policy) {
  return std::ranges::any_of(policy.env, [](const auto& kv) { return kv.first == "GIT_DIR"; });
}

// The player's own ssh, as git would choose it for them: GIT_SSH_COMMAND of their
// environment, their own core.sshCommand (their settings: the repository's own is
// refused), GIT_SSH of their environment, else ssh. Looking up their setting is one git,
// in the policy's repository (their settings may choose by it) or in none.
std::string player_ssh(const GitPolicy& policy) {
  if (const char* command = std::getenv("GIT_SSH_COMMAND"); command && *command) return command;
  GitPolicy where = names_repository(policy) ? policy : nowhere(policy);
  SpawnOptions get = git_command(where, GitWork::Look, {"config", "--get", "core.sshcommand"});
  get.out = Stream::Pipe;
  if (auto run = run_git(get, GitWork::Look); run && run->code == 0 && !trim(run->out).empty()) return trim(run->out);
  if (const char* program = std::getenv("GIT_SSH"); program && *program) return shell_quote(program, Quote::Always);
  return "ssh";
}

}  // namespace

namespace {
// A positive whole number of seconds a test sets in `name`, if any.
std::optional<std::chrono::seconds> forced_seconds(const char* name) {
  if (const char* forced = std::getenv(name)) {
    if (auto v = decimal<std::uint32_t>(forced); v && *v > 0) return std::chrono::seconds(*v);
  }
  return std::nullopt;
}
}  // namespace

std::chrono::seconds git_limit(GitWork work) {
  if (auto forced = forced_seconds("TOL_GIT_LIMIT_SECONDS")) return *forced;
  switch (work) {
    case GitWork::Look: return std::chrono::seconds(30);
    case GitWork::Fetch: return std::chrono::minutes(5);
    case GitWork::Download: return std::chrono::hours(1);
  }
  return std::chrono::seconds(30);
}

WaitBounds git_bounds(GitWork work) {
  WaitBounds bounds{.limit = git_limit(work)};
  if (work != GitWork::Look) bounds.quiet = forced_seconds("TOL_GIT_STALL_SECONDS").value_or(std::chrono::seconds(kGitSlowSeconds));
  return bounds;
}

bool git_key_allowed(std::string_view key, std::optional<std::string_view> value) {
  // The launcher's own settings win: one every git's command line sets passes whatever its
  // value, and one git would prefer to a setting of the command line is refused.
  if (auto k = key_parts(key)) {
    auto launchers = [&](std::string_view kv) {
      auto set = key_parts(kv.substr(0, kv.find('=')));
      return set && !set->sub && same_ignoring_case(set->section, k->section) && same_ignoring_case(set->name, k->name);
    };
    if (!k->sub && std::ranges::any_of(kEveryGit, launchers)) return true;
    if (k->sub && std::ranges::find(kPreferredSubsections, k->section) != std::end(kPreferredSubsections) &&
        (std::ranges::any_of(kEveryGit, launchers) ||
         std::ranges::any_of(kStallLimits, [&](const auto& limit) { return launchers(limit.first); })))
      return false;
  }
  const Family* f = family_of(key);
  if (!f) return false;
  if (!value) return f->values != Values::Remote;
  const std::string v = ascii_lower(*value);
  switch (f->values) {
    case Values::Any: return true;
    case Values::NotInteractive: return v != "interactive" && v != "i";
    // A name that is none the configuration knows (git_policy) git takes for an address.
    case Values::Remote: return *value == "." || remote_name(*value);
    case Values::NotCommand: return !trim_view(*value).starts_with('!');
  }
  return false;
}

namespace {
// Whether a line of git's standard error is a progress phase's last state ("Receiving
// objects: 100% (45/45), 1.00 MiB | 500.00 KiB/s, done.", "remote: Enumerating objects: 5,
// done.") or the pack's summary ("remote: Total 5 (delta 0), ..."): a title of words, a
// count, then a share of the whole or more after a comma. Its earlier states are redraws,
// each ended by a carriage return.
bool progress_state(std::string_view line) {
  if (line.starts_with("remote:")) line = trim_view(line.substr(7));
  auto digits = [](std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    return n;
  };
  if (line.starts_with("Total ") && digits(line.substr(6)) > 0) return true;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || line.substr(colon, 2) != ": ") return false;
  std::string_view state = trim_view(line.substr(colon + 2));
  const std::size_t n = digits(state);
  if (n == 0) return false;
  state.remove_prefix(n);
  return state.starts_with("% (") || state.starts_with(", ");
}
}  // namespace

std::string git_failure_words(std::string_view err) {
  constexpr std::size_t kLineMost = 400;
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < err.size();) {
    // Progress redraws its line after a carriage return: each earlier state ends with one.
    std::size_t end = std::min(err.find_first_of("\r\n", at), err.size());
    const bool redrawn = end < err.size() && err[end] == '\r' && (end + 1 == err.size() || err[end + 1] != '\n');
    if (auto line = trim_view(err.substr(at, end - at)); !line.empty() && !redrawn && !progress_state(line)) {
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
  p.args.emplace_back(kNoPager);
  for (const char* kv : kEveryGit) {
    p.args.emplace_back("-c");
    p.args.emplace_back(kv);
  }
  p.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  return p;
}

GitPolicy git_policy_made(const fs::path& dir) {
  GitPolicy p = git_policy_outside(dir);
  p.env.emplace_back("GIT_DIR", (p.dir / ".git").string());
  p.env.emplace_back("GIT_WORK_TREE", p.dir.string());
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
    for (const auto& [key, value] : kStallLimits) opts.args.insert(opts.args.end(), {"-c", fmt::format("{}={}", key, value)});
    opts.args.insert(opts.args.end(), {"-c", kKeepPacks});
    // The player's own ssh, asking nothing and giving up on a silent host.
    all.emplace_back("GIT_SSH_COMMAND", fmt::format("{} -o BatchMode=yes -o ConnectTimeout=10 -o ServerAliveInterval={} "
                                                    "-o ServerAliveCountMax=2",
                                                    player_ssh(policy), kGitSlowSeconds / 2));
  }
  opts.args.insert(opts.args.end(), {"-C", policy.dir.string()});
  opts.args.insert(opts.args.end(), args.begin(), args.end());
  all.insert(all.end(), env.begin(), env.end());
  opts.env = environment_with(all);
  opts.out = Stream::Null;
  opts.err = Stream::Null;
  return opts;
}

Result<Captured> run_git(const SpawnOptions& command, GitWork work) {
  const WaitBounds bounds = git_bounds(work);
  return capture_within(command, *bounds.limit, bounds.quiet);
}

namespace {

// A configuration file larger than this is no clone's.
constexpr std::int64_t kMaxConfigBytes = 1 << 20;
// HEAD names a branch in a few dozen bytes.
constexpr std::uint64_t kMaxHeadBytes = 4096;

using ConfigEntries = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The entries (key, value; no value for a key written alone) of the repository's file
// `name`, as git reads it: the file is opened here, without blocking and only when it is a
// regular file, and git reads that very file on its standard input, in no repository, so
// that nothing it says (a work tree, a format) is acted on while it is read. Nothing when
// there is no such file.
Result<std::optional<ConfigEntries>> read_config(const fs::path& dir, std::string_view name, const GitPolicy& policy) {
  const fs::path file = dir / name;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return git_unreadable(dir, name, sys_error(errno));
  }
  if (S_ISLNK(st.st_mode)) return git_elsewhere(dir, name);
  if (S_ISDIR(st.st_mode)) return git_unreadable(dir, name, "it is a folder");
  if (!S_ISREG(st.st_mode)) return git_unreadable(dir, name, "it is not a plain file");
  auto fd = open_file(file, Links::Refuse);
  if (!fd) return git_unreadable(dir, name, fd.error().code() == EINVAL ? "it is not a plain file" : sys_error(fd.error().code()));
  if (::fstat(fd->get(), &st) != 0) return git_unreadable(dir, name, sys_error(errno));
  if (st.st_size > kMaxConfigBytes) return git_unreadable(dir, name, fmt::format("it is larger than {} bytes", kMaxConfigBytes));

  SpawnOptions list = git_command(nowhere(policy), GitWork::Look, {"config", "--file", "-", "--list", "--no-includes", "-z"});
  list.in_fd = fd->get();
  list.out = Stream::Pipe;
  list.err = Stream::Pipe;
  auto run = run_git(list, GitWork::Look);
  if (!run) return std::unexpected(run.error());
  if (run->timed_out)
    return err_kind(ErrorKind::GitTimedOut, "{}: reading its git configuration had not finished after {} seconds, so git is "
                                            "not run there",
                    s(dir), git_limit(GitWork::Look).count());
  if (run->code != 0) {
    std::string why = git_failure_words(s(run->err));
    for (std::size_t at; (at = why.find("standard input")) != std::string::npos;) why.replace(at, 14, name);
    return git_unreadable(dir, name, why.empty() ? "git could not read it" : why);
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

// The branch HEAD names ("" when it names none: a detached HEAD, or a HEAD git would not
// read either).
std::string head_branch(const fs::path& dir) {
  auto head = read_limited(dir / ".git/HEAD", kMaxHeadBytes, Links::Refuse);
  if (!head) return "";
  std::string_view text = trim_view(*head);
  constexpr std::string_view kRef = "ref: refs/heads/";
  return text.starts_with(kRef) ? std::string(text.substr(kRef.size())) : "";
}

// The keys that make git reach another remote than the one the page shows and a pull
// fetches (the branch's remote, else origin, as git chooses): a branch following a remote
// the configuration gives no address, which git takes for an address of its own; a
// promisor remote that is another, where a partial clone's missing objects would be
// fetched from.
std::vector<std::string> other_remotes(const fs::path& dir, const ConfigEntries& entries) {
  std::set<std::string, std::less<>> remotes;
  for (const auto& [key, value] : entries)
    if (auto k = key_parts(key); k && k->section == "remote" && k->sub && k->name == "url") remotes.emplace(*k->sub);
  const std::string branch = head_branch(dir);
  std::string pulled = "origin";
  std::vector<std::string> refused;
  for (const auto& [key, value] : entries) {
    const Family* f = family_of(key);
    if (!f || f->values != Values::Remote || !value || *value == ".") continue;
    if (!remotes.contains(*value)) refused.push_back(key);
    else if (key == fmt::format("branch.{}.remote", branch)) pulled = *value;
  }
  for (const auto& [key, value] : entries) {
    auto k = key_parts(key);
    if (!k) continue;
    if (key == "extensions.partialclone" && value && *value != pulled) refused.push_back(key);
    if (k->section == "remote" && k->sub && k->name == "promisor" && *k->sub != pulled && !(value && git_false(*value)))
      refused.push_back(key);
  }
  return refused;
}

}  // namespace

Result<GitPolicy> git_policy(const fs::path& dir) {
  GitPolicy policy = git_policy_made(dir);
  const fs::path& root = policy.dir;
  struct stat folder {}, st {};
  if (::lstat((root / ".git").c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return std::unexpected(Error(ErrorKind::NotACheckout, fmt::format("{}: not a git checkout (it has no .git folder of "
                                                                        "its own), so git is not run there",
                                                                        s(root))));
    return git_unreadable(root, ".git", sys_error(errno));
  }
  if (!S_ISDIR(st.st_mode)) return git_elsewhere(root, ".git");
  // git reads no other user's checkout; told the repository, it would not look.
  if (::stat(root.c_str(), &folder) != 0 || folder.st_uid != ::geteuid() || st.st_uid != ::geteuid())
    return std::unexpected(Error(ErrorKind::PortNotOwned,
                                 fmt::format("{}: the checkout belongs to another user, so git is not run there", s(root))));
  for (std::string_view borrowed : {".git/commondir", ".git/objects/info/alternates"})
    if (::lstat((root / borrowed).c_str(), &st) == 0) return git_elsewhere(root, borrowed);
  {
    UniqueFd top(::open((root / ".git").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!top) return errno == ELOOP || errno == ENOTDIR ? git_elsewhere(root, ".git") : git_unreadable(root, ".git", sys_error(errno));
    TRY(look_at_repository(root, top.get()));
  }
  // Nor one another user can change: their key in its configuration would run as the player.
  for (std::string_view part : {".git", ".git/config"}) TRY(must_be_alone(root / part, "the port's repository"));

  // The repository's own file, and the worktree's when the repository enables one: every
  // key in them must be allowed, and every remote they reach the one a pull fetches.
  std::vector<std::string> refused, files;
  ConfigEntries all;
  bool worktree_file = false;
  auto refuse = [&](const std::string& key) {
    std::string shown = s(key);
    if (std::ranges::find(refused, shown) == refused.end()) refused.push_back(std::move(shown));
  };
  for (std::string_view name : {".git/config", ".git/config.worktree"}) {
    if (name == ".git/config.worktree" && !worktree_file) break;
    auto entries = TRY(read_config(root, name, policy));
    if (!entries) continue;
    bool here = false;
    for (const auto& [key, value] : *entries) {
      if (key == "extensions.worktreeconfig") worktree_file = !value || !git_false(*value);
      if (git_key_allowed(key, value)) continue;
      here = true;
      refuse(key);
    }
    for (auto& entry : *entries) all.push_back(std::move(entry));
    if (here) files.push_back(s(root / name));
  }
  for (const std::string& key : other_remotes(root, all)) {
    refuse(key);
    if (files.empty()) files.push_back(s(root / ".git/config"));
  }
  if (!refused.empty()) {
    std::string keys = fmt::format("{}", fmt::join(refused, ", "));
    return std::unexpected(
        Error(ErrorKind::GitRefused,
              fmt::format("{}: git is not run there: its own configuration sets {}; git is run only with settings known "
                          "to run no program and reach nothing outside the folder but its remote. To update it here, "
                          "remove {} from {}",
                          s(root), keys, refused.size() == 1 ? "that key" : "those keys", fmt::join(files, " and ")))
            .with_subject(keys));
  }
  return policy;
}

Result<UniqueFd> git_turn(const fs::path& dir, const std::function<void()>& waiting) {
  using namespace std::chrono_literals;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return UniqueFd();
  const std::string lock = fmt::format("git-{}-{}.lock", st.st_dev, st.st_ino);
  const auto until = std::chrono::steady_clock::now() + kGitTurnWait;
  for (bool told = false;; told = true) {
    if (auto held = TRY(try_user_lock(lock))) return std::move(*held);
    if (!told && waiting) waiting();
    if (std::chrono::steady_clock::now() >= until || !pause_thread(50ms)) break;
  }
  return err_kind(ErrorKind::GitBusy, "{}: another git of the launcher's was still at work there after {} seconds (an "
                                      "update check or a pull): try again when it ends",
                  s(dir), kGitTurnWait.count());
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
