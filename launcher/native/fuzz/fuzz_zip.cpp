// ZIP reader under small limits: it never touches memory outside the archive, and every
// archive it accepts re-encodes and reads back to the same names and contents.
#include <cstdlib>

#include "formats/zipfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zipfile::Limits limits{64, 1 << 20, 4 << 20};
  auto entries = zipfile::decode({data, size}, limits, "fuzz.zip");
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (auto& e : *entries) {
    if (e.data.size() > limits.max_file_bytes) std::abort();
    total += e.data.size();
  }
  if (total > limits.max_total_bytes) std::abort();
  auto archive = zipfile::encode(*entries);
  if (!archive) std::abort();
  auto again = zipfile::decode(*archive, limits, "again.zip");
  if (!again || again->size() != entries->size()) std::abort();
  for (std::size_t i = 0; i < again->size(); ++i)
    if ((*again)[i].name != (*entries)[i].name || (*again)[i].data != (*entries)[i].data) std::abort();
  return 0;
}
