// Keeping aside a launcher.json the launcher could not read whole, before a change
// replaces it: launcher.json.unreadable-YYYYMMDD-HHMMSS (UTC; -2, -3... after the copies of
// the same second) beside it, the newest few kept.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/fileio.h"
#include "core/paths.h"
#include "core/settings_parts.h"
#include "core/text.h"
#include "core/times.h"

namespace tol::settings_parts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAsidePrefix = "launcher.json.unreadable-";
// The copies kept aside beside launcher.json: a few, the newest; the oldest go.
constexpr std::size_t kKeptAside = 5;

// The stamp and number of a name keep_aside gives ("{prefix}{YYYYMMDD-HHMMSS}" then "-{n}"
// from 2 on), which order the copies as they were made; nothing for any other name.
std::optional<std::pair<std::string, unsigned long>> aside_order(std::string_view name) {
  if (!name.starts_with(kAsidePrefix)) return std::nullopt;
  name.remove_prefix(kAsidePrefix.size());
  constexpr std::size_t kStamp = 15;  // YYYYMMDD-HHMMSS
  if (name.size() < kStamp || name[8] != '-' || !all_digits(name.substr(0, 8)) || !all_digits(name.substr(9, 6)))
    return std::nullopt;
  const std::string stamp(name.substr(0, kStamp));
  name.remove_prefix(kStamp);
  if (name.empty()) return std::pair{stamp, 1ul};
  if (name.front() != '-' || name.size() < 2 || name.size() > 10 || !all_digits(name.substr(1)) || name[1] == '0')
    return std::nullopt;
  return std::pair{stamp, *decimal<unsigned long>(name.substr(1))};
}

// The copies kept aside, oldest first.
std::vector<std::pair<std::pair<std::string, unsigned long>, std::string>> kept_aside() {
  std::vector<std::pair<std::pair<std::string, unsigned long>, std::string>> out;
  auto entries = list_dir(data_root());
  if (!entries) return out;
  for (const auto& e : *entries)
    if (auto order = aside_order(e.name); order && e.kind == EntryKind::File) out.push_back({*order, e.name});
  std::ranges::sort(out);
  return out;
}

}  // namespace

// launcher.json itself gets a second name (no copy, no room taken, and the file never
// leaves its place); the file a link leads to, which may lie on another file system, is
// copied, and so is one where the system has no second names. The name follows every copy
// kept so far, so the names order the copies.
Result<fs::path> keep_aside(const fs::path& target) {
  const std::string stamp = utc_stamp(now_secs());
  unsigned long n = 1;
  for (const auto& [order, name] : kept_aside())
    if (order.first == stamp) n = std::max(n, order.second + 1);
  const bool own = target == settings_file();
  for (;; ++n) {
    fs::path aside = data_root() / (n == 1 ? fmt::format("{}{}", kAsidePrefix, stamp)
                                           : fmt::format("{}{}-{}", kAsidePrefix, stamp, n));
    if (own && ::link(target.c_str(), aside.c_str()) == 0) return aside;
    if (own && errno == EEXIST) continue;
    if (present(aside)) continue;
    TRY(replace_with_copy(target, aside, {.mode = 0600}));
    return aside;
  }
}

// The names keep_aside gives, regular files only.
void drop_oldest_aside() {
  auto kept = kept_aside();
  if (kept.size() <= kKeptAside) return;
  for (std::size_t i = 0; i + kKeptAside < kept.size(); ++i)
    (void)::unlink((data_root() / kept[i].second).c_str());
}

}  // namespace tol::settings_parts
