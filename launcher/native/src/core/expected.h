// Errors as values. Every fallible operation returns Result<T>: the value, or an Error,
// whose text says what failed (the command line shows it; the page shows it as the
// cause's detail) and whose kind is what code and the page decide on. TRY(expr) passes an error up in one word; on success it yields the value (nothing
// for Result<void>); it passes any std::expected's error alike. It is a GCC/Clang
// statement expression.
#pragma once

#include <expected>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tol {

// What code and the page decide on: the one table of the kinds a failure can have. A
// kind crosses to the page by its wire name (kind_name), beside the error's text, and the
// page words the failure by the kind alone. Where the page words a kind itself and the
// text is no more than the kind (err_kind(kind)), the text is its wire name: those are
// the codes the page has always known ("no-disc", "blocked:game", ...). Most errors are
// Other: their text is the cause, shown as it is. A kind survives rewording (err_at).
// A new kind: one line at the end of the enum, one line in kind_name, and its words on
// the page (launcher/src/spine/failures.ts, both dictionaries).
enum class ErrorKind : unsigned char {
  Other,
  NoDisc,               // no disc mounted or chosen
  WrongDisc,            // the chosen folder or image is not the game's disc; the subjects: its path and the title ID found ("" when none)
  UpdateFiles,          // the v1.7 update's files sit in the play folder
  NotInstalled,         // the port folder or its build is missing
  OnlineId,             // no valid online id
  OnlineBuild,          // the online menus are not built from the update
  NoDeveloperTools,     // the compilers an install needs are missing; subject: the programs missing
  NoUdisks,             // mounting an image needs udisks2, which is missing
  UpdateBusy,           // another install of the launcher's update runs
  SteamRunning,         // Steam runs and would rewrite its shortcuts when it closes
  BlockedGame,          // the launcher cannot update itself while the game runs
  BlockedRebuild,       // ... while a job runs
  BlockedDev,           // ... being a development build
  BlockedTranslocated,  // ... running from a temporary read-only copy
  BlockedDmg,           // ... running from its disk image
  BlockedPlatform,      // ... having no download for this system
  BlockedReadOnly,      // ... installed in a folder (or one holding it) that this user cannot write
  NoOpener,             // nothing opens links and folders (xdg-open is missing)
  NoFileManager,        // no file manager shows a file, and nothing opens its folder
  Unreachable,          // the release server did not answer (name, connection, time)
  ServerAnswer,         // the release server's answer is not a release manifest
  NoRelease,            // no release is published yet
  GameRunning,          // the game runs: the change waits for it to close
  NoFolder,             // a folder to show does not exist; subject: the folder
  SessionUnwritable,    // a debug session cannot write its report folder (a full disk); subject: the folder
  MountFailed,          // the system's tools could not attach or mount the image
  RelativePath,         // a typed path is not a full path; the subject is the path
  ControlCharacter,     // a typed path holds a control character
  TooLarge,             // one setting's value is larger than the settings file lets it take
  BadSetting,           // launcher.json holds a value its key cannot take; the subject is the key
  BadSettingsFile,      // launcher.json holds no record the launcher can read
  KeptAside,            // an unreadable launcher.json was kept under another name, the subject
  NotAFile,             // a folder, pipe or device stands where a file is read or written; the subject is its path
  PortNotOwned,         // the port folder's checkout is another user's, which git will not read
  GitTimedOut,          // a git in the port folder did not end within its time limit
  GitStalled,           // a git reaching the port's remote wrote nothing for its quiet limit (git_bounds)
  GitRefused,           // the port's repository sets keys that could run a program or reach outside; the subject names them
  GitElsewhere,         // the port's .git or its objects lie elsewhere; the subject names the file
  GitUnreadable,        // the port's git configuration cannot be read; the subject names the file
  StartStopped,         // the player stopped a start before the game ran
  InstallElsewhere,     // another launcher holds install.lock for its install or online-menus build
  NotACheckout,         // the port folder has no .git folder of its own, so no git runs there
  LinkedFile,           // a link, symbolic or hard, stands where a file is read or written; the subject is its path
  NotJson,              // launcher.json is not JSON; the subjects: the file's path, the line and the column
  SteamUnreadable,      // an account's shortcuts.vdf cannot be read; the subjects: the account and the file's path
  CacheNeeded,          // clearing the shader cache would remove what the player or the game needs; the subject names it
  ToolFailed,           // a system tool failed and said nothing; the subjects: the tool and its exit code (-1: a signal)
  StoppedMounted,       // the player stopped a start after it had mounted the disc image; the subject is the mount point
  GameStarting,         // a Play is being prepared, in this launcher or another
  MenusBuilding,        // another launcher builds the online menus before it starts the game
  FilesChanging,        // another launcher changes the game's files (saves, disc, shader cache)
  GitTooLarge,          // the port's .git holds more entries than the look before a git goes through; git gc packs them
  LocalUpstream,        // the port's branch tracks a branch of its own repository: there is nothing to fetch
  ImageGone,            // the disc image is not there (moved, renamed, on a drive not connected); the subject is its path
  NotPs3Image,          // the image holds no PS3_GAME/PARAM.SFO this can read (mounted, it was detached again); the subject is its path
  PlainNames,           // the image's names are ISO 9660's alone and udisks refuses check=relaxed; the subject is its path
  NotText,              // a path chosen in a file chooser is not UTF-8, so no text names it; the subject is the path, its bad bytes replaced
  SteamBusy,            // another launcher of this user changes Steam's shortcuts and did not end within the wait
  ImageCut,             // the disc image is shorter than its volume descriptor says (a copy or download that stopped); the subject is its path
  GitBusy,              // another git of the launcher's works on the port's checkout and did not end within the wait
  NoTrash,              // no Trash on the drive can take a folder of the player's, which stays; the subject is its path
  SteamSandboxed,       // the only signed-in Steam runs in a sandbox (a Flatpak) its entries cannot start the launcher from
  NoAudioList,          // the sound server's outputs cannot be listed (its program missing, or no server answering)
  CacheNotFolder,       // PS3_SHADER_CACHE names a file or a link, which a clear never removes; the subject: "file" or "link"
  NotYours,             // a folder the launcher trusts can be written by another user; the subject is the folder
  NoSuchFile,           // a file or folder named is not there (ENOENT); the subject is its path
  NotAFolder,           // a file stands where a folder is asked, or among a path's folders (ENOTDIR); the subject is the path
  IsAFolder,            // a folder stands where a file is asked (EISDIR); the subject is its path
  PathTooLong,          // a path longer than the system takes, whole or in one name (ENAMETOOLONG); the subject is the path
  NotAVariable,         // a line of the extra variables is not NAME=value; the subject is the line
  NoSaves,              // there are no saves of the port to export
  NotAZip,              // the file is not a zip archive, or a damaged one; the subject is its path
  NoSavesInZip,         // the archive holds no saves of the game
  Building,             // a build of the game runs (its lock held); the subjects: what builds and whose it is (core/activity.h)
  LockFolder,           // the per-user lock folder or a lock file in it cannot be used; the subjects: the folder and why (core/user_locks.h)
};

