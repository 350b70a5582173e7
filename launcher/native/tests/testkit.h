// Shared test helpers: temporary folders, scoped environment variables, stand-in
// programs first on PATH, files written in one call, and a fake application handle whose
// "main thread" is a queue the test drains.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/activity.h"
#include "core/app.h"
#include "core/expected.h"
#include "core/json.h"

namespace testkit {

namespace fs = std::filesystem;

// A fresh folder under /tmp, removed with everything in it at the end of the test.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  fs::path path;
  fs::path operator/(const fs::path& p) const { return path / p; }
};

// Sets (or, with nullopt, unsets) a variable for the scope; restores it afterwards.
struct ScopedEnv {
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  std::string name;
  std::optional<std::string> old;
};

// The whole process in locale `name` (setlocale LC_ALL, as GTK does with the player's) for
// the scope; the one before afterwards. A locale that cannot be entered fails the test
// (scripts/setup makes the ones the tests use), so nothing passes in C unseen.
struct ScopedLocale {
  explicit ScopedLocale(const std::string& name);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  std::string old;
};
// The comma-decimal and Turkish locales players run the launcher in, and C.UTF-8.
inline const char* const kPlayerLocales[] = {"C.UTF-8", "pt_BR.UTF-8", "de_DE.UTF-8", "tr_TR.UTF-8"};

void write_file(const fs::path& path, std::string_view bytes);  // creates parent folders
void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes);
std::string read_file(const fs::path& path);
// The names in a folder, sorted (hidden ones included).
std::vector<std::string> names_in(const fs::path& dir);

// Bytes from hexadecimal digit pairs; blanks and line breaks between pairs are ignored.
std::vector<std::uint8_t> unhex(std::string_view hex);
// The bytes of a text, its NULs included.
std::vector<std::uint8_t> bytes_of(std::string_view text);

// Writes an executable script at dir/name (creating dir).
void write_script(const fs::path& dir, const std::string& name, const std::string& body);

// Makes `dir` the current folder for the scope.
struct InFolder {
  explicit InFolder(const fs::path& dir);
  ~InFolder();
  InFolder(const InFolder&) = delete;
  fs::path old;
};

// Puts `dir` first on PATH for the scope.
struct PathFirst {
  explicit PathFirst(const fs::path& dir);
  ScopedEnv env;
};

// Polls `cond` every 5 ms until it holds or `limit` passes; whether it held.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A copy of /bin/sleep running under `name` (for the game-process checks) until the end of
// the scope. Suites that use it share the game_process resource lock in tests/CMakeLists.txt.
struct NamedProcess {
  explicit NamedProcess(const std::string& name);
  // The same as another user, `uid` (no account needed): its real and effective user are
  // that uid. Only where this process may change its user (other_user_possible).
  NamedProcess(const std::string& name, uid_t uid);
  ~NamedProcess();
  NamedProcess(const NamedProcess&) = delete;
  TempDir dir;
  int pid = -1;
};

// Whether this process can start one as another user (root, not a user namespace's).
bool other_user_possible();
// A user id that is not this process's, for NamedProcess (nobody's).
inline constexpr uid_t kOtherUser = 65534;

// The error text of a result, "" on success: EXPECT_EQ(testkit::error_of(r), "") shows why.
template <class T>
std::string error_of(const tol::Result<T>& r) { return r ? std::string() : r.error().text(); }

// Stops the launcher's threads (core/threads.h stop_threads) and waits for them, failing the
// test when one is still running a minute later. Runs at the end of every test and when a
// FakeApp goes, before the scoped variables and folders of the test are put back.
void end_launcher_threads();

// A fake application handle. Events are recorded in order; work for the "main thread"
// waits in a queue until the test calls drain() (run_main_wait blocks its caller until
// then). exit and restart are recorded. Going, it waits for the launcher's threads.
struct FakeApp {
  FakeApp();
  ~FakeApp();
  tol::App app;

  struct Event {
    std::string name;
    tol::Json payload;
  };
  std::vector<Event> events();
  std::vector<Event> events_named(const std::string& name);
  bool wait_event(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::size_t drain();  // runs queued main-thread work; how many ran
  std::optional<int> exit_code();
  int restarts();
  // The last restart fails with `why`.
  void fail_restart(const std::string& why);
  std::vector<std::optional<std::string>> icons();  // every set_icon call, in order

  struct Shared;
  std::shared_ptr<Shared> shared;
};

// A call of the real command table through dispatch, whose answer may come later (a pool
// command, one waiting its turn at the activity).
struct Sent {
  std::string name;
  std::shared_future<tol::Result<tol::Json>> answer;
  bool answered() const { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // The answer, waited for up to 30 s while the main-thread work queued meanwhile runs (a
  // staged command's last step).
  tol::Result<tol::Json> wait(FakeApp& fake) const;
};
Sent send(FakeApp& fake, const std::string& name, const tol::Json& args = tol::Json::object());

// send, then wait.
tol::Result<tol::Json> call_main(FakeApp& fake, const std::string& name, const tol::Json& args = tol::Json::object());

// Holds `work`'s slot of the activity as a started game or job does, with `pid` stored
// (none: still starting), until dropped. Fails the test when the slot is taken.
tol::Held occupy(tol::Activity& activity, tol::Work work, std::optional<std::uint32_t> pid = 4242u);

// A temporary folder whose data/ is the launcher's data root for the scope, with a fake
// application handle to call the real commands through.
struct DataRoot {
  TempDir tmp;
  fs::path data = tmp / "data";
  ScopedEnv data_env{"TOL_LAUNCHER_DATA", data.string()};
  FakeApp fake;
  tol::Result<tol::Json> call(const std::string& name, const tol::Json& args = tol::Json::object()) {
    return call_main(fake, name, args);
  }
};

}  // namespace testkit

namespace tol {
// Readable failures for results in EXPECT_EQ.
inline void PrintTo(const Error& e, std::ostream* os) { *os << '"' << e.text() << '"'; }
inline void PrintTo(const Result<Json>& r, std::ostream* os) {
  if (r) *os << "value " << r->dump();
  else *os << "error \"" << r.error() << "\"";
}

}  // namespace tol
