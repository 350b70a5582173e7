/*
 * Provides the test helpers: temporary folders, scoped environment, locale and working folder,
 * file and script writers, polling, and processes started under a chosen name or user. FakeApp
 * stands in for the app's callbacks. It records events, exits, restarts and icons in one
 * mutex-guarded Shared, and queues main-thread work that the test thread runs through drain().
 * send, Sent::wait and call_main dispatch a command through the command table and keep draining
 * that queue until the answer comes. A gtest listener and a global environment stop the launcher's
 * threads after each test, and they keep per-user locks in a temporary folder.
 */
#include <algorithm>
#include "testkit.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

#include <signal.h>

#include "app/command_table.h"
#include "core/commands.h"
#include "core/paths_testing.h"
#include "core/pools.h"
#include "core/process.h"
#include "core/text.h"
#include "core/threads.h"

namespace testkit {

// stop_threads waits up to 60 seconds and returns the names of the threads still running. These
// are reported as one joined test failure, not thrown.
void end_launcher_threads() {
  auto left = tol::stop_threads(std::chrono::seconds(60));
  if (left.empty()) return;
  std::string names;
  for (const auto& name : left) names += (names.empty() ? "" : ", ") + name;
  ADD_FAILURE() << "the launcher's threads still running: " << names;
}

namespace {

// At the end of every test (the fixture gone): nothing it started runs into the next one.
struct ThreadsEndWithTheTest : testing::EmptyTestEventListener {
  // Runs after each test's fixture is gone, so a thread a test left running fails that test, not
  // the next one.
  void OnTestEnd(const testing::TestInfo&) override { end_launcher_threads(); }
};

// Registered during static initialization, before any test runs. gtest's listener list takes
// ownership of the new listener.
const bool threads_end_with_each_test = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ThreadsEndWithTheTest);
  return true;
}();

}  // namespace

// A copy of /bin/sleep under the wanted name lets lookups by process name find it. It sleeps 30
// seconds in its own process group.
NamedProcess::NamedProcess(const std::string& name) {
  fs::copy_file("/bin/sleep", dir / name);
  auto child = tol::spawn({.program = (dir / name).string(), .args = {"30"}, .own_group = true});
  if (!child) throw std::runtime_error(child.error().text());
  // release() hands the pid to this object, and the destructor kills and reaps it.
  pid = child->release();  // waited for by the destructor
  if (!eventually([&] { return tol::process_running(name); })) throw std::runtime_error(name + " did not start");
}

namespace {

// The kernel's short name of a process, "" once it has gone.
std::string short_name(int pid) {
  // A missing /proc entry reads as an empty string, which marks a process that has gone.
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / "comm");
  std::string comm;
  std::getline(in, comm);
  return comm;
}

// In a child of a fork: takes `uid` as every user and group id, or ends with 126.
void become_user(uid_t uid) {
  // The group id is taken equal to uid. Supplementary groups and the gid go first, because once
  // the uid is changed the process may no longer change its groups.
  const gid_t gid = static_cast<gid_t>(uid);
  if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(126);
}

}  // namespace

// A forked child tries to switch users and exits 0 only on success, 126 otherwise. A failed fork
// (-1) or a failed wait gives false.
bool other_user_possible() {
  const pid_t child = ::fork();
  if (child == 0) {
    become_user(kOtherUser);
    ::_exit(0);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

NamedProcess::NamedProcess(const std::string& name, uid_t uid) {
  fs::copy_file("/bin/sleep", dir / name);
  // Others get read and search rights on the folder so the other user can run the copied program.
  fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  const std::string program = (dir / name).string();
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::setpgid(0, 0);
    become_user(uid);
    ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The check below compares only the first 15 characters of name, matching how the kernel
  // shortens comm.
  pid = child;
  // Started once the kernel names it so: the user was taken before the program.
  if (!eventually([&] { return short_name(child) == name.substr(0, 15); }))
    throw std::runtime_error(name + " did not start as user " + std::to_string(uid));
}

// SIGKILL ends the sleep at once, and wait_exit reaps it so no zombie stays behind.
NamedProcess::~NamedProcess() {
  ::kill(pid, SIGKILL);
  tol::wait_exit(pid);
}

namespace {
// Every test program's per-user locks (steam.lock, disc.lock, start.lock) in a folder of
// its own, never the machine's: a launcher running beside the tests is not met.
class OwnUserLocks : public ::testing::Environment {
 public:
  // Each test program gets its own lock folder for its whole run. TearDown resets the lock folder
  // before removing it.
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    tol::set_user_lock_dir(dir_->path / "user-locks");
  }
  void TearDown() override {
    tol::set_user_lock_dir(std::nullopt);
    dir_.reset();
  }

 private:
  std::unique_ptr<TempDir> dir_;
};
// gtest takes ownership of the environment and calls SetUp before the first test.
[[maybe_unused]] ::testing::Environment* const own_user_locks = ::testing::AddGlobalTestEnvironment(new OwnUserLocks);
}  // namespace

// mkdtemp fills in the XXXXXX. canonical makes the stored path free of symlinks, for example when
// the temp folder is reached through a link.
TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "tol-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything removable again (a test may have taken write bits away).
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Only real folders get owner rwx added; symlinks are not followed. Every error goes to ec, so
    // the destructor never throws.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path, ec);
}

