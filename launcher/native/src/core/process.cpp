#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/fd.h"
#include "core/fileio.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/threads.h"
#include "system/processes.h"

extern char** environ;

namespace tol {

namespace {

std::vector<char*> c_list(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The names `set_own_variable` set: written before any thread starts, read-only after.
std::vector<std::string>& own_only_variables() {
  static auto& names = *new std::vector<std::string>;  // never destroyed: threads read it
  return names;
}

// What exec takes for a command: the program's file, its argument and environment lists
// (the C lists point into the strings kept beside them).
struct ExecLists {
  std::string exe;
  std::vector<std::string> argv_s, env_s;
  std::vector<char*> argv, envp;
  char** env = environ;
};

// The lists of the command; nothing when its program is not found (ENOENT).
std::optional<ExecLists> exec_lists(const SpawnOptions& opts) {
  std::string lookup;
  if (opts.path_for_lookup) lookup = *opts.path_for_lookup;
  else if (const char* p = std::getenv("PATH")) lookup = p;
  else lookup = "/usr/bin:/bin";
  auto exe = find_on_path(opts.program, lookup);
  if (!exe) return std::nullopt;
  ExecLists l;
  l.exe = exe->string();
  l.argv_s.push_back(opts.program);
  l.argv_s.insert(l.argv_s.end(), opts.args.begin(), opts.args.end());
  l.argv = c_list(l.argv_s);
  if (opts.env || !own_only_variables().empty()) {
    l.env_s = opts.env ? *opts.env : environment_with({});
    l.envp = c_list(l.env_s);
    l.env = l.envp.data();
  }
  return l;
}

}  // namespace

Result<Child> spawn(const SpawnOptions& opts) {
  auto failed = [&](int e) { return err_code(e, "{}: {}", opts.program, sys_error(e)); };
  auto lists = exec_lists(opts);
  if (!lists) return failed(ENOENT);

  UniqueFd out_r, out_w, err_r, err_w, null_fd;
  int p[2];
  if (opts.out == Stream::Pipe) {
    if (tol::sys::cloexec_pipe(p) != 0) return failed(errno);
    out_r.reset(p[0]);
    out_w.reset(p[1]);
  }
  if (opts.err == Stream::Pipe) {
    if (tol::sys::cloexec_pipe(p) != 0) return failed(errno);
    err_r.reset(p[0]);
    err_w.reset(p[1]);
  }
  null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return failed(errno);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (opts.in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, opts.in_fd, 0);
  else if (!opts.inherit_stdin) posix_spawn_file_actions_adddup2(&fa, null_fd.get(), 0);
  auto route = [&](Stream s, int target_fd, int pipe_w, int explicit_fd) {
    if (explicit_fd >= 0) posix_spawn_file_actions_adddup2(&fa, explicit_fd, target_fd);
    else if (s == Stream::Pipe) posix_spawn_file_actions_adddup2(&fa, pipe_w, target_fd);
    else if (s == Stream::Null) posix_spawn_file_actions_adddup2(&fa, null_fd.get(), target_fd);
  };
  route(opts.out, 1, out_w.get(), opts.out_fd);
  int err_explicit = opts.err_fd >= 0 ? opts.err_fd : (opts.err == Stream::Inherit ? opts.out_fd : -1);
  route(opts.err, 2, err_w.get(), err_explicit);
  if (opts.cwd) tol::sys::change_folder(fa, opts.cwd->c_str());
  // Ours are close-on-exec; this also keeps descriptors we inherited without that flag
  // out of the child.
  tol::sys::close_from(fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opts.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGHUP, SIGUSR1, SIGUSR2})
    if (!caller_ignored(sig)) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, lists->exe.c_str(), &fa, &attr, lists->argv.data(), lists->env);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return failed(rc);
  return Child{pid, std::move(out_r), std::move(err_r)};
}

std::optional<int> wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

int exit_code(const std::optional<int>& status) {
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

int wait_exit(pid_t pid) { return exit_code(wait_status(pid)); }

Child::Child(Child&& other) noexcept
    : pid(std::exchange(other.pid, -1)), out(std::move(other.out)), err(std::move(other.err)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child old(std::move(*this));  // reaps what this held
    pid = std::exchange(other.pid, -1);
    out = std::move(other.out);
    err = std::move(other.err);
  }
  return *this;
}

Child::~Child() {
  out.reset();
  err.reset();
  if (pid <= 0) return;
  int status = 0;
  pid_t id = pid;
  if (::waitpid(id, &status, WNOHANG) != 0) return;  // ended (now reaped), or not ours to wait for
  try {
    start_thread("reaper", [id] { (void)tol::wait_status(id); });
  } catch (const std::exception& e) {
    log_line(fmt::format("process {} is left unreaped: {}", id, e.what()));
  }
}

