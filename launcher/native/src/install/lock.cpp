#include "install/lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <random>

#include <fmt/format.h>

#include "core/fileio.h"
#include "core/paths.h"
#include "core/process.h"
#include "system/processes.h"

namespace tol {

namespace {

// The record: "{process group} {boot id} {mark's value}\n"; anything after the line is
// what a longer record before it left, and is not read.
constexpr std::size_t kMaxRecord = 256;

struct Record {
  std::uint32_t pgid = 0;
  std::string boot, mark;
};

// Only a regular file holds a record (whatever else stands at the name still locks).
bool holds_records(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<Record> read_record(int fd) {
  char buf[kMaxRecord];
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<std::size_t>(n));
  const auto end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  text = text.substr(0, end);
  const auto first = text.find(' '), second = text.find(' ', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  Record r;
  const std::string_view pgid = text.substr(0, first);
  auto [at, ec] = std::from_chars(pgid.data(), pgid.data() + pgid.size(), r.pgid);
  if (ec != std::errc() || at != pgid.data() + pgid.size() || r.pgid <= 1) return std::nullopt;
  r.boot = text.substr(first + 1, second - first - 1);
  r.mark = text.substr(second + 1);
  if (r.boot.empty() || r.mark.empty()) return std::nullopt;
  return r;
}

// The job a killed launcher left running under the lock just taken: ended, and the record
// emptied. Its group, when a process of it was running.
std::optional<std::uint32_t> end_recorded_job(int fd) {
  if (!holds_records(fd)) return std::nullopt;
  const std::optional<Record> left = read_record(fd);
  std::optional<std::uint32_t> ended;
  if (left && left->boot == sys::boot_id()) {
    const std::string entry = fmt::format("{}={}", kJobMarkVariable, left->mark);
    if (end_group(left->pgid, -1, [&](int pid) { return sys::has_environment_entry(pid, entry); },
                  std::chrono::seconds(2)))
      ended = left->pgid;
  }
  (void)!::ftruncate(fd, 0);
  return ended;
}

std::string new_mark() {
  std::random_device random;
  std::string value;
  for (int i = 0; i < 4; ++i) value += fmt::format("{:08x}", static_cast<std::uint32_t>(random()));
  return fmt::format("{}={}", kJobMarkVariable, value);
}

}  // namespace

InstallLock::InstallLock(UniqueFd file, std::optional<std::uint32_t> ended)
    : file_(std::move(file)), mark_(new_mark()), ended_(ended) {}

InstallLock::~InstallLock() {
  if (file_ && holds_records(file_.get())) (void)!::ftruncate(file_.get(), 0);
}

void InstallLock::record(std::uint32_t pgid) const {
  if (!file_ || !holds_records(file_.get())) return;
  const std::string boot = sys::boot_id();
  if (boot.empty()) return;
  const std::string line = fmt::format("{} {} {}\n", pgid, boot, mark_.substr(kJobMarkVariable.size() + 1));
  // One write at the start: a kill leaves the old record or the new one, never a mix.
  if (::pwrite(file_.get(), line.data(), line.size(), 0) == static_cast<ssize_t>(line.size()))
    (void)!::ftruncate(file_.get(), static_cast<off_t>(line.size()));
}

Result<std::optional<InstallHold>> install_lock() {
  auto taken = TRY(try_lock_file(data_root() / "install.lock"));
  if (!taken) return std::optional<InstallHold>();
  const auto ended = end_recorded_job(taken->get());
  return std::optional<InstallHold>(std::make_shared<const InstallLock>(std::move(*taken), ended));
}

Result<InstallHold> install_lock_for_job(std::string_view refusal) {
  auto taken = install_lock();
  if (!taken) return InstallHold();
  if (!*taken) return std::unexpected(Error(ErrorKind::InstallElsewhere, std::string(refusal)));
  return std::move(**taken);
}

}  // namespace tol
