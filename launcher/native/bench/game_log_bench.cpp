// Times the core's read of a game log's tail (read_log_tail, what read_game_log does) and
// the whole command's answer made into the JSON text the page receives, for one log file
// and one tail size; the page benchmark compares its own time to these.
// Usage: game_log_bench LOG [BYTES] [RUNS]   (prints "read_ms json_ms bytes_read", medians)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/json.h"
#include "launch/game_log.h"
#include "timing.h"

using bench::Clock;
using bench::ms_since;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: game_log_bench LOG [BYTES] [RUNS]\n");
    return 2;
  }
  const std::uint64_t limit = tol::log_limit(argc > 2 ? std::optional<std::uint64_t>(std::stoull(argv[2])) : std::nullopt);
  const int runs = argc > 3 ? std::stoi(argv[3]) : 15;
  std::vector<double> read, json;
  std::size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    auto log = tol::read_log_tail(argv[1], limit);
    read.push_back(ms_since(t));
    if (!log) {
      std::fprintf(stderr, "%s\n", log.error().text().c_str());
      return 1;
    }
    bytes = log->text.size();
    t = Clock::now();
    std::string text = tol::answer_text(tol::Json(std::move(*log)));  // as the command answers
    json.push_back(ms_since(t));
  }
  std::printf("%.2f %.2f %zu\n", median(read), median(json), bytes);
  return 0;
}
