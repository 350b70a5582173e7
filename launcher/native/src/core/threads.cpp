#include "core/threads.h"

#include <cstdio>
#include <exception>
#include <thread>

#include <fmt/format.h>

namespace tol {

void start_thread(std::string name, std::function<void()> body) {
  std::thread([name = std::move(name), body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      std::fputs(fmt::format("[launcher] {}: {}\n", name, e.what()).c_str(), stderr);
    } catch (...) {
      std::fputs(fmt::format("[launcher] {}: unknown fault\n", name).c_str(), stderr);
    }
  }).detach();
}

}  // namespace tol
