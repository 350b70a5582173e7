// The in-process figures of scripts/bench/speed.sh: each one runs our code and its floor
// in turns, the same number of times, and prints both medians and their ratio.
//   speed_bench status RUNS        get_status (record and answer text) against a walk of
//                                  the port's save tree with one stat per entry plus a
//                                  stat of each of the disc's two pictures (the page
//                                  fetches them by address, apart from the answer); the
//                                  data root comes from TOL_LAUNCHER_DATA
//   speed_bench status-first CALLS LEAD
//                                  the first get_status of a fresh process against the
//                                  steady state, through the bridge and the real command
//                                  table: the window's start-up hook runs, LEAD ms later the
//                                  page asks (0: at once); prints the first call's time, the
//                                  median of the last half of CALLS more calls (the steady
//                                  state) and that of their first half (ms)
//   speed_bench export DEST        one saves_export_zip of every port slot to DEST, through
//                                  the command table (timed from outside, against zip -6)
//   speed_bench gamelog FILE RUNS  read_game_log's tail of 8 MiB (record and answer text)
//                                  against reading the same bytes and escaping them as a
//                                  JSON text; its record alone against reading them
//   speed_bench gamelog-once FILE  one such answer (timed from outside, against tail -c)
//   speed_bench mods               one list_mods answer (timed from outside)
//   speed_bench call COMMAND [ARGS [RUNS]]  RUNS calls (default 1) of COMMAND (arguments
//                                  {} or the JSON ARGS) through the bridge and the real
//                                  command table: median and longest call to answer
//   speed_bench catalogue SAVEDATA the port's slot catalogue with icons and hashes (timed
//                                  from outside, against cksum)
//   speed_bench events N           N job-line events through the bridge's queue to a
//                                  stand-in page: events per second, resident memory
//                                  before, at the peak and after the burst
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.h"
#include "app/shell.h"
#include "app/status.h"
#include "core/bridge.h"
#include "core/fd.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/pools.h"
#include "core/settings.h"
#include "core/state.h"
#include "desktop/disc_art.h"
#include "launch/game_log.h"
#include "launch/mods.h"
#include "saves/catalogue.h"
#include "saves/locations.h"
#include "main_loop.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::ms_since;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs `ours` and `floor` in turns and prints the medians and their ratio.
void compare(const char* what, const char* floor_name, int runs, const std::function<void()>& ours,
             const std::function<void()>& floor) {
  std::vector<double> a, b;
  ours();
  floor();  // warm both once
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    ours();
    a.push_back(ms_since(t0));
    t0 = Clock::now();
    floor();
    b.push_back(ms_since(t0));
  }
  double ma = median(a), mb = median(b);
  std::printf("%-34s %9.2f ms   %-30s %9.2f ms   ratio %.2fx\n", what, ma, floor_name, mb, ma / mb);
}

// Every entry below `dir` with one stat each, links not followed (the floor of a status).
void stat_tree(int dirfd, std::uint64_t& newest) {
  int fd = ::dup(dirfd);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
    struct stat st {};
    if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    newest = std::max<std::uint64_t>(newest, st.st_mtim.tv_sec);
    if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub >= 0) {
        stat_tree(sub, newest);
        ::close(sub);
      }
    }
  }
  ::closedir(d);
}

void stat_file(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
}

tol::App bench_app() {
  tol::App app;
  app.state = std::make_shared<tol::AppState>();
  app.pools = std::make_shared<tol::Pools>();
  app.emit = [](const std::string&, const tol::Json&) {};
  app.run_main = [](std::function<void()>) {};
  app.run_main_wait = [](std::function<void()>) {};
  app.set_icon = [](const std::optional<std::string>&) {};
  return app;
}

int status(int runs) {
  tol::App app = bench_app();
  tol::Settings settings = tol::load_settings_file();
  fs::path savedata = tol::save_locations(settings).port_savedata;
  tol::DiscArt art = tol::disc_art(settings);
  std::size_t answer_size = 0;
  auto ours = [&] {
    auto st = tol::read_status(app, settings, false, false);
    answer_size = tol::answer_text(tol::Json(st)).size();
  };
  auto floor = [&] {
    std::uint64_t newest = 0;
    int fd = ::open(savedata.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      stat_tree(fd, newest);
      ::close(fd);
    }
    if (art.icon) stat_file(*art.icon);
    if (art.background) stat_file(*art.background);
  };
  compare("get_status", "stat tree + stat pictures", runs, ours, floor);
  std::printf("  answer: %zu bytes\n", answer_size);
  // Give the icon refresh threads the calls started time to end before the process does.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return 0;
}

