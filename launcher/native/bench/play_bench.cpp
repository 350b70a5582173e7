// Times a game start from the window's play command to the stand-in game's first log line
// ("tolvarinde: start"): the first play (which backs up the saves) and later plays with
// the saves unchanged, beside spawning the same prepared game command directly.
// Usage: play_bench PORT DISC PLAY [RUNS]   (the data root is $TOL_LAUNCHER_DATA)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/state.h"
#include "launch/play.h"
#include "launch/prepare.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool first_line_in(const fs::path& log) {
  std::ifstream in(log);
  std::string line;
  return std::getline(in, line) && line == "tolvarinde: start";
}

double ms_until_first_line(Clock::time_point start, const fs::path& log) {
  while (!first_line_in(log)) std::this_thread::sleep_for(std::chrono::microseconds(100));
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: play_bench PORT DISC PLAY [RUNS]\n");
    return 2;
  }
  const int runs = argc > 4 ? std::stoi(argv[4]) : 7;
  tol::Settings settings;
  settings.portDir = argv[1];
  settings.discPath = argv[2];
  settings.playDir = argv[3];
  settings.keepAwake = false;
  tol::App app;
  app.emit = [](const std::string&, const tol::Json&) {};
  app.run_main = [](std::function<void()>) {};
  app.state = std::make_shared<tol::AppState>();
  const fs::path log = fs::path(argv[3]) / "last.log";
  auto wait_game_end = [&] {
    while (app.state->activity.busy(tol::Slot::Game)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  auto play_once = [&](std::optional<std::string>& backup) {
    auto start = Clock::now();
    auto r = tol::play(app, settings, false);
    if (!r) {
      std::fprintf(stderr, "play: %s\n", r.error().text().c_str());
      std::exit(1);
    }
    double ms = ms_until_first_line(start, log);
    backup = r->backup;
    wait_game_end();
    return ms;
  };

  std::optional<std::string> backup;
  double first = play_once(backup);
  if (!backup) std::fprintf(stderr, "warning: the first play made no backup\n");
  std::vector<double> again;
  for (int i = 0; i < runs; ++i) {
    again.push_back(play_once(backup));
    if (backup) std::fprintf(stderr, "warning: a later play made a backup\n");
  }

  // The same command the launch prepared, spawned directly.
  auto prepared = tol::prepare_launch(settings, false, false);
  if (!prepared) {
    std::fprintf(stderr, "prepare: %s\n", prepared.error().text().c_str());
    return 1;
  }
  std::vector<double> direct;
  for (int i = 0; i < runs; ++i) {
    auto file = tol::create_game_log(tol::at(log));
    tol::SpawnOptions command = prepared->command;
    command.out_fd = file->out.get();
    command.err_fd = file->err.get();
    command.own_group = true;
    auto start = Clock::now();
    auto child = tol::spawn(command);
    if (!child) return 1;
    direct.push_back(ms_until_first_line(start, log));
    child->wait_exit();
  }
  std::printf("direct spawn of the game:        %8.2f ms (median of %d)\n", median(direct), runs);
  std::printf("first play (automatic backup):   %8.2f ms\n", first);
  std::printf("later play (saves unchanged):    %8.2f ms (median of %d)\n", median(again), runs);
  std::printf("later play over direct spawn:    %8.2f ms\n", median(again) - median(direct));
  return 0;
}
