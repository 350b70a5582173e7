// JSON for the core: nlohmann's ordered_json (fields keep declaration order) plus the few
// things its defaults get wrong here. parse_strict refuses what a reader of our files must
// refuse (duplicate keys, a byte-order mark, anything after the value); parse_lenient reads
// a file a player may have edited as an editor would; f32 stores a 32-bit
// float so that it prints in its shortest form (0.85, 1.0); dump never throws on invalid
// UTF-8, it writes U+FFFD instead.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/expected.h"

namespace tol {

using Json = nlohmann::ordered_json;

// An error in JSON is its text.
inline void to_json(Json& j, const Error& e) { j = e.text(); }

// Arrays and objects nest at most this deep: far beyond any file or message of ours.
inline constexpr int kMaxJsonDepth = 256;

// Parses exactly one JSON value; JSON white space may stand around it. Fails with the
// reader's message on a syntax error, a duplicate key in any object, a byte-order mark,
// a NUL byte, nesting deeper than kMaxJsonDepth or anything after the value.
Result<Json> parse_strict(std::string_view text);

// A file as an editor reads it: a leading UTF-8 byte-order mark is passed over, a key met
// twice in an object takes its last value, and a member of the top object nested deeper
// than `max_depth` is cut there rather than costing the whole text: its name is listed in
// `cut` and what is kept of it must not be used. Anything else parse_strict refuses fails
// here too (a syntax error, a NUL byte, text after the value, a top array too deep).
// A failure says why and, where the text stops being JSON (a syntax error, a NUL byte),
// the line and the column of the byte the reader stopped at, as an editor counts them
// from 1 (columns in characters); both 0 for a failure of no place (nesting too deep).
struct LenientJson {
  Json value;
  std::vector<std::string> cut;
};
struct JsonError {
  std::string why;
  std::size_t line = 0, column = 0;
};
std::expected<LenientJson, JsonError> parse_lenient(std::string_view text, int max_depth = kMaxJsonDepth);

// A JSON number holding the float's shortest round-trip decimal, so dump() prints 0.85
// for 0.85f (not 0.8500000238418579) and 1.0 for 1.0f.
Json f32(float value);

// Compact (indent < 0) or pretty JSON; invalid UTF-8 in strings becomes U+FFFD.
std::string dump(const Json& value, int indent = -1);
// The compact form appended to `out`, into room taken once for its whole length.
void dump_to(std::string& out, const Json& value);
// About the length of the compact form (what dump_to makes room for).
std::size_t dump_size_hint(const Json& value);
// A text as a JSON string appended to `out`, without making a Json of it first.
void dump_string_to(std::string& out, std::string_view text);

// The JSON type name used in error texts ("null", "string", "integer", ...).
std::string type_name(const Json& value);

}  // namespace tol