// The name a kind crosses to the page by.
constexpr std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Other: return "other";
    case ErrorKind::NoDisc: return "no-disc";
    case ErrorKind::WrongDisc: return "wrong-disc";
    case ErrorKind::UpdateFiles: return "update-files";
    case ErrorKind::NotInstalled: return "not-installed";
    case ErrorKind::OnlineId: return "online-id";
    case ErrorKind::OnlineBuild: return "online-build";
    case ErrorKind::NoDeveloperTools: return "clt";
    case ErrorKind::NoUdisks: return "no-udisks";
    case ErrorKind::UpdateBusy: return "update-busy";
    case ErrorKind::SteamRunning: return "steam-running";
    case ErrorKind::BlockedGame: return "blocked:game";
    case ErrorKind::BlockedRebuild: return "blocked:rebuild";
    case ErrorKind::BlockedDev: return "blocked:dev";
    case ErrorKind::BlockedTranslocated: return "blocked:translocated";
    case ErrorKind::BlockedDmg: return "blocked:dmg";
    case ErrorKind::BlockedPlatform: return "blocked:platform";
    case ErrorKind::BlockedReadOnly: return "blocked:readonly";
    case ErrorKind::NoOpener: return "no-opener";
    case ErrorKind::NoFileManager: return "no-file-manager";
    case ErrorKind::Unreachable: return "unreachable";
    case ErrorKind::ServerAnswer: return "server";
    case ErrorKind::NoRelease: return "no-release";
    case ErrorKind::GameRunning: return "game-running";
    case ErrorKind::NoFolder: return "no-folder";
    case ErrorKind::SessionUnwritable: return "session-unwritable";
    case ErrorKind::MountFailed: return "mount-failed";
    case ErrorKind::RelativePath: return "relative-path";
    case ErrorKind::ControlCharacter: return "control-character";
    case ErrorKind::TooLarge: return "too-large";
    case ErrorKind::BadSetting: return "bad-setting";
    case ErrorKind::BadSettingsFile: return "bad-settings-file";
    case ErrorKind::KeptAside: return "kept-aside";
    case ErrorKind::NotAFile: return "not-a-file";
    case ErrorKind::PortNotOwned: return "port-not-owned";
    case ErrorKind::GitTimedOut: return "git-timed-out";
    case ErrorKind::GitStalled: return "git-stalled";
    case ErrorKind::GitRefused: return "git-refused";
    case ErrorKind::GitElsewhere: return "git-elsewhere";
    case ErrorKind::GitUnreadable: return "git-unreadable";
    case ErrorKind::StartStopped: return "start-stopped";
    case ErrorKind::InstallElsewhere: return "install-elsewhere";
    case ErrorKind::NotACheckout: return "not-a-checkout";
    case ErrorKind::LinkedFile: return "linked-file";
    case ErrorKind::NotJson: return "not-json";
    case ErrorKind::SteamUnreadable: return "steam-unreadable";
    case ErrorKind::CacheNeeded: return "cache-needed";
    case ErrorKind::ToolFailed: return "tool-failed";
    case ErrorKind::StoppedMounted: return "stopped-mounted";
    case ErrorKind::GameStarting: return "game-starting";
    case ErrorKind::MenusBuilding: return "menus-building";
    case ErrorKind::FilesChanging: return "files-changing";
    case ErrorKind::GitTooLarge: return "git-too-large";
    case ErrorKind::LocalUpstream: return "local-upstream";
    case ErrorKind::ImageGone: return "image-gone";
    case ErrorKind::NotPs3Image: return "not-game-image";
    case ErrorKind::PlainNames: return "plain-names";
    case ErrorKind::NotText: return "not-text";
    case ErrorKind::SteamBusy: return "steam-busy";
    case ErrorKind::ImageCut: return "image-cut";
    case ErrorKind::GitBusy: return "git-busy";
    case ErrorKind::NoTrash: return "no-trash";
    case ErrorKind::SteamSandboxed: return "steam-sandboxed";
    case ErrorKind::NoAudioList: return "no-audio-list";
    case ErrorKind::CacheNotFolder: return "cache-not-folder";
    case ErrorKind::NotYours: return "not-yours";
    case ErrorKind::NoSuchFile: return "no-such-file";
    case ErrorKind::NotAFolder: return "not-a-folder";
    case ErrorKind::IsAFolder: return "is-a-folder";
    case ErrorKind::PathTooLong: return "path-too-long";
    case ErrorKind::NotAVariable: return "not-a-variable";
    case ErrorKind::NoSaves: return "no-saves";
    case ErrorKind::NotAZip: return "not-a-zip";
    case ErrorKind::NoSavesInZip: return "no-saves-in-zip";
    case ErrorKind::Building: return "building";
    case ErrorKind::LockFolder: return "lock-folder";
  }
  return {};  // a value that is no kind
}

