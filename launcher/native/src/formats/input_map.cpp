/*
 * Reads and writes the controls file line by line. parse tracks the current section header: lines
 * in the three binding sections become entries of the matching Map through map_of and split_list,
 * and every other section is copied raw into `other`. render writes kHeader, then each non-empty
 * binding section (canonical controls in kControls order, then the rest), then `other`. validate
 * checks every control and input name with plain_name before a save.
 */
#include "formats/input_map.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"

namespace input_map {

void to_json(tol::Json& j, const Bindings& b) {
  j = tol::Json{{"keyboard", b.keyboard}, {"mouseButtons", b.mouse_buttons}, {"controller", b.controller}};
}

namespace {

// None holds lines before any header, which are dropped; Other is any section copied through as
// raw text.
enum class Section { None, Keyboard, MouseButtons, Controller, Other };

// Copies `t` leaving out every character found in `drop`; for example, without("\"a'\"", "\"'")
// gives "a".
std::string without(std::string_view t, std::string_view drop) {
  std::string out;
  for (char c : t)
    if (drop.find(c) == std::string_view::npos) out += c;
  return out;
}

// The line before its comment: the first '#' or ';' outside quotes. A quote opened by '"'
// or '\'' is closed by the same character; an unclosed one runs to the end of the line.
std::string_view before_comment(std::string_view line) {
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#' || c == ';') {
      return line.substr(0, i);
    }
  }
  return line;
}

// Takes a name that parse has already lower-cased and trimmed, so "[ Keys ]" maps to Keyboard; any
// name not listed here is Other.
Section section_of(const std::string& name) {
  if (name == "keyboard" || name == "keys") return Section::Keyboard;
  if (name == "mouse_buttons" || name == "mouse.buttons") return Section::MouseButtons;
  if (name == "controller" || name == "gamepad" || name == "pad") return Section::Controller;
  return Section::Other;
}

// Null for None and Other; parse reaches its call only in a binding section, because lines in
// those two sections continue earlier.
Map* map_of(Bindings& b, Section s) {
  switch (s) {
    case Section::Keyboard: return &b.keyboard;
    case Section::MouseButtons: return &b.mouse_buttons;
    case Section::Controller: return &b.controller;
    default: return nullptr;
  }
}

// Characters, not bytes: every byte that does not continue a UTF-8 sequence.
std::size_t char_count(std::string_view t) {
  // For "é" (bytes C3 A9), A9 & C0 is 0x80, so it counts as one character.
  return static_cast<std::size_t>(std::count_if(t.begin(), t.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

bool is_canonical(std::string_view name) {
  return std::find(kControls.begin(), kControls.end(), name) != kControls.end();
}

// A name written as it stands: one that reads back as the same key, with no sign that
// would make its line a section, a comment or another key, and no blank or control byte.
// Any other is quoted, as a literal string (parse drops quotes from a key, so none is
// inside).
bool bare_key(std::string_view name) {
  return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '\x7f' || std::string_view("[]#;=\"'").find(c) != std::string_view::npos;
  });
}

// Pads the name to eight columns so the "=" signs line up, with quotes counted: "l1" is followed
// by 6 spaces and then ` = "a, b"`. All inputs go inside one pair of double quotes, which
// split_list reads back.
void write_binding(std::string& out, const std::string& name, const std::vector<std::string>& inputs) {
  const bool bare = bare_key(name);
  if (!bare) out += '\'';
  out += name;
  if (!bare) out += '\'';
  for (std::size_t n = char_count(name) + (bare ? 0 : 2); n < 8; ++n) out += ' ';
  out += " = \"";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i) out += ", ";
    out += inputs[i];
  }
  out += "\"\n";
}

// Between 1 and 32 bytes, each one an ASCII letter, digit or underscore.
bool plain_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

