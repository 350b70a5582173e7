#include "system/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <iterator>
#include <thread>

namespace tol::sys {

namespace {

// The decimal number at the start of `text` (after blanks), moving `text` past it;
// nothing when none is there or it does not fit. std::from_chars: the same in every locale.
template <typename T>
std::optional<T> number_at(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return v;
}

// The whole of a /proc entry's name as a number (a process or descriptor), or -1.
int number_name(std::string_view name) {
  auto v = number_at<int>(name);
  return v && name.empty() ? *v : -1;
}

// A /proc file of a few bytes, `path` relative to the folder `dir`; "" when it cannot be
// read. One open and one read: the status asks at every refresh, over every process.
std::string read_proc(int dir, const std::string& path) {
  int fd = ::openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[4096];
  ssize_t n;
  do n = ::read(fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The real user of a process, from the "Uid:" line of its status; nothing when that
// cannot be read (the process has gone).
std::optional<uid_t> real_uid(int dir, const std::string& pid) {
  const std::string status = read_proc(dir, pid + "/status");
  auto at = status.find("\nUid:");
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(status).substr(at + 5);
  return number_at<uid_t>(rest);
}

std::string base_name(std::string_view p) {
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// The longest environment read whole: far more than any program is started with.
constexpr std::size_t kMaxEnvironment = 1 << 20;

}  // namespace

std::vector<int> group_members(int pgid, int except) {
  std::vector<int> members;
  if (pgid <= 1) return members;
  DIR* d = ::opendir("/proc");
  if (!d) return members;
  const uid_t me = ::geteuid();
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (*n < '1' || *n > '9') continue;
    const int pid = number_name(n);
    if (pid == except) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), n, &st, 0) != 0 || st.st_uid != me) continue;
    // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses.
    const std::string stat = read_proc(::dirfd(d), std::string(n) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // " state ppid pgrp ..."
    std::string_view rest = std::string_view(stat).substr(close + 1);
    if (rest.size() < 3 || rest[0] != ' ' || rest[2] != ' ') continue;
    const char state = rest[1];
    rest.remove_prefix(2);
    auto ppid = number_at<int>(rest);
    auto group = number_at<int>(rest);
    if (!ppid || !group) continue;
    if (*group == pgid && state != 'Z' && state != 'X') members.push_back(pid);
  }
  ::closedir(d);
  return members;
}

bool has_environment_entry(int pid, std::string_view entry) {
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string env;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    env.append(buf, static_cast<std::size_t>(n));
    if (env.size() > kMaxEnvironment) break;
  }
  ::close(fd);
  // Entries end with a NUL each; the one sought is a whole entry.
  for (std::size_t at = 0; at < env.size();) {
    std::size_t end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    if (std::string_view(env).substr(at, end - at) == entry) return true;
    at = end + 1;
  }
  return false;
}

std::string boot_id() {
  std::string id = read_proc(AT_FDCWD, "/proc/sys/kernel/random/boot_id");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

std::optional<std::string> exe_link(const std::string& link) {
  char buf[4096];
  ssize_t len = ::readlink(link.c_str(), buf, sizeof buf);
  if (len <= 0 || static_cast<std::size_t>(len) == sizeof buf) return std::nullopt;
  std::string exe(buf, static_cast<std::size_t>(len));
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  return exe;
}

std::optional<std::string> own_exe() { return exe_link("/proc/self/exe"); }

bool any_process_named(std::initializer_list<std::string_view> names) {
  if (std::all_of(names.begin(), names.end(), [](std::string_view n) { return n.empty(); })) return false;
  DIR* d = ::opendir("/proc");
  if (!d) return false;
  bool found = false;
  const pid_t self = ::getpid();
  const uid_t user = ::getuid();
  while (!found) {
    dirent* e = ::readdir(d);
    if (!e) break;
    const char* n = e->d_name;
    if (*n < '1' || *n > '9') continue;
    if (number_name(n) == self) continue;
    const std::string pid = n;
    std::string comm = read_proc(::dirfd(d), pid + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    // The kernel keeps only 15 bytes of a name. A shorter name is whole in comm; a name of
    // 15 bytes or more is compared whole with the first argument or the executable.
    std::optional<std::string> argv0, exe;
    for (std::string_view name : names) {
      if (name.empty()) continue;
      if (name.size() < 15) {
        found = comm == name;
      } else if (comm == name.substr(0, 15)) {
        if (!argv0) {
          std::string cmdline = read_proc(::dirfd(d), pid + "/cmdline");
          argv0 = cmdline.substr(0, cmdline.find('\0'));
        }
        found = !argv0->empty() && base_name(*argv0) == name;
        if (!found) {
          if (!exe) exe = exe_link("/proc/" + pid + "/exe").value_or("");
          found = !exe->empty() && base_name(*exe) == name;
        }
      }
      if (found) break;
    }
    // Another user's process of the name is theirs: only this user's count.
    if (found) found = real_uid(::dirfd(d), pid) == user;
  }
  ::closedir(d);
  return found;
}

int cloexec_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

void change_folder(posix_spawn_file_actions_t& actions, const char* folder) {
  posix_spawn_file_actions_addchdir_np(&actions, folder);
}

void close_from(posix_spawn_file_actions_t& actions, int first) {
  posix_spawn_file_actions_addclosefrom_np(&actions, first);
}

// The kernel's close_range where it has the flag, else one by one from /proc/self/fd.
void cloexec_from_3() {
#if defined(CLOSE_RANGE_CLOEXEC)
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    int fd = number_name(e->d_name);
    if (fd >= 3) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::closedir(d);
}

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void name_this_thread(std::string_view name) {
  std::string kept(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), kept.c_str());
}

}  // namespace tol::sys
