// A benchmark's own main loop: the bridge's posted work and the page's "taken" answers run
// here in order, as on the window's main thread; and the core wired to it as the window
// wires it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "core/app.h"
#include "core/bridge.h"
#include "core/pools.h"
#include "core/state.h"

namespace bench {

struct Loop {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> work;

  void post(std::function<void()> f) {
    {
      std::lock_guard g(m);
      work.push_back(std::move(f));
    }
    cv.notify_one();
  }

  // Runs the next piece of work, waiting at most `wait` for it; false when none came.
  bool run_one(std::chrono::milliseconds wait) {
    std::function<void()> f;
    {
      std::unique_lock l(m);
      if (!cv.wait_for(l, wait, [&] { return !work.empty(); })) return false;
      f = std::move(work.front());
      work.pop_front();
    }
    f();
    return true;
  }
};

// The bridge over the launcher's command table and the App its commands get, on `loop`,
// the page ready: each batch of events goes to `take`, and the page takes it at once, on a
// later turn of the loop, as the web view's answer arrives.
struct Wired {
  std::shared_ptr<tol::Bridge> bridge;
  tol::App app;
};

inline Wired wire(Loop& loop, std::function<void(std::string_view batch)> take) {
  tol::BridgeHooks hooks;
  hooks.post_main = [&loop](std::function<void()> f) { loop.post(std::move(f)); };
  hooks.deliver = [&loop, take = std::move(take)](std::string_view batch, std::function<void()> done) {
    take(batch);
    loop.post(std::move(done));
  };
  Wired w{tol::Bridge::make(tol::command_table(), hooks), {}};
  w.app.emit = [bridge = w.bridge](const std::string& name, const tol::Json& payload) { bridge->emit(name, payload); };
  w.app.emit_lines = [bridge = w.bridge](const std::string& name, std::span<const tol::PageLine> lines) {
    bridge->emit_lines(name, lines);
  };
  w.app.run_main = [&loop](std::function<void()> f) { loop.post(std::move(f)); };
  w.app.state = std::make_shared<tol::AppState>();
  w.app.pools = std::make_shared<tol::Pools>();
  w.bridge->receive(w.app, R"({"ready":true})", true, [](std::string) {});
  return w;
}

}  // namespace bench