// An unset variable is remembered as nullopt and restored by unsetting it. A nullopt value unsets
// the variable for this object's life.
ScopedEnv::ScopedEnv(std::string n, std::optional<std::string> value) : name(std::move(n)) {
  if (const char* v = std::getenv(name.c_str())) old = v;
  if (value) setenv(name.c_str(), value->c_str(), 1);
  else unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old) setenv(name.c_str(), old->c_str(), 1);
  else unsetenv(name.c_str());
}

// Failing to enter the locale only records a failure; the test goes on in the old locale.
ScopedLocale::ScopedLocale(const std::string& name) {
  if (const char* now = std::setlocale(LC_ALL, nullptr)) old = now;
  const char* took = std::setlocale(LC_ALL, name.c_str());
  if (!took) ADD_FAILURE() << "cannot enter the locale " << name << " (scripts/setup makes it with localedef)";
}

// Falls back to "C" when no locale was read at construction.
ScopedLocale::~ScopedLocale() { std::setlocale(LC_ALL, old.empty() ? "C" : old.c_str()); }

InFolder::InFolder(const fs::path& dir) : old(fs::current_path()) { fs::current_path(dir); }

// Errors are ignored so the destructor cannot throw.
InFolder::~InFolder() {
  std::error_code ec;
  fs::current_path(old, ec);
}

