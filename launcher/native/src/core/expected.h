// Errors as values. Every fallible operation returns Result<T>: the value, or an Error,
// whose text is what the player reads, unchanged. TRY(expr) passes an error up in one
// word; on success it yields the value (nothing for Result<void>); it passes any
// std::expected's error alike. It is a GCC/Clang statement expression.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace tol {

// The player's text, and beside it, where a system call failed, its errno value (0 when
// there is none) for the code that must tell one failure from another. For everything
// else an Error is its text: it compares, prints and converts as a std::string, and two
// errors are equal when their texts are.
class Error : public std::string {
 public:
  Error() = default;
  Error(std::string text, int code = 0) : std::string(std::move(text)), code_(code) {}
  Error(const char* text) : std::string(text) {}
  int code() const { return code_; }

 private:
  int code_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

// An error with a formatted text: `return err("{}: {}", path, why);`
template <class... Args>
std::unexpected<std::string> err(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<std::string>(fmt::format(f, std::forward<Args>(args)...));
}
inline std::unexpected<std::string> err(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

// The same with the errno value it came from: `return err_code(e, "{}: {}", path, sys_error(e));`
template <class... Args>
std::unexpected<Error> err_code(int code, fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...), code));
}

namespace detail {
template <class T, class E>
T unwrap(std::expected<T, E>&& r) { return std::move(*r); }
template <class E>
void unwrap(std::expected<void, E>&&) {}
}  // namespace detail

}  // namespace tol

#define TRY(...)                                                             \
  ({                                                                         \
    auto tol_try_result_ = (__VA_ARGS__);                                    \
    if (!tol_try_result_) return std::unexpected(std::move(tol_try_result_.error())); \
    ::tol::detail::unwrap(std::move(tol_try_result_));                       \
  })
