// Binary VDF reader: every accepted file is written back byte for byte the same.
#include <cstdlib>
#include <cstring>

#include "formats/vdf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto list = vdf::parse({data, size});
  if (!list) return 0;
  tol::Bytes out;
  vdf::write_list(out, *list);
  if (out.size() != size || (size && std::memcmp(out.data(), data, size) != 0)) std::abort();
  vdf::next_key(*list);
  for (auto& e : list->entries) list->get_str(e.key);
  return 0;
}