using bench::Loop;

// The page's side of the bridge, with the real command table: each call goes in as the
// page's message and its answer comes back through the loop, as in the window.
struct PageSide {
  Loop loop;
  std::shared_ptr<tol::Bridge> bridge;

  PageSide() {
    tol::BridgeHooks hooks;
    hooks.post_main = [this](std::function<void()> f) { loop.post(std::move(f)); };
    hooks.deliver = [this](std::string_view, std::function<void()> done) { loop.post(std::move(done)); };
    bridge = tol::Bridge::make(tol::command_table(), hooks);
  }
  PageSide(const PageSide&) = delete;

  // Milliseconds from the call to its answer, which is read where it lies as the window
  // does; its length in `size`.
  double ask(tol::App& app, const std::string& message, std::size_t& size) {
    std::optional<std::size_t> answered;
    const auto t0 = Clock::now();
    bridge->receive(app, message, true, [&](const std::string& a) { answered = a.size(); });
    while (!answered) loop.run_one(std::chrono::milliseconds(100));
    size = *answered;
    return ms_since(t0);
  }
};

int status_first(int calls, int lead_ms) {
  tol::App app = bench_app();
  PageSide page;
  // What the window runs once its loop turns; the page asks for the status later, after
  // its script has loaded and its settings have come.
  tol::startup_hook(app);
  std::this_thread::sleep_for(std::chrono::milliseconds(lead_ms));
  const std::string message = R"({"call":"get_status","args":{}})";
  std::size_t size = 0;
  double first = page.ask(app, message, size);
  std::vector<double> later;
  for (int i = 0; i < calls; ++i) later.push_back(page.ask(app, message, size));
  const auto half = later.begin() + calls / 2;
  std::printf("%.2f %.2f %.2f\n", first, median(std::vector<double>(half, later.end())),
              median(std::vector<double>(later.begin(), half)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return 0;
}

int export_once(const char* dest) {
  tol::App app = bench_app();
  const tol::CommandTable table = tol::command_table();
  std::promise<tol::Answer> answered;
  tol::dispatch(app, table, "saves_export_zip", tol::Json{{"slots", nullptr}, {"dest", dest}},
                [&](tol::Answer a) { answered.set_value(std::move(a)); });
  tol::Answer a = answered.get_future().get();
  if (!a) std::fprintf(stderr, "%s\n", tol::answer_text(a).c_str());
  return a ? 0 : 1;
}

int gamelog(const fs::path& file, int runs) {
  std::size_t answer_size = 0;
  auto ours = [&] {
    auto log = tol::read_log_tail(file, tol::kLogLimitMax);
    answer_size = tol::answer_text(log ? tol::Answer(tol::Json(std::move(*log))) : tol::Answer(std::unexpected(log.error()))).size();
  };
  // The same bytes read, then escaped as a JSON text (the least any answer of them costs).
  auto read_bytes = [&] {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    std::size_t limit = tol::kLogLimitMax;
    off_t from = st.st_size > static_cast<off_t>(limit) ? st.st_size - static_cast<off_t>(limit) : 0;
    std::string buf(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
      ssize_t n = ::pread(fd, buf.data() + got, limit - got, from + static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    buf.resize(got);
    return buf;
  };
  auto read_only = [&] { (void)read_bytes(); };
  auto read_escaped = [&] {
    std::string bytes = read_bytes();
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 16);  // as an answer's text is
    tol::dump_string_to(text, bytes);
  };
  auto record_only = [&] { (void)tol::read_log_tail(file, tol::kLogLimitMax); };
  compare("read_game_log (record + answer)", "read and escape the 8 MiB", runs, ours, read_escaped);
  compare("read_game_log (record only)", "read the 8 MiB", runs, record_only, read_only);
  std::printf("  answer: %zu bytes\n", answer_size);
  return 0;
}

int gamelog_once(const fs::path& file) {
  auto log = tol::read_log_tail(file, tol::kLogLimitMax);
  if (!log) return 1;
  std::printf("%zu\n", tol::answer_text(tol::Json(std::move(*log))).size());
  return 0;
}

int mods_once() {
  auto text = tol::answer_text(tol::Json(tol::list_mods()));
  std::printf("%zu\n", text.size());
  return 0;
}

int catalogue(const fs::path& savedata) {
  saves::Locations loc;
  loc.port_savedata = savedata;
  loc.port_usrdir = savedata / "none";
  auto slots = saves::list_slots(loc, saves::Side::Port, "", true);
  std::printf("%zu slots\n", slots.size());
  return 0;
}

// Resident memory in MiB.
double rss_mib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

int events(std::size_t n) {
  Loop loop;
  std::atomic<std::size_t> taken{0};
  std::size_t batches = 0;
  tol::BridgeHooks hooks;
  hooks.post_main = [&](std::function<void()> f) { loop.post(std::move(f)); };
  // The stand-in page counts the events of a batch (one per top-level pair) and says it
  // took the batch on a later turn of the loop, as the web view's answer arrives.
  hooks.deliver = [&](std::string_view batch, std::function<void()> done) {
    std::size_t depth = 0, count = 0;
    bool in_string = false, escaped = false;
    for (char c : batch) {
      if (in_string) {
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') in_string = false;
        continue;
      }
      if (c == '"') in_string = true;
      else if (c == '[' && ++depth == 2) ++count;
      else if (c == ']') --depth;
    }
    taken += count;
    ++batches;
    loop.post(std::move(done));
  };
  auto bridge = tol::Bridge::make(tol::CommandTable{}, hooks);
  tol::App app = bench_app();
  bridge->receive(app, R"({"ready":true})", true, [](std::string) {});
  while (loop.run_one(std::chrono::milliseconds(0))) {
  }

  // The burst is queued whole first (a job printing faster than the page takes its
  // lines), then the page takes it all.
  double before = rss_mib();
  auto t0 = Clock::now();
  std::thread producer([&] {
    for (std::size_t i = 0; i < n; ++i)
      bridge->emit("rebuild-line", tol::Json("[412/2048] Building CXX object src/gpu/rsx_" + std::to_string(i) + ".cpp.o"));
  });
  producer.join();
  double queued_secs = std::chrono::duration<double>(Clock::now() - t0).count();
  double queued = rss_mib();
  while (taken < n) loop.run_one(std::chrono::milliseconds(100));
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  while (loop.run_one(std::chrono::milliseconds(0))) {
  }
  double after = rss_mib();
  std::printf("%zu events: queued in %.2f s, all taken by the page after %.2f s (%.2f M events/s), %zu batches\n", n,
              queued_secs, secs, static_cast<double>(n) / secs / 1e6, batches);
  std::printf("resident memory: before %.1f MiB, the burst queued %.1f MiB, after the page took it %.1f MiB "
              "(after - before: %+.1f MiB)\n",
              before, queued, after, after - before);
  return 0;
}

// One command with its arguments (a JSON object) through the bridge and the real command
// table, as the page calls it (a pool command's answer comes back through the loop), RUNS
// times: the answer's length and the median and longest milliseconds from call to answer.
int call(const std::string& name, const std::string& args, int runs) {
  PageSide page;
  tol::App app = bench_app();
  const std::string message = tol::Json{{"call", name}, {"args", tol::Json::parse(args)}}.dump();
  std::vector<double> took;
  std::size_t size = 0;
  for (int i = 0; i < std::max(runs, 1); ++i) took.push_back(page.ask(app, message, size));
  std::printf("%s: %zu bytes answered, median %.1f ms, longest %.1f ms of %zu calls\n", name.c_str(), size,
              median(took), *std::max_element(took.begin(), took.end()), took.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "status" && argc == 3) return status(std::atoi(argv[2]));
  if (what == "export" && argc == 3) return export_once(argv[2]);
  if (what == "status-first" && argc == 4) return status_first(std::atoi(argv[2]), std::atoi(argv[3]));
  if (what == "gamelog" && argc == 4) return gamelog(argv[2], std::atoi(argv[3]));
  if (what == "gamelog-once" && argc == 3) return gamelog_once(argv[2]);
  if (what == "mods" && argc == 2) return mods_once();
  if (what == "call" && argc >= 3 && argc <= 5)
    return call(argv[2], argc >= 4 ? argv[3] : "{}", argc == 5 ? std::atoi(argv[4]) : 1);
  if (what == "catalogue" && argc == 3) return catalogue(argv[2]);
  if (what == "events" && argc == 3) return events(static_cast<std::size_t>(std::atoll(argv[2])));
  std::fprintf(stderr,
               "usage: speed_bench status RUNS | status-first CALLS LEAD | gamelog FILE RUNS | mods | call COMMAND [ARGS [RUNS]] | catalogue SAVEDATA | events N\n");
  return 2;
}
