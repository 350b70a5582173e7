#include "platform/free_space.h"

#include <charconv>
#include <string>

#include "core/process.h"

namespace platform {

namespace fs = std::filesystem;

std::optional<std::uint64_t> df_free_gb(std::string_view out) {
  auto first_end = out.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  std::string_view line = out.substr(first_end + 1);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  // The fourth field, fields split at white space.
  std::string_view field;
  int index = 0;
  std::size_t pos = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; };
  while (index < 4) {
    while (pos < line.size() && space(line[pos])) ++pos;
    if (pos == line.size()) return std::nullopt;
    std::size_t end = pos;
    while (end < line.size() && !space(line[end])) ++end;
    field = line.substr(pos, end - pos);
    pos = end;
    ++index;
  }
  if (field.starts_with('+')) field.remove_prefix(1);
  std::uint64_t kib = 0;
  auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), kib);
  if (field.empty() || ec != std::errc() || ptr != field.data() + field.size()) return std::nullopt;
  return kib >> 20;
}

std::optional<std::uint64_t> free_gb(const fs::path& path) {
#if defined(__APPLE__)
  auto out = tol::command_stdout({.program = std::string(mac::kDf), .args = {"-k", path.string()}});
#else
  auto out = tol::command_stdout({.program = "df", .args = {"-k", "-P", "--", path.string()}});
#endif
  return out ? df_free_gb(*out) : std::nullopt;
}

}  // namespace platform
