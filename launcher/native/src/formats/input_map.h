// input.toml, the controls file the game reads through PS3_INPUT_MAP: a small TOML subset
// people also edit by hand. Three sections bind the game's controls ([keyboard],
// [mouse_buttons], [controller]); every other section (such as [mouse]) belongs to the
// game and is carried through a save line for line. Pure text functions, no I/O and no
// state: parse never fails, render writes the whole file, validate checks names before
// a save.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/json.h"

namespace input_map {

// Control name -> input names, in byte order of the control name.
using Map = std::map<std::string, std::vector<std::string>>;

struct Bindings {
  Map keyboard;
  Map mouse_buttons;
  Map controller;
  bool operator==(const Bindings&) const = default;
};
void to_json(tol::Json& j, const Bindings& b);

struct InputFile {
  Bindings bindings;
  std::string other;   // every other section, headers and comments kept
  bool mouse = false;  // a [mouse] section is present
  bool operator==(const InputFile&) const = default;
};

// The game's controls in the order the file lists them.
inline constexpr std::array<std::string_view, 24> kControls = {
    "cross", "circle", "square", "triangle", "l1",    "r1",     "l2",    "r2",      "l3",      "r3",      "start",   "select",
    "up",    "down",   "left",   "right",    "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};

// The comment every written file begins with.
inline constexpr std::string_view kHeader =
    "# Tolvarinde recomp: controls, read by the game through PS3_INPUT_MAP.\n"
    "# Written by the launcher (Controls); hand edits are fine, but comments in\n"
    "# [keyboard], [mouse_buttons] and [controller] are not kept. A control left\n"
    "# out keeps its default, \"\" unbinds it. Names: launcher/README.md, \"Controls\".\n";

InputFile parse(std::string_view text);

std::string render(const InputFile& file);

void write_section(std::string& out, std::string_view name, const Map& map);

// The value of a binding line as its list of input names: quotes and brackets dropped,
// split at commas, pieces trimmed, empty pieces and "none" left out.
std::vector<std::string> split_list(std::string_view value);

// The first bad name, as `"name": not a control name` or `"name": not an input name`.
tol::Result<void> validate(const Bindings& b);

}  // namespace input_map
