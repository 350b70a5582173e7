// Time as the launcher writes it: civil dates, UTC texts and stamps, Unix seconds now and
// of a file. Pure functions but the clock's and the file's, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tol {

// A date of the proleptic Gregorian calendar and its day number (days since 1970-01-01).
struct Civil { std::int64_t y; unsigned m, d; };
Civil civil_from_days(std::int64_t days);
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);

// YYYY-MM-DD HH:MM:SS of Unix seconds, in UTC.
std::string utc_text(std::uint64_t secs);

// YYYYMMDD-HHMMSS of Unix seconds, in UTC (backup, report and aside folder names).
std::string utc_stamp(std::uint64_t secs);

// Unix seconds now; 0 when the clock is before 1970.
std::uint64_t now_secs();

// Modification time of the file (links followed) in Unix seconds; 0 on any error.
std::uint64_t mtime(const std::filesystem::path& path);

}  // namespace tol
