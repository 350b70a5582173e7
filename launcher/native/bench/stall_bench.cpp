// Measures the longest stall of the window's main thread during a first Play: a main loop
// (one thread running a queue, as the window's event loop does) carries the bridge; the
// page's "play" goes through the real command table, and meanwhile a cheap command
// (COMMAND, "get_settings" unless given) is sent again and again from another thread,
// each waiting for its answer. The longest of those round trips is the stall. The settings go to launcher.json
// (the data root is $TOL_LAUNCHER_DATA); remove its save-backups first for a first Play.
// Prints "stall MS play MS cheap N": the longest round trip, the Play's own round trip and
// how many cheap calls were answered meanwhile.
// Usage: stall_bench PORT DISC PLAY [COMMAND]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/command_table.h"
#include "core/app.h"
#include "core/bridge.h"
#include "core/pools.h"
#include "core/settings.h"
#include "core/settings_testing.h"
#include "core/state.h"
#include "timing.h"

using bench::Clock;
using bench::ms_since;

namespace {

// The main thread: runs what is posted to it, in order, until stopped.
class MainLoop {
 public:
  MainLoop() : thread_([this] { run(); }) {}
  ~MainLoop() {
    post({});
    thread_.join();
  }
  void post(std::function<void()> f) {
    std::lock_guard l(mutex_);
    queue_.push_back(std::move(f));
    cv_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> f;
      {
        std::unique_lock l(mutex_);
        cv_.wait(l, [&] { return !queue_.empty(); });
        f = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!f) return;
      f();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: stall_bench PORT DISC PLAY [COMMAND]\n");
    return 2;
  }
  const std::string cheap_call = fmt::format(R"({{"call":"{}","args":{{}}}})", argc > 4 ? argv[4] : "get_settings");
  tol::Settings settings;
  settings.portDir = argv[1];
  settings.discPath = argv[2];
  settings.playDir = argv[3];
  settings.keepAwake = false;
  if (!tol::write_settings(settings)) return 1;

  auto loop = std::make_unique<MainLoop>();
  tol::App app;
  app.state = std::make_shared<tol::AppState>();
  app.pools = std::make_shared<tol::Pools>();
  app.run_main = [&loop](std::function<void()> f) { loop->post(std::move(f)); };
  std::shared_ptr<tol::Bridge> bridge;
  {
    std::promise<void> made;
    loop->post([&] {
      tol::BridgeHooks hooks;
      hooks.post_main = app.run_main;
      hooks.deliver = [](std::string_view, std::function<void()> done) { done(); };
      bridge = tol::Bridge::make(tol::command_table(), std::move(hooks));
      made.set_value();
    });
    made.get_future().wait();
  }
  std::atomic<bool> ended = false;
  app.emit = [bridge, &ended](const std::string& name, const tol::Json& payload) {
    bridge->emit(name, payload);
    if (name == "game-exit") ended = true;
  };
  // One call as the page makes it: posted to the main thread, answered there.
  auto call = [&](std::string text, std::function<void(std::string)> answered) {
    loop->post([&app, bridge, text = std::move(text), answered = std::move(answered)] {
      bridge->receive(app, text, true, answered);
    });
  };
  call(R"({"ready":true})", [](std::string) {});

  std::promise<std::string> play_answer;
  auto played = play_answer.get_future();
  const auto play_sent = Clock::now();
  double play_ms = 0;
  call(R"({"call":"play","args":{}})", [&](std::string a) {
    play_ms = ms_since(play_sent);
    play_answer.set_value(std::move(a));
  });
  double stall = 0;
  int cheap = 0;
  while (played.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::promise<void> answered;
    auto got = answered.get_future();
    const auto sent = Clock::now();
    call(cheap_call, [&answered](std::string) { answered.set_value(); });
    got.wait();
    stall = std::max(stall, ms_since(sent));
    ++cheap;
  }
  std::string answer = played.get();
  if (answer.find("\"ok\"") == std::string::npos) {
    std::fprintf(stderr, "play: %s\n", answer.c_str());
    return 1;
  }
  while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::printf("stall %.1f play %.1f cheap %d\n", stall, play_ms, cheap);
  std::fflush(stdout);
  // The loop goes first (it holds calls referring to the bridge), then the pools.
  loop.reset();
  return 0;
}