// The kind of that wire name; Other for any other name. The kinds are the values up to
// the first without a name.
constexpr ErrorKind kind_named(std::string_view name) {
  for (unsigned v = 0; v <= 0xff; ++v) {
    std::string_view n = kind_name(static_cast<ErrorKind>(v));
    if (n.empty()) break;
    if (n == name) return static_cast<ErrorKind>(v);
  }
  return ErrorKind::Other;
}

// The player's text, its kind, and where a system call failed, its errno value (0 when
// there is none); for a kind whose words on the page take a value of the failure's own
// (the folder a NoFolder names), that value, its subject. Two errors are equal when their kinds
// and texts are; an error compares equal to a text when it has that text.
class Error {
 public:
  Error() = default;
  Error(std::string text, int code = 0) : text_(std::move(text)), code_(code) {}
  Error(const char* text) : text_(text) {}
  Error(ErrorKind kind, std::string text, int code = 0) : text_(std::move(text)), code_(code), kind_(kind) {}

  const std::string& text() const { return text_; }
  int code() const { return code_; }
  ErrorKind kind() const { return kind_; }
  const std::string& subject() const {
    static const std::string none;
    return subject_ ? *subject_ : none;
  }
  bool empty() const { return text_.empty(); }
  // The same kind, errno and subject with another text.
  Error reworded(std::string text) const {
    Error e(kind_, std::move(text), code_);
    e.subject_ = subject_;
    return e;
  }
  Error with_subject(std::string subject) && {
    subject_ = std::make_shared<const std::string>(std::move(subject));
    return std::move(*this);
  }
  // For a kind whose words take several values: the subject holds them in order, with a
  // NUL byte between two, which no path, name or number holds.
  Error with_subjects(std::initializer_list<std::string_view> values) && {
    std::string joined;
    bool first = true;
    for (std::string_view v : values) {
      if (!first) joined += '\0';
      joined += v;
      first = false;
    }
    return std::move(*this).with_subject(std::move(joined));
  }

