// Game-log triage: counts the error and warning lines of a report folder's game.log,
// groups them into issues by a normalised message, reads the game's frame-rate lines and
// writes triage.md and triage.json into the folder. No state, no locks; runs on the
// blocking pool for report_triage and report_zip, reading a log the game may still write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/json.h"

namespace report {

struct Issue {
  std::string severity;  // "error" or "warning"
  std::string title;
  std::uint64_t count = 0;
  std::uint64_t firstLine = 0;
  bool operator==(const Issue&) const = default;
};

struct Triage {
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::uint64_t lines = 0;
  std::optional<double> fpsAvg;
  std::optional<double> fpsMin;
  bool stale = false;
  std::string md;
  std::vector<Issue> top;
  bool operator==(const Triage&) const = default;
};

void to_json(tol::Json& j, const Issue& i);
void to_json(tol::Json& j, const Triage& t);

// A stored triage.json: every key optional, unknown keys ignored, a repeated key refused
// with "duplicate field `{}`".
tol::Result<Triage> parse_triage(std::string_view text);

// The issue title of a problem line: digit runs and 0x-hex runs become "#", trimmed, at
// most 200 characters.
std::string normalise(std::string_view line);

// The most distinct issues tracked of each class, errors and warnings apart; problem lines
// with a new title past it are still counted as errors or warnings.
inline constexpr std::size_t kMaxTrackedIssues = 100000;

// Triages <folder>/game.log into triage.md and triage.json; the record written.
tol::Result<Triage> summarise(const std::filesystem::path& folder);

}  // namespace report
