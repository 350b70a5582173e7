// Errors as values. Every fallible operation returns Result<T>: the value, or an Error,
// whose text is what the player reads, unchanged, and whose kind is what code decides
// on. TRY(expr) passes an error up in one word; on success it yields the value (nothing
// for Result<void>); it passes any std::expected's error alike. It is a GCC/Clang
// statement expression.
#pragma once

#include <expected>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tol {

// What code decides on. Most errors are Other: their text is shown and nothing else hangs
// on them. A kind survives rewording (err_from); a decision never reads the text.
enum class ErrorKind : unsigned char {
  Other,
  NoDisc,            // no disc mounted or chosen (the page's "no-disc")
  WrongDisc,         // the chosen folder or image is not the game's disc
  UpdateFiles,       // the v1.7 update's files sit in the play folder ("update-files")
  NotInstalled,      // the port folder or its build is missing
  OnlineId,          // no valid online id ("online-id")
  OnlineBuild,       // the online menus are not built from the update ("online-build")
  NoDeveloperTools,  // the compilers an install needs are missing ("clt")
  NoUdisks,          // mounting an image needs udisks2, which is missing
  UpdateBusy,        // another install of the launcher's update runs
  RelativePath,      // a typed path is not a full path; the subject is the path
  ControlCharacter,  // a typed path holds a control character
  TooLarge,          // one setting's value is larger than the settings file lets it take
  BadSetting,        // launcher.json holds a value its key cannot take
  BadSettingsFile,   // launcher.json holds no record the launcher can read
  KeptAside,         // an unreadable launcher.json was kept under another name, the subject
  NotAFile,          // a folder, pipe or device stands where a file is read or written; the subject is its path
  PortNotOwned,      // the port folder's checkout is another user's, which git will not read
  GitStopped,        // a git in the port folder did not end within its limit
  GitRefused,        // the port's repository sets keys a clone never writes; the subject names them
  GitElsewhere,      // the port's .git or its objects lie elsewhere; the subject names the file
  StartStopped,      // the player stopped a start before the game ran
};

// The name a kind crosses to the page by, beside the error's text; empty for Other.
constexpr std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Other: return {};
    case ErrorKind::NoDisc: return "no-disc";
    case ErrorKind::WrongDisc: return "wrong-disc";
    case ErrorKind::UpdateFiles: return "update-files";
    case ErrorKind::NotInstalled: return "not-installed";
    case ErrorKind::OnlineId: return "online-id";
    case ErrorKind::OnlineBuild: return "online-build";
    case ErrorKind::NoDeveloperTools: return "clt";
    case ErrorKind::NoUdisks: return "no-udisks";
    case ErrorKind::UpdateBusy: return "update-busy";
    case ErrorKind::RelativePath: return "relative-path";
    case ErrorKind::ControlCharacter: return "control-character";
    case ErrorKind::TooLarge: return "too-large";
    case ErrorKind::BadSetting: return "bad-setting";
    case ErrorKind::BadSettingsFile: return "bad-settings-file";
    case ErrorKind::KeptAside: return "kept-aside";
    case ErrorKind::NotAFile: return "not-a-file";
    case ErrorKind::PortNotOwned: return "port-not-owned";
    case ErrorKind::GitStopped: return "git-stopped";
    case ErrorKind::GitRefused: return "git-refused";
    case ErrorKind::GitElsewhere: return "git-elsewhere";
    case ErrorKind::StartStopped: return "start-stopped";
  }
  return {};
}

// The kind of that name; Other for any other name.
constexpr ErrorKind kind_named(std::string_view name) {
  for (auto k = static_cast<unsigned char>(ErrorKind::NoDisc); k <= static_cast<unsigned char>(ErrorKind::StartStopped); ++k)
    if (kind_name(static_cast<ErrorKind>(k)) == name) return static_cast<ErrorKind>(k);
  return ErrorKind::Other;
}

// The page words some kinds itself: their error's text is the code it knows them by
// ("no-disc", "update-files", "online-id", "online-build", "clt"); empty for the others.
constexpr std::string_view page_code(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NoDisc: return "no-disc";
    case ErrorKind::UpdateFiles: return "update-files";
    case ErrorKind::OnlineId: return "online-id";
    case ErrorKind::OnlineBuild: return "online-build";
    case ErrorKind::NoDeveloperTools: return "clt";
    default: return {};
  }
}

// The player's text, its kind, and where a system call failed, its errno value (0 when
// there is none); for a kind the page words itself with a value of its own (the path a
// RelativePath refuses), that value, its subject. Two errors are equal when their kinds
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

// A kind the page words itself, with its code as the text: `return err_kind(ErrorKind::NoDisc);`
inline std::unexpected<Error> err_kind(ErrorKind kind) {
  return std::unexpected<Error>(Error(kind, std::string(page_code(kind))));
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
