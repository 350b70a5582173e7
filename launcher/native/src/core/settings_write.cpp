// Writing launcher.json: the merge of a writer's keys into the file as it is now, under
// the settings lock (one change at a time, in this process and across processes), the
// file kept aside first when it could not be read whole, and the whole record stored
// through replace_file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/fd.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/settings_parts.h"
#include "core/settings_testing.h"
#include "core/text.h"

namespace tol {

namespace fs = std::filesystem;
using namespace settings_parts;

namespace {

Result<void> make_data_root() {
  if (auto made = make_dirs(data_root()); !made) return err_at(s(data_root()), made.error());
  return {};
}

Result<void> write_settings_to(const fs::path& target, const Settings& settings) {
  std::string text = settings_file_text(settings);
  if (text.size() > kSettingsFileLimit)
    return err("the settings would take {} bytes, more than the {} launcher.json may hold: nothing was saved",
               text.size(), kSettingsFileLimit);
  if (auto written = replace_file(target, text, {.links = Links::Follow}); !written)
    return err_at(s(target), written.error());
  return {};
}

// Held while launcher.json is read, merged and written: one change at a time in this
// process, and through an advisory lock on the data root across the launcher's processes
// (the window, the command line). Where the file system has no such locks, the first
// still holds.
class SettingsLock {
 public:
  SettingsLock() : hold_(one_change()) {
    root_ = UniqueFd(::open(data_root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root_)
      while (::flock(root_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
  }

 private:
  static std::mutex& one_change() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> hold_;
  UniqueFd root_;  // closing it lets the lock go
};

}  // namespace

Result<void> write_settings(const Settings& s) {
  TRY(make_data_root());
  return write_settings_to(TRY(settings_target()), s);
}

Result<ChangedSettings> change_settings(const Settings& values, const std::optional<std::vector<std::string>>& keys) {
  TRY(make_data_root());
  SettingsLock lock;
  fs::path target = TRY(settings_target());
  LoadedSettings current = read_settings_file();
  std::vector<SettingRefusal> kept;
  std::optional<fs::path> aside;
  if (!current.refused.empty()) {
    auto kept_as = keep_aside(target);
    if (!kept_as)
      return err_at(fmt::format("{} could not be read whole and could not be kept aside, so nothing was saved",
                                s(target)),
                    kept_as.error());
    aside = *kept_as;
    kept.push_back(refusal("", ErrorKind::KeptAside,
                           fmt::format("launcher.json could not be read whole: it is kept as {}", s(*aside)),
                           s(*aside)));
  }
  MergedSettings merged = merge_settings(current.settings, values, keys, home_folder());
  if (auto written = write_settings_to(target, merged.settings); !written) {
    // Nothing was replaced: the file is still in its place, and the name kept aside for it
    // (made by this change, under the lock) goes.
    if (aside) ::unlink(aside->c_str());
    return std::unexpected(std::move(written.error()));
  }
  if (aside) drop_oldest_aside();
  merged.refused.insert(merged.refused.end(), kept.begin(), kept.end());
  return ChangedSettings{std::move(merged.settings), std::move(merged.refused)};
}

Result<Settings> change_settings_strictly(const Settings& values, const std::vector<std::string>& keys) {
  // The values are checked before anything is read or written.
  MergedSettings checked = merge_settings(values, values, keys, home_folder());
  if (!checked.refused.empty())
    return std::unexpected(checked.refused.front().error);
  ChangedSettings changed = TRY(change_settings(values, keys));
  return std::move(changed.settings);
}

MergedSettings merge_settings(const Settings& current, const Settings& page,
                              const std::optional<std::vector<std::string>>& changed,
                              const std::optional<std::string>& home) {
  MergedSettings out{current, {}};
  auto named = [&](std::string_view key) { return !changed || std::ranges::find(*changed, key) != changed->end(); };
#define TOL_SETTINGS_MERGE(type, k, def)                                      \
  if (named(#k)) {                                                            \
    type value = page.k;                                                      \
    if (auto bad = check_value(#k, value, home)) out.refused.push_back(*bad); \
    else if (auto placed = check_written_value(#k, value))                    \
      out.refused.push_back(*placed);                                         \
    else out.settings.k = std::move(value);                                   \
  }
  TOL_SETTINGS_FIELDS(TOL_SETTINGS_MERGE)
#undef TOL_SETTINGS_MERGE
  return out;
}

}  // namespace tol
