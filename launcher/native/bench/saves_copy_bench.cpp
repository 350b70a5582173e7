// Copies every slot of a port savedata folder to an RPCS3 user through the slot writer,
// metadata conversion and swap-in included, as the saves' copy command does, and prints
// the seconds it took. Each slot is flushed to the disk before it is swapped in.
// Usage: saves_copy_bench SAVEDATA RPCS3_HDD0
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "saves/transfer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: saves_copy_bench SAVEDATA RPCS3_HDD0\n");
    return 2;
  }
  saves::Locations loc;
  loc.port_savedata = argv[1];
  loc.rpcs3_hdd0 = argv[2];

  std::vector<saves::SlotName> slots;
  if (auto entries = tol::list_dir(loc.port_savedata))
    for (const auto& e : *entries)
      if (auto name = saves::SlotName::parse(e.name); name && e.kind == tol::EntryKind::Dir && !name->checkpoint())
        slots.push_back(*name);

  auto start = std::chrono::steady_clock::now();
  for (const auto& slot : slots) {
    auto r = saves::write_slot(loc, saves::Side::Rpcs3, "00000001", slot, loc.port_savedata / slot.str(), saves::Side::Port);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      return 1;
    }
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%zu slots in %.3f s\n", slots.size(), took.count());
  return 0;
}
