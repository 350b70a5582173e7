/*
 * Converts between Unix day numbers and proleptic Gregorian dates and formats Unix seconds as UTC
 * text by splitting them into whole days, handed to civil_from_days, and seconds of the day;
 * now_secs reads the system clock and mtime a file's status, both held to unsigned values.
 */
#include "core/times.h"

#include <sys/stat.h>

#include <chrono>

#include <fmt/format.h>

#include "system/file_times.h"

namespace tol {

// Howard Hinnant's civil-date algorithms, proleptic Gregorian.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  // Subtracting before dividing makes a negative day number round toward minus infinity, since
  // integer division truncates toward zero.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so January and February come out as months of the following year,
  // which the return adds back to y.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {m <= 2 ? y + 1 : y, m, d};
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string utc_text(std::uint64_t secs) {
  // For 86400 seconds: day 1 and second 0 of the day give "1970-01-02 00:00:00".
  auto c = civil_from_days(static_cast<std::int64_t>(secs / 86400));
  auto sod = secs % 86400;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.y, c.m, c.d, sod / 3600, sod % 3600 / 60, sod % 60);
}

std::string utc_stamp(std::uint64_t secs) {
  auto c = civil_from_days(static_cast<std::int64_t>(secs / 86400));
  auto sod = secs % 86400;
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", c.y, c.m, c.d, sod / 3600, sod % 3600 / 60, sod % 60);
}

std::uint64_t now_secs() {
  auto t = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

std::uint64_t mtime(const std::filesystem::path& path) {
  struct stat st {};
  // A file that cannot be stat'ed reads as 0, the same as one last changed at the epoch.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return tol::sys::mtime_secs(st);
}

}  // namespace tol