std::optional<int> Child::wait_status() {
  if (pid <= 0) return std::nullopt;
  return tol::wait_status(release());
}

int Child::wait_exit() { return exit_code(wait_status()); }

std::optional<int> Child::ended() {
  if (pid <= 0) return std::nullopt;
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got == 0) return std::nullopt;
  pid = -1;
  if (got < 0) return std::nullopt;  // not ours to wait for: nothing more will come of it
  return status;
}

bool Child::ended_unreaped(bool block) {
  if (pid <= 0) return true;
  siginfo_t info{};
  const int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) != 0) {
    if (errno != EINTR) return true;  // not ours to wait for: nothing more will come of it
  }
  return info.si_pid != 0;
}

std::vector<std::pair<std::string, std::string>> own_environment() {
  std::vector<std::pair<std::string, std::string>> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = kv.substr(0, eq);
    if (std::ranges::find(own_only_variables(), name) != own_only_variables().end()) continue;
    vars.emplace_back(std::string(name), std::string(kv.substr(eq + 1)));
  }
  return vars;
}

void set_own_variable(const char* name, const char* value) {
  if (std::getenv(name)) return;
  ::setenv(name, value, 1);
  own_only_variables().emplace_back(name);
}

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  auto vars = own_environment();
  for (auto& [name, value] : changes) {
    std::erase_if(vars, [&](auto& v) { return v.first == name; });
    if (value) vars.emplace_back(name, *value);
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

WaitRule::WaitRule(WaitBounds bounds) : quiet_(bounds.quiet) {
  if (bounds.limit) deadline_ = heard_ + *bounds.limit;
}

void WaitRule::heard() { heard_ = Clock::now(); }

std::optional<WaitRule::Clock::time_point> WaitRule::due() const {
  std::optional<Clock::time_point> at = deadline_;
  if (quiet_ && (!at || heard_ + *quiet_ < *at)) at = heard_ + *quiet_;
  return at;
}

int WaitRule::poll_ms() const {
  auto until = [](Clock::time_point t) {
    return std::max<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count(), 0);
  };
  if (grace_end_) return static_cast<int>(until(*grace_end_));
  std::int64_t ms = kExitLook.count();
  if (term_at_ && !killed_) ms = std::min(ms, until(*term_at_ + std::chrono::seconds(1)));
  else if (auto at = due(); at && !term_at_) ms = std::min(ms, until(*at));
  return static_cast<int>(ms);
}

bool WaitRule::look(Child& child) {
  if (grace_end_) return true;
  if (child.ended_unreaped()) {
    grace_end_ = Clock::now() + kExitGrace;
    return true;
  }
  const auto now = Clock::now();
  const auto group = static_cast<std::uint32_t>(child.pid);
  if (auto at = due(); at && !term_at_ && now >= *at) {
    stalled_ = !deadline_ || now < *deadline_;
    kill_tree(group, false);
    term_at_ = now;
  } else if (term_at_ && !killed_ && now >= *term_at_ + std::chrono::seconds(1)) {
    kill_tree(group, true);
    killed_ = true;
  }
  return false;
}

void WaitRule::await_end(Child& child) {
  if ((!deadline_ && !quiet_) || killed_) {
    (void)child.ended_unreaped(true);
  } else {
    while (!look(child)) std::this_thread::sleep_for(std::min(std::chrono::milliseconds(poll_ms()), std::chrono::milliseconds(50)));
  }
  if (!grace_end_) grace_end_ = Clock::now() + kExitGrace;
}

bool WaitRule::grace_over() const { return grace_end_ && Clock::now() >= *grace_end_; }

namespace {

// Whether a child that has ended, not yet reaped, ended by itself (exited, not killed by
// a signal).
bool exited_by_itself(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) != 0)
    if (errno != EINTR) return false;
  return info.si_pid != 0 && info.si_code == CLD_EXITED;
}

// What finish_by read, and whether the stop ended the run.
struct Finished {
  Captured run;
  bool by_stop = false;
};