  bool operator==(const Error& o) const { return kind_ == o.kind_ && text_ == o.text_; }
  friend bool operator==(const Error& e, std::string_view text) { return e.text_ == text; }
  friend bool operator==(const Error& e, const std::string& text) { return e.text_ == text; }
  friend bool operator==(const Error& e, const char* text) { return e.text_ == text; }

 private:
  std::string text_;
  int code_ = 0;
  ErrorKind kind_ = ErrorKind::Other;
  std::shared_ptr<const std::string> subject_;  // rare: none for most errors
};


// Streams (test messages, logs) print an error as its text.
std::ostream& operator<<(std::ostream& os, const Error& e);

template <class T>
using Result = std::expected<T, Error>;

// An error with a formatted text: `return err("{}: {}", path, why);`
template <class... Args>
std::unexpected<Error> err(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(fmt::format(f, std::forward<Args>(args)...));
}
inline std::unexpected<Error> err(std::string text) { return std::unexpected<Error>(std::move(text)); }

// The same with the errno value it came from: `return err_code(e, "{}: {}", path, sys_error(e));`
template <class... Args>
std::unexpected<Error> err_code(int code, fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...), code));
}

// An error code decides on: `return err_kind(ErrorKind::NotInstalled, "missing in {}", root);`
template <class... Args>
std::unexpected<Error> err_kind(ErrorKind kind, fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(kind, fmt::format(f, std::forward<Args>(args)...)));
}

// A kind the page words itself, with its wire name as the text: `return err_kind(ErrorKind::NoDisc);`
inline std::unexpected<Error> err_kind(ErrorKind kind) {
  return std::unexpected<Error>(Error(kind, std::string(kind_name(kind))));
}

// A cause with where it happened before it, "{where}: {cause}", keeping its kind and errno.
inline std::unexpected<Error> err_at(std::string_view where, const Error& cause) {
  return std::unexpected<Error>(cause.reworded(fmt::format("{}: {}", where, cause.text())));
}

namespace detail {
template <class T, class E>
T unwrap(std::expected<T, E>&& r) { return std::move(*r); }
template <class E>
void unwrap(std::expected<void, E>&&) {}
}  // namespace detail

}  // namespace tol

// fmt prints an error as its text.
template <>
struct fmt::formatter<tol::Error> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const tol::Error& e, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};

#define TRY(...)                                                             \
  ({                                                                         \
    auto tol_try_result_ = (__VA_ARGS__);                                    \
    if (!tol_try_result_) return std::unexpected(std::move(tol_try_result_.error())); \
    ::tol::detail::unwrap(std::move(tol_try_result_));                       \
  })
