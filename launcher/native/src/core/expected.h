// Errors as values. Every fallible operation returns Result<T>: the value, or the text the
// player reads, unchanged. TRY(expr) passes an error up in one word; on success it yields
// the value (nothing for Result<void>); it passes any std::expected's error alike. It is a
// GCC/Clang statement expression.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace tol {

template <class T>
using Result = std::expected<T, std::string>;

// An error with a formatted text: `return err("{}: {}", path, why);`
template <class... Args>
std::unexpected<std::string> err(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<std::string>(fmt::format(f, std::forward<Args>(args)...));
}
inline std::unexpected<std::string> err(std::string text) {
  return std::unexpected<std::string>(std::move(text));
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