// Reads both pipes to their ends and waits for the child by `rule`. A child that leads
// its own group (`leads_group`) has what it left running there ended at its exit. A stop
// asked for on `stop` kills the group at once (from the asking thread) and wakes the
// read, which ends there; a child that closed its pipes and runs on is waited for with
// the stop still able to end it. A program that had exited by itself when the stop came
// has finished: its run is what it wrote and its exit code.
Finished finish_by(Child child, std::size_t limit, WaitRule rule, bool leads_group, std::stop_token stop = {}) {
  Captured run;
  UniqueFd* pipes[2] = {&child.out, &child.err};
  std::string* into[2] = {&run.out, &run.err};
  // The stop's wake-up: written once the group is killed, so a pipe that a process outside
  // the group still holds open cannot keep the read waiting.
  UniqueFd wake_r, wake_w;
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (stop.stop_possible()) {
    int p[2];
    if (tol::sys::cloexec_pipe(p) == 0) {
      wake_r.reset(p[0]);
      wake_w.reset(p[1]);
    }
    const auto group = static_cast<std::uint32_t>(child.pid);
    const int wake = wake_w.get();
    // The leader is reaped only after this callback is gone, so its id still names the group.
    on_stop.emplace(stop, std::function<void()>([group, wake] {
      kill_tree(group, true);
      if (wake >= 0) (void)!::write(wake, "x", 1);
    }));
  }
  pollfd fds[3];
  for (int i = 0; i < 2; ++i) fds[i] = {*pipes[i] ? pipes[i]->get() : -1, POLLIN, 0};
  fds[2] = {wake_r ? wake_r.get() : -1, POLLIN, 0};
  char buf[65536];
  auto keep = [&](int i, ssize_t n) {
    std::size_t room = limit - std::min(limit, into[i]->size());
    into[i]->append(buf, std::min(room, static_cast<std::size_t>(n)));
  };
  // At its exit, before it is reaped (its id still naming the group): what it left there.
  auto at_exit = [&] {
    if (leads_group) (void)end_group(static_cast<std::uint32_t>(child.pid), child.pid);
  };
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && !stop.stop_requested() && !rule.grace_over()) {
    if (::poll(fds, 3, rule.poll_ms()) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        rule.heard();
        keep(i, n);
      } else if (n == 0 || errno != EINTR) {
        pipes[i]->reset();
        fds[i].fd = -1;
      }
    }
    if (!rule.ended() && rule.look(child)) at_exit();
  }
  // The program may run on after closing its output: its end is awaited while the limit
  // and the stop can still end it (the callback stays until the leader has ended).
  const bool ended_before = rule.ended();
  rule.await_end(child);
  const bool exited = exited_by_itself(child.pid);
  if (!ended_before && !stop.stop_requested()) at_exit();
  on_stop.reset();  // waits for a callback running on another thread
  // A program that exited by itself before the stop has finished: what it wrote waits in
  // its pipes (what it left running there was killed with its group), a pipe's worth.
  const bool by_stop = stop.stop_requested() && !exited;
  if (stop.stop_requested() && exited)
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || ::fcntl(fds[i].fd, F_SETFL, O_NONBLOCK) != 0) continue;
      ssize_t n = 0;
      for (int reads = 0; reads < 16 && ((n = ::read(fds[i].fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR));)
        if (n > 0) {
          keep(i, n);
          ++reads;
        }
    }
  child.out.reset();
  child.err.reset();
  // Before the leader is reaped, while its id still names the group: what outlived it (and,
  // for a stop asked for before the callback was set, the group itself).
  run.timed_out = rule.timed_out();
  run.stalled = rule.stalled();
  const bool group_killed = run.timed_out || run.stalled || by_stop;
  if (group_killed) kill_tree(static_cast<std::uint32_t>(child.pid), true);
  run.code = child.wait_exit();
  if (group_killed) run.code = -1;
  return {std::move(run), by_stop};
}
}  // namespace

Captured finish(Child child, std::size_t limit) { return finish_by(std::move(child), limit, WaitRule(), false).run; }

Result<Captured> capture(const SpawnOptions& opts_in, std::stop_token stop) {
  if (!stop.stop_possible()) return finish_by(TRY(spawn(opts_in)), static_cast<std::size_t>(-1), WaitRule(), opts_in.own_group).run;
  if (stop.stop_requested()) return Captured{.stopped = true};
  SpawnOptions opts = opts_in;
  opts.own_group = true;
  Finished done = finish_by(TRY(spawn(opts)), static_cast<std::size_t>(-1), WaitRule(), true, stop);
  done.run.stopped = done.by_stop;
  return std::move(done.run);
}

Result<Captured> capture_within(SpawnOptions opts, std::chrono::milliseconds limit,
                                std::optional<std::chrono::milliseconds> quiet) {
  opts.own_group = true;
  // Silence is heard on a piped output alone.
  auto piped = [](Stream s, int fd) { return s == Stream::Pipe && fd < 0; };
  if (!piped(opts.out, opts.out_fd) && !piped(opts.err, opts.err_fd)) quiet.reset();
  return finish_by(TRY(spawn(opts)), static_cast<std::size_t>(-1), WaitRule({.limit = limit, .quiet = quiet}), true).run;
}