// Creates the parent folders and truncates an existing file. The stream is checked after the
// write, so a failed open or write throws.
void write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Spaces and newlines are skipped only between digit pairs. For example, "0a FF" gives {10, 255},
// but "a b" throws because ' ' is not a hex digit.
std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument(std::string("not a hex digit: ") + c);
  };
  for (std::size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ' || hex[i] == '\n') { ++i; continue; }
    if (i + 1 >= hex.size()) throw std::invalid_argument("odd number of hex digits");
    out.push_back(static_cast<std::uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    i += 2;
  }
  return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Sorted, because directory iteration order is unspecified.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void write_script(const fs::path& dir, const std::string& name, const std::string& body) {
  write_file(dir / name, body);
  fs::permissions(dir / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
}

// With PATH unset, the new PATH is just dir.
static std::string path_with_first(const fs::path& dir) {
  const char* old = std::getenv("PATH");
  return dir.string() + (old ? ":" + std::string(old) : "");
}

PathFirst::PathFirst(const fs::path& dir) : env("PATH", path_with_first(dir)) {}

// Polls every 5 ms until limit passes, then makes one last check, so a condition that turns true
// just at the end still counts.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

// Every field is read and written under mutex. The callbacks hold the Shared by shared_ptr, so
// copies of app still work after FakeApp is gone.
struct FakeApp::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Event> events;
  std::deque<std::function<void()>> main_queue;
  std::optional<int> exit_code;
  int restarts = 0;
  std::function<void(std::string)> restart_failed;
  std::vector<std::optional<std::string>> icons;
};

FakeApp::FakeApp() : shared(std::make_shared<Shared>()) {
  auto sh = shared;
  app.state = std::make_shared<tol::AppState>();
  app.pools = std::make_shared<tol::Pools>();
  app.emit = [sh](const std::string& name, const tol::Json& payload) {
    std::lock_guard l(sh->mutex);
    sh->events.push_back({name, payload});
    sh->cv.notify_all();
  };
  // Every line arrives, as a text: this page is never behind.
  app.emit_lines = [sh](const std::string& name, std::span<const tol::PageLine> lines) {
    std::lock_guard l(sh->mutex);
    for (const auto& line : lines) sh->events.push_back({name, tol::Json(tol::s(line.text))});
    sh->cv.notify_all();
  };
  // Work is only queued here; it runs when a test thread calls drain().
  app.run_main = [sh](std::function<void()> f) {
    std::lock_guard l(sh->mutex);
    sh->main_queue.push_back(std::move(f));
    sh->cv.notify_all();
  };
  // Blocks the caller until another thread's drain() runs f. It must not be called from the thread
  // that drains, or it waits forever. done is shared so the queued lambda never points at a
  // finished frame.
  app.run_main_wait = [sh](std::function<void()> f) {
    auto done = std::make_shared<bool>(false);
    std::unique_lock l(sh->mutex);
    sh->main_queue.push_back([f = std::move(f), done, sh] {
      f();
      std::lock_guard l2(sh->mutex);
      *done = true;
      sh->cv.notify_all();
    });
    sh->cv.notify_all();
    sh->cv.wait(l, [&] { return *done; });
  };
  app.exit = [sh](int code) {
    std::lock_guard l(sh->mutex);
    sh->exit_code = code;
  };
  app.restart = [sh](std::function<void(std::string)> failed) {
    std::lock_guard l(sh->mutex);
    ++sh->restarts;
    sh->restart_failed = std::move(failed);
  };
  app.set_icon = [sh](const std::optional<std::string>& png) {
    std::lock_guard l(sh->mutex);
    sh->icons.push_back(png);
  };
}

FakeApp::~FakeApp() {
  // Let pool tasks that wait for the main thread finish before the pools are joined.
  drain();
  app.pools.reset();
  // The second drain runs main-thread work the pools queued while they were shutting down.
  drain();
  end_launcher_threads();
}

std::vector<FakeApp::Event> FakeApp::events() {
  std::lock_guard l(shared->mutex);
  return shared->events;
}

std::vector<FakeApp::Event> FakeApp::events_named(const std::string& name) {
  std::vector<Event> out;
  for (auto& e : events())
    if (e.name == name) out.push_back(e);
  return out;
}

// Polls the recorded events for the name with eventually().
bool FakeApp::wait_event(const std::string& name, std::chrono::milliseconds limit) {
  return eventually([&] { return !events_named(name).empty(); }, limit);
}

// Each item runs outside the lock, so it may queue more work or take the mutex. The loop keeps
// going until the queue is empty and returns how many items ran.
std::size_t FakeApp::drain() {
  std::size_t n = 0;
  for (;;) {
    std::function<void()> f;
    {
      std::lock_guard l(shared->mutex);
      if (shared->main_queue.empty()) return n;
      f = std::move(shared->main_queue.front());
      shared->main_queue.pop_front();
    }
    f();
    ++n;
  }
}

std::optional<int> FakeApp::exit_code() {
  std::lock_guard l(shared->mutex);
  return shared->exit_code;
}

// The callback is copied under the lock and called outside it, so it may use FakeApp without
// deadlocking. Nothing happens if no restart was asked.
void FakeApp::fail_restart(const std::string& why) {
  std::function<void(std::string)> failed;
  {
    std::lock_guard l(shared->mutex);
    failed = shared->restart_failed;
  }
  if (failed) failed(why);
}

int FakeApp::restarts() {
  std::lock_guard l(shared->mutex);
  return shared->restarts;
}

std::vector<std::optional<std::string>> FakeApp::icons() {
  std::lock_guard l(shared->mutex);
  return shared->icons;
}

// On a taken slot, this records a failure and returns an empty Held instead of throwing. A given
// pid marks the work as running.
tol::Held occupy(tol::Activity& activity, tol::Work work, std::optional<std::uint32_t> pid) {
  auto held = activity.take(work, {{tol::slot_of(work), "the slot is taken"}});
  if (!held) {
    ADD_FAILURE() << held.error();
    return {};
  }
  if (pid) held->running(*pid);
  return std::move(*held);
}

Sent send(FakeApp& fake, const std::string& name, const tol::Json& args) {
  // The promise sits in a shared_ptr because the answer callback may be copied and run after send
  // returns.
  auto answer = std::make_shared<std::promise<tol::Result<tol::Json>>>();
  Sent sent{name, answer->get_future().share()};
  tol::dispatch(fake.app, tol::command_table(), name, args, [answer](tol::Result<tol::Json> a) { answer->set_value(std::move(a)); });
  return sent;
}

// Polls every 5 ms and drains the main queue in between. After 30 seconds it returns an error
// naming the command instead of hanging.
tol::Result<tol::Json> Sent::wait(FakeApp& fake) const {
  // A staged command answers from the main thread: the test's thread, drained meanwhile.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    fake.drain();
    if (std::chrono::steady_clock::now() > limit) return tol::err("{} gave no answer", name);
  }
  return answer.get();
}

tol::Result<tol::Json> call_main(FakeApp& fake, const std::string& name, const tol::Json& args) {
  return send(fake, name, args).wait(fake);
}

}  // namespace testkit
