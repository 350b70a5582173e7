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

// The record: "{process group} {boot id} {mark's value} {data folder}\n", the data folder
// by its device and inode ("{dev}:{ino}"); anything after the line is what a longer record
// before it left, and is not read.
constexpr std::size_t kMaxRecord = 256;

struct Record {
  std::uint32_t pgid = 0;
  std::string boot, mark, folder;
};

// The data folder as a record names it: by what it is, not by its path, so a copy of the
// folder (with its lock files) is another folder. "" when it cannot be examined.
std::string folder_identity() {
  struct stat st {};
  if (::stat(data_root().c_str(), &st) != 0) return {};
  return fmt::format("{}:{}", static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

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
  const auto first = text.find(' ');
  const auto second = first == std::string_view::npos ? first : text.find(' ', first + 1);
  const auto third = second == std::string_view::npos ? second : text.find(' ', second + 1);
  if (third == std::string_view::npos) return std::nullopt;
  Record r;
  const std::string_view pgid = text.substr(0, first);
  auto [at, ec] = std::from_chars(pgid.data(), pgid.data() + pgid.size(), r.pgid);
  if (ec != std::errc() || at != pgid.data() + pgid.size() || r.pgid <= 1) return std::nullopt;
  r.boot = text.substr(first + 1, second - first - 1);
  r.mark = text.substr(second + 1, third - second - 1);
  r.folder = text.substr(third + 1);
  if (r.boot.empty() || r.mark.empty() || r.folder.empty()) return std::nullopt;
  return r;
}

// The job a killed launcher left running under a lock just taken (by this launcher, or by
// none): ended when the record is this data folder's, and the record emptied. A record a
// copy of another folder carries names that folder, whose launcher may live. Its group,
// when a process of it was running.
std::optional<std::uint32_t> end_recorded_job(int fd) {
  if (!holds_records(fd)) return std::nullopt;
  const std::optional<Record> left = read_record(fd);
  std::optional<std::uint32_t> ended;
  if (left && left->boot == sys::boot_id() && left->folder == folder_identity() &&
      end_job(left->pgid, fmt::format("{}={}", kJobMarkVariable, left->mark)))
    ended = left->pgid;
  (void)!::ftruncate(fd, 0);
  return ended;
}

std::filesystem::path job_file(JobFile file) {
  switch (file) {
    case JobFile::Install: return data_root() / "install.lock";
    case JobFile::Job: return data_root() / "job.lock";
    case JobFile::Setup: return data_root() / "setup.lock";
  }
  return {};
}

// The jobs recorded in the other job files that nobody holds, ended. A file is locked
// only when it holds a record, so a look at an idle file keeps no taker out.
void end_left_jobs(JobFile taken, std::vector<std::uint32_t>& ended) {
  for (JobFile other : {JobFile::Install, JobFile::Job, JobFile::Setup}) {
    if (other == taken) continue;
    const std::filesystem::path path = job_file(other);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
    auto held = try_lock_file(path);
    if (!held || !*held) continue;  // its holder runs: its job is no leftover
    if (auto group = end_recorded_job((*held)->get())) ended.push_back(*group);
  }
}

std::string new_mark() {
  std::random_device random;
  std::string value;
  for (int i = 0; i < 4; ++i) value += fmt::format("{:08x}", static_cast<std::uint32_t>(random()));
  return fmt::format("{}={}", kJobMarkVariable, value);
}

}  // namespace

JobLock::JobLock(UniqueFd file, std::vector<std::uint32_t> ended)
    : file_(std::move(file)), mark_(new_mark()), ended_(std::move(ended)) {}

JobLock::~JobLock() {
  if (file_ && holds_records(file_.get())) (void)!::ftruncate(file_.get(), 0);
}

void JobLock::record(std::uint32_t pgid) const {
  if (!file_ || !holds_records(file_.get())) return;
  const std::string boot = sys::boot_id();
  if (boot.empty()) return;
  const std::string folder = folder_identity();
  if (folder.empty()) return;
  const std::string line =
      fmt::format("{} {} {} {}\n", pgid, boot, mark_.substr(kJobMarkVariable.size() + 1), folder);
  // One write at the start: a kill leaves the old record or the new one, never a mix.
  if (::pwrite(file_.get(), line.data(), line.size(), 0) == static_cast<ssize_t>(line.size()))
    (void)!::ftruncate(file_.get(), static_cast<off_t>(line.size()));
}

bool end_job(std::uint32_t pgid, std::string_view mark) {
  if (mark.empty()) return end_group(pgid, -1, {}, kJobGrace);
  return end_group(pgid, -1, [&](int pid) { return sys::has_environment_entry(pid, mark); }, kJobGrace);
}

Result<std::optional<JobHold>> job_lock(JobFile file) {
  auto taken = TRY(try_lock_file(job_file(file)));
  if (!taken) return std::optional<JobHold>();
  std::vector<std::uint32_t> ended;
  if (auto own = end_recorded_job(taken->get())) ended.push_back(*own);
  end_left_jobs(file, ended);
  return std::optional<JobHold>(std::make_shared<const JobLock>(std::move(*taken), std::move(ended)));
}

Result<std::optional<JobHold>> install_lock() { return job_lock(JobFile::Install); }

Result<JobHold> install_lock_for_job(std::string_view refusal) {
  auto taken = install_lock();
  if (!taken) return JobHold();
  if (!*taken) return std::unexpected(Error(ErrorKind::InstallElsewhere, std::string(refusal)));
  return std::move(**taken);
}

JobHold window_job_lock(JobFile file) {
  auto taken = job_lock(file);
  if (!taken || !*taken) return JobHold();
  return std::move(**taken);
}

}  // namespace tol
