// The saves overview of the current settings' save folders (TOL_LAUNCHER_DATA and HOME),
// as the saves_overview command builds it: both sides listed with their hashes and icons,
// and the backups. Prints the median milliseconds of RUNS overviews, of their JSON text,
// and the size of the answer the page gets (the first slice of each side; the rest comes
// in slices of saves_slots).
// Usage: saves_overview_bench RUNS
//        saves_overview_bench backups N   (first makes N backups of one port slot each)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/settings.h"
#include "saves/backups.h"
#include "saves/catalogue.h"
#include "saves/save_commands.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: saves_overview_bench RUNS | backups N\n");
    return 2;
  }
  saves::Locations loc = tol::save_locations(tol::load_settings_file());
  auto nobody = [](const std::string&) { return false; };
  if (std::string(argv[1]) == "backups" && argc > 2) {
    auto port = saves::list_slots(loc, saves::Side::Port, "", false);
    const int n = std::atoi(argv[2]);
    for (int i = 0; i < n && !port.empty(); ++i) {
      std::vector<std::string> one{port[static_cast<std::size_t>(i) % port.size()].name};
      auto b = saves::create_backup(loc, saves::Side::Port, "", one, "manual", 1714558500 + static_cast<std::uint64_t>(i) * 60);
      if (!b) {
        std::fprintf(stderr, "%s\n", b.error().text().c_str());
        return 1;
      }
    }
    return 0;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  std::vector<double> listing, json;
  std::size_t bytes = 0;
  saves::SavesOverview last;
  using Ms = std::chrono::duration<double, std::milli>;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    last = saves::saves_overview(loc, std::nullopt, false, nobody);
    auto listed = std::chrono::steady_clock::now();
    bytes = tol::dump(tol::Json(last)).size();
    listing.push_back(Ms(listed - start).count());
    json.push_back(Ms(std::chrono::steady_clock::now() - listed).count());
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("%zu port slots, %zu RPCS3 slots, %zu backups: overview %.1f ms, its JSON %.1f ms (%zu bytes)\n",
              last.slots->port.size(), last.slots->rpcs3.size(), last.backups.size(), median(listing), median(json), bytes);
  return 0;
}
