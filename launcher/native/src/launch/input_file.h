// input.toml in the data root as the page and the game's start see it: read for the
// binding editor, saved whole (temporary sibling renamed over it, the game's own sections
// kept), set aside by a reset, and the two facts the game's environment takes from it.
// Everything here runs on the main thread; nothing is cached between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/commands.h"
#include "core/expected.h"
#include "core/json.h"
#include "formats/input_map.h"

namespace tol {

struct InputMapView {
  std::string path;
  bool exists = false;
  input_map::Bindings bindings;
};
void to_json(Json& j, const InputMapView& v);

// What the game's start hands over: the file's path when it reads as UTF-8 text, and
// whether it holds a [mouse] section.
struct InputEnv {
  std::optional<std::string> path;
  bool mouse = false;
};

std::filesystem::path input_toml_path();

InputEnv input_env();

InputMapView get_input_map();

// Validates, keeps the file's other sections, writes; the path of input.toml.
Result<std::string> save_input_map(const input_map::Bindings& bindings);

// Renames input.toml to input.toml.bak when it is a regular file.
Result<void> reset_input_map();

template <> Result<input_map::Bindings> decode_json<input_map::Bindings>(const Json& value);

void register_input_file_commands(CommandTable& t);

}  // namespace tol
