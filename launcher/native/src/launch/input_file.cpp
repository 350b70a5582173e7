/*
 * Reads, saves and sets aside input.toml, and decodes the page's bindings from JSON. Every read
 * goes through read_text, so a file that is missing, too large, unreadable or not UTF-8 behaves as
 * absent. A save parses whatever file is there, swaps in only the bindings, and writes the file
 * whole. Bindings decode either from an object keyed by the three binding names or from an array
 * of at most three maps in that same order.
 */
#include "launch/input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/text.h"

namespace tol {

namespace fs = std::filesystem;

void to_json(Json& j, const InputMapView& v) {
  j = Json{{"path", v.path}, {"exists", v.exists}, {"bindings", v.bindings}};
}

fs::path input_toml_path() { return data_root() / "input.toml"; }

namespace {
// Far beyond any bindings file.
constexpr std::uint64_t kInputFileLimit = 1u << 20;
// The file as UTF-8 text; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = read_limited(path, kInputFileLimit);
  if (!bytes || !valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}
}  // namespace

InputEnv input_env() {
  fs::path path = input_toml_path();
  auto text = read_text(path);
  // No readable text: the game gets no path, and mouse stays false.
  if (!text) return {};
  return {s(path), input_map::parse(*text).mouse};
}

InputMapView get_input_map() {
  fs::path path = input_toml_path();
  InputMapView view{s(path)};
  if (auto text = read_text(path)) {
    view.exists = true;
    view.bindings = input_map::parse(*text).bindings;
  }
  return view;
}

Result<std::string> save_input_map(const input_map::Bindings& bindings) {
  TRY(input_map::validate(bindings));
  fs::path path = input_toml_path();
  input_map::InputFile file;
  // Parsing the current file first keeps its other sections; with no readable file the save starts
  // from an empty InputFile.
  if (auto text = read_text(path)) file = input_map::parse(*text);
  file.bindings = bindings;
  TRY(make_dirs(path.parent_path()));
  TRY(replace_file(path, input_map::render(file)));
  return s(path);
}

Result<void> reset_input_map() {
  fs::path path = input_toml_path();
  struct stat st {};
  // A missing path or one that is not a regular file (a folder, say) leaves nothing to set aside,
  // and that counts as success.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  fs::path bak = path.parent_path() / "input.toml.bak";
  // rename replaces any earlier input.toml.bak, so only the latest reset is kept.
  if (std::rename(path.c_str(), bak.c_str()) != 0) return err(sys_error(errno));
  return {};
}

namespace {
Result<input_map::Map> read_map(const Json& v) {
  if (!v.is_object()) return err(invalid_type(v, "a map"));
  input_map::Map map;
  // Each value must decode as a list of strings; the first one that does not ends the whole map
  // with its error.
  for (auto it = v.begin(); it != v.end(); ++it) map[it.key()] = TRY(decode_json<std::vector<std::string>>(it.value()));
  return map;
}

constexpr std::string_view kBindingKeys[] = {"keyboard", "mouseButtons", "controller"};

// Indexes follow kBindingKeys: 0 is keyboard, 1 is mouse buttons, and any other index is
// controller.
input_map::Map& member(input_map::Bindings& b, std::size_t i) {
  return i == 0 ? b.keyboard : i == 1 ? b.mouse_buttons : b.controller;
}
}  // namespace

template <>
Result<input_map::Bindings> decode_json<input_map::Bindings>(const Json& value) {
  input_map::Bindings b;
  if (value.is_object()) {
    for (std::size_t i = 0; i < 3; ++i) {
      auto it = value.find(kBindingKeys[i]);
      // A missing key leaves that map empty, so {} decodes to empty bindings.
      if (it == value.end()) continue;
      auto map = read_map(*it);
      if (!map) return err("{} for key `{}` in struct Bindings", map.error(), kBindingKeys[i]);
      member(b, i) = std::move(*map);
    }
    return b;
  }
  if (value.is_array()) {
    // A shorter array fills the maps in key order: two elements set keyboard and mouse buttons and
    // leave controller empty.
    if (value.size() > 3) return err("invalid length {}, expected struct Bindings with 3 elements", value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto map = read_map(value[i]);
      if (!map) return err("{} for element {} (`{}`) of struct Bindings", map.error(), i, kBindingKeys[i]);
      member(b, i) = std::move(*map);
    }
    return b;
  }
  return err(invalid_type(value, "struct Bindings"));
}

void register_input_file_commands(CommandTable& t) {
  add_command(t, "get_input_map", RunOn::Main, [](App&, const Json&) -> Answer { return Json(get_input_map()); });
  add_command(t, "save_input_map", RunOn::Main, [](App&, const Json& args) -> Answer {
    auto bindings = TRY(arg<input_map::Bindings>(args, "save_input_map", "bindings"));
    return Json(TRY(save_input_map(bindings)));
  });
  add_command(t, "reset_input_map", RunOn::Main, [](App&, const Json&) -> Answer {
    TRY(reset_input_map());
    return Json(nullptr);
  });
}

}  // namespace tol