// Example: ` ["a", 'b' , none]` loses its quotes and brackets, then splits into "a", "b" and
// "none", and the last is dropped, giving {"a","b"}. A comma inside quotes still splits, because
// the quotes are gone before the split.
std::vector<std::string> split_list(std::string_view value) {
  std::string bare = without(value, "\"'[]");
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t comma = bare.find(',', pos);
    std::string piece = tol::trim(std::string_view(bare).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (!piece.empty() && tol::ascii_lower(piece) != "none") out.push_back(std::move(piece));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

InputFile parse(std::string_view text) {
  InputFile file;
  // Editors may begin the file with a byte-order mark: the first section's header is behind it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Section section = Section::None;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    // Comments are cut before the header test, so "# [x]" is not a header; an Other header is
    // still stored from the raw line, with its comment kept.
    std::string content = tol::trim(before_comment(line));
    if (!content.empty() && content[0] == '[') {
      std::string_view inner = std::string_view(content).substr(1);
      // Text after the first ']' is ignored; with no ']', the rest of the line is the name.
      inner = inner.substr(0, inner.find(']'));
      std::string name = tol::ascii_lower(tol::trim(inner));
      section = section_of(name);
      // Each copied header is preceded by a blank line unless `other` already ends with one, which
      // keeps copied sections apart.
      if (section == Section::Other) {
        if (name == "mouse") file.mouse = true;
        if (!file.other.empty() && !file.other.ends_with("\n\n")) file.other += '\n';
        file.other += tol::trim_end(line);
        file.other += '\n';
      }
      continue;
    }
    // Lines before the first header, comments included, are lost; render writes kHeader in their
    // place.
    if (section == Section::None) continue;
    if (section == Section::Other) {
      file.other += tol::trim_end(line);
      file.other += '\n';
      continue;
    }
    std::size_t eq = content.find('=');
    // In binding sections, lines with no '=' (comments and blanks) are dropped.
    if (eq == std::string::npos) continue;
    // A key repeated in one section keeps the value from its last line, because each later line
    // assigns over the earlier one.
    std::string key = tol::ascii_lower(tol::trim(without(std::string_view(content).substr(0, eq), "\"'")));
    if (key.empty()) continue;
    (*map_of(file.bindings, section))[std::move(key)] = split_list(std::string_view(content).substr(eq + 1));
  }
  while (file.other.size() > 1 && file.other.ends_with("\n\n")) file.other.pop_back();
  return file;
}

// An empty map writes no header at all, so the section disappears from the file.
void write_section(std::string& out, std::string_view name, const Map& map) {
  if (map.empty()) return;
  out += fmt::format("\n[{}]\n", name);
  for (auto control : kControls)
    if (auto it = map.find(std::string(control)); it != map.end()) write_binding(out, it->first, it->second);
  for (auto& [control, inputs] : map)
    if (!is_canonical(control)) write_binding(out, control, inputs);
}

// When `other` is only whitespace it is left out; otherwise it follows a blank line, with trailing
// blanks trimmed to one newline.
std::string render(const InputFile& file) {
  std::string out(kHeader);
  write_section(out, "keyboard", file.bindings.keyboard);
  write_section(out, "mouse_buttons", file.bindings.mouse_buttons);
  write_section(out, "controller", file.bindings.controller);
  if (!tol::trim(file.other).empty()) {
    out += '\n';
    out += tol::trim_end(file.other);
    out += '\n';
  }
  return out;
}

// Maps are checked in keyboard, mouse_buttons, controller order, and the first bad name stops the
// check; an empty input list passes.
tol::Result<void> validate(const Bindings& b) {
  for (const Map* map : {&b.keyboard, &b.mouse_buttons, &b.controller}) {
    for (auto& [control, inputs] : *map) {
      if (!plain_name(control)) return tol::err("{}: not a control name", tol::quoted_name(control));
      for (auto& input : inputs)
        if (!plain_name(input)) return tol::err("{}: not an input name", tol::quoted_name(input));
    }
  }
  return {};
}

}  // namespace input_map