std::optional<std::string> command_stdout(const SpawnOptions& opts_in) {
  SpawnOptions opts = opts_in;
  opts.out = Stream::Pipe;
  opts.out_fd = -1;
  opts.err = Stream::Null;
  opts.err_fd = -1;
  opts.inherit_stdin = false;
  auto run = capture(opts);
  if (!run || !valid_utf8(run->out)) return std::nullopt;
  return std::move(run->out);
}

std::string command_line(const std::string& program, const std::vector<std::string>& args) {
  auto out = command_stdout(SpawnOptions{.program = program, .args = args});
  return out ? trim(*out) : std::string();
}

void kill_tree(std::uint32_t pgid, bool force) {
  if (pgid <= 1) return;
  ::kill(-static_cast<pid_t>(pgid), force ? SIGKILL : SIGTERM);
}

namespace {
// Plain data, set before any constructor runs (a preinit function notes it).
sigset_t g_caller_ignored;
bool g_noted = false;
}  // namespace

void note_caller_ignored_signals() {
  sigemptyset(&g_caller_ignored);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (sig != SIGKILL && sig != SIGSTOP && ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      sigaddset(&g_caller_ignored, sig);
  }
  g_noted = true;
}

bool caller_ignored(int sig) { return g_noted && sigismember(&g_caller_ignored, sig) == 1; }

namespace {
// Sends `sig` to this user's processes of the group: the whole group at once, but as root,
// whose kill reaches every user's processes, each of its processes of this user one by one.
void signal_own(std::uint32_t pgid, int sig, int leader) {
  if (::geteuid() != 0) {
    ::kill(-static_cast<pid_t>(pgid), sig);
    return;
  }
  for (int pid : tol::sys::group_members(static_cast<int>(pgid), leader)) ::kill(pid, sig);
}
}  // namespace

bool end_group(std::uint32_t pgid, int leader, const std::function<bool(int pid)>& ours,
               std::chrono::milliseconds grace) {
  if (pgid <= 1) return false;
  using Clock = std::chrono::steady_clock;
  auto running = [&] { return !tol::sys::group_members(static_cast<int>(pgid), leader).empty(); };
  auto gone_by = [&](Clock::time_point until) {
    for (;;) {
      if (!running()) return true;
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  // Whether it is the group meant is asked once: while one of its processes lives its id
  // stays its own, and a process in the middle of starting a program shows no environment.
  const auto members = tol::sys::group_members(static_cast<int>(pgid), leader);
  if (members.empty() || (ours && std::none_of(members.begin(), members.end(), ours))) return false;
  signal_own(pgid, SIGTERM, leader);
  if (gone_by(Clock::now() + grace)) return true;
  // KILL at each look: one by one, a process started since the last look is reached at the next.
  const auto until = Clock::now() + std::chrono::seconds(1);
  do {
    signal_own(pgid, SIGKILL, leader);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (running() && Clock::now() < until);
  return true;
}

bool process_running(const std::string& name) { return tol::sys::any_process_named({name}); }

bool any_process_running(std::initializer_list<std::string_view> names) { return tol::sys::any_process_named(names); }

void survive_closed_pipes() {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &action, nullptr);
}

Error replace_process(const SpawnOptions& command) {
  auto lists = exec_lists(command);
  if (!lists) return Error(fmt::format("{}: {}", command.program, sys_error(ENOENT)), ENOENT);

  // Our own standard output and error are kept aside, to report a failed exec on them.
  int saved[2] = {::fcntl(1, F_DUPFD_CLOEXEC, 3), ::fcntl(2, F_DUPFD_CLOEXEC, 3)};
  auto restore = [&](int e) {
    for (int i = 0; i < 2; ++i)
      if (saved[i] >= 0) {
        ::dup2(saved[i], i + 1);
        ::close(saved[i]);
      }
    return Error(fmt::format("{}: {}", command.program, sys_error(e)), e);
  };
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return restore(errno);
  ::dup2(null_fd, 0);
  ::close(null_fd);
  int err_fd = command.err_fd >= 0 ? command.err_fd : command.out_fd;
  if (command.out_fd >= 0 && ::dup2(command.out_fd, 1) < 0) return restore(errno);
  if (err_fd >= 0 && ::dup2(err_fd, 2) < 0) return restore(errno);
  tol::sys::cloexec_from_3();
  if (command.cwd && ::chdir(command.cwd->c_str()) != 0) return restore(errno);

  // A caught signal goes back to its default at exec by itself; an ignored one would stay
  // ignored, and the mask would stay as it is.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_IGN && !caller_ignored(sig)) ::signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);

  ::execve(lists->exe.c_str(), lists->argv.data(), lists->env);
  return restore(errno);
}

Result<void> spawn_detached(const SpawnOptions& opts) {
  (void)TRY(spawn(opts));  // dropped unwaited: reaped on a thread of its own
  return {};
}

}  // namespace tol
