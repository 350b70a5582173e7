// Report records and the report commands: report::Info describes one report folder for
// the page; listing, lookup by id and deletion of folders; the current report from the
// shared state. Every command takes report only to copy it: report_capture reads whether
// the game runs (the activity, a moment) and the live session (report, a moment), then
// captures under the `capture` part alone, which serialises captures and which nothing on
// the main thread takes, so a Stop never waits for a capture's copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/commands.h"
#include "core/expected.h"
#include "core/fileio.h"
#include "core/json.h"
#include "reports/triage.h"

namespace tol {
struct AppState;
}

namespace report {

namespace fs = std::filesystem;

struct Info {
  std::string dir;
  std::string id;
  bool live = false;
  bool debug = false;
  std::uint32_t captures = 0;
  bool pending = false;
  std::uint32_t passes = 0;
  std::uint64_t bytes = 0;
  std::uint64_t logBytes = 0;
  std::optional<double> duration;
  std::optional<std::string> exit;
  bool stopped = false;
  bool crashReport = false;
  std::optional<std::string> zip;
  std::uint64_t zipBytes = 0;
  std::optional<Triage> triage;
};

void to_json(tol::Json& j, const Info& i);

// Never fails: whatever cannot be read counts as absent.
Info info(const fs::path& folder, bool live);
// Report folders (names beginning with a digit), newest first, at most `limit`. A folder
// is listed only when its name is a plain id, which the page hands back as it got it; the
// others are counted, so the page can say that some were left out, and so are the older
// ones past the limit.
struct Listing {
  std::vector<fs::path> folders;
  std::size_t unlisted = 0;
  std::size_t older = 0;
};
Listing list(const fs::path& reports, std::size_t limit);
// The folder of a plain id (ASCII letters, digits, "-", "_"), or "no report {:?}". Only a
// real folder counts, unless links are followed.
tol::Result<fs::path> by_id(const fs::path& reports, std::string_view id, tol::Links links = tol::Links::Refuse);
// Removes the folder and its archive. A folder reached through a link loses the link
// only: nothing outside the reports folder is removed.
tol::Result<void> remove(const fs::path& reports, std::string_view id);

}  // namespace report

namespace tol {

struct CurrentReport {
  std::filesystem::path folder;
  bool live = false;
};

std::optional<CurrentReport> current_report(AppState& state);
Result<CurrentReport> report_dir_of(AppState& state, const std::optional<std::string>& id);

// The file work of a capture (report::capture in the launcher): the capture number.
using CaptureFiles = std::function<Result<std::uint32_t>(const std::filesystem::path& folder, std::string_view utc,
                                                         std::uint64_t unix_ms)>;
// report_capture's body: the live session's record after `files` ran on its folder, or
// "the game was not started in debug mode".
Result<report::Info> capture_live(AppState& state, const CaptureFiles& files);

void register_reports_commands(CommandTable& t);

}  // namespace tol
