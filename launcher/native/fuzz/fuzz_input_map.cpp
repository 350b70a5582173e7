// libFuzzer target for the input.toml reader. Any bytes must parse without a fault; the
// rendered file must read back with the same mouse flag, and, when every name in it
// passes validation (the only names the launcher writes), read back as the same file and
// render to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/input_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  input_map::InputFile file = input_map::parse(text);
  std::string once = input_map::render(file);
  input_map::InputFile again = input_map::parse(once);
  if (again.mouse != file.mouse) __builtin_trap();
  if (input_map::validate(file.bindings)) {
    if (!(again == file)) __builtin_trap();
    if (input_map::render(again) != once) __builtin_trap();
  }
  (void)input_map::split_list(text);
  return 0;
}
