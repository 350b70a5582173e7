#include "core/json.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"

namespace tol {

namespace {

bool starts_with_bom(std::string_view text) {
  return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
         static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

// The line and column, from 1, of the byte at `at` (a column counts characters: UTF-8
// continuation bytes add none).
std::pair<std::size_t, std::size_t> place_of(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, std::min(at, text.size()));
  const auto line_start = before.rfind('\n');
  const std::string_view in_line = line_start == std::string_view::npos ? before : before.substr(line_start + 1);
  const auto column = static_cast<std::size_t>(
      std::count_if(in_line.begin(), in_line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  return {static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1, column + 1};
}

// nlohmann's lexer takes a NUL byte for the end of the input, so text after one would go
// unseen; a raw NUL is never valid JSON anywhere (strings escape it).
std::optional<JsonError> nul_in(std::string_view text) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    const auto [line, column] = place_of(text, nul);
    return JsonError{fmt::format("invalid NUL byte at line {} column {}", line, column), line, column};
  }
  return std::nullopt;
}

Result<void> refuse_nul(std::string_view text) {
  if (auto nul = nul_in(text)) return err(std::move(nul->why));
  return {};
}

}  // namespace

Result<Json> parse_strict(std::string_view text) {
  // A byte-order mark is not JSON white space; nlohmann would skip it silently.
  if (starts_with_bom(text)) return err("expected value at line 1 column 1");
  TRY(refuse_nul(text));
  // Keys of the innermost open object, to refuse a duplicate (nlohmann keeps the last).
  std::vector<std::set<std::string>> open;
  std::string duplicate;
  bool too_deep = false;
  auto cb = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::array_start:
      case Json::parse_event_t::object_start:
        // Values are copied and destroyed recursively: a bound on nesting keeps a hostile
        // text from exhausting the stack.
        if (depth >= kMaxJsonDepth) {
          too_deep = true;
          throw std::invalid_argument("too deep");
        }
        if (event == Json::parse_event_t::object_start) open.emplace_back();
        break;
      case Json::parse_event_t::object_end: if (!open.empty()) open.pop_back(); break;
      case Json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && duplicate.empty()) {
          duplicate = parsed.get<std::string>();
          throw std::invalid_argument("duplicate");
        }
        break;
      default: break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const std::invalid_argument&) {
    if (too_deep) return err("nested deeper than {} levels", kMaxJsonDepth);
    return err("duplicate field `{}`", duplicate);
  } catch (const Json::exception& e) {
    return err("{}", e.what());
  }
}

std::expected<LenientJson, JsonError> parse_lenient(std::string_view text, int max_depth) {
  if (starts_with_bom(text)) text.remove_prefix(3);
  if (auto nul = nul_in(text)) return std::unexpected(std::move(*nul));
  LenientJson out;
  bool top_object = false;
  std::string member;  // the top object's member being read
  // Values are copied and destroyed recursively, so nothing deeper than the bound is
  // built: inside a member of the top object the deep part is dropped as it is read (the
  // parser itself keeps its own stack, not the call stack), and the member is named.
  auto cb = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::array_start:
      case Json::parse_event_t::object_start:
        if (depth == 0) top_object = event == Json::parse_event_t::object_start;
        if (depth < max_depth) break;
        if (!top_object) throw std::invalid_argument("too deep");
        if (std::ranges::find(out.cut, member) == out.cut.end()) out.cut.push_back(member);
        return false;
      case Json::parse_event_t::key:
        if (depth == 1) member = parsed.get<std::string>();
        break;
      default: break;
    }
    return true;
  };
  try {
    out.value = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const std::invalid_argument&) {
    return std::unexpected(JsonError{fmt::format("nested deeper than {} levels", max_depth)});
  } catch (const Json::parse_error& e) {
    // The byte it names is the one it stopped at, counted from 1.
    const auto [line, column] = place_of(text, e.byte > 0 ? e.byte - 1 : 0);
    return std::unexpected(JsonError{e.what(), line, column});
  } catch (const Json::exception& e) {
    return std::unexpected(JsonError{e.what()});
  }
  return out;
}

Json f32(float value) {
  if (!std::isfinite(value)) return Json(nullptr);
  // fmt prints a float in the shortest form that reads back as the same float; the double
  // nearest that text prints the same digits again. Both ways are the locale's business
  // nowhere (a decimal comma would cut "1.25" to 1): fmt prints without it, and the JSON
  // reader reads numbers the same in every locale (libc++ 16, the fuzz builds' library,
  // has no from_chars for a double).
  char text[32];
  const auto end = fmt::format_to_n(text, sizeof text, "{}", value).out;
  // Taken as a double, so that a whole value stays a float (1.0, never 1).
  return Json(Json::parse(std::string_view(text, static_cast<std::size_t>(end - text))).get<double>());
}

namespace {

// How many of the 32 bytes at `p` are plain, up to the first that is not: bytes that need
// no escape (everything but control characters, '"' and '\\'), and with `Ascii` only
// ASCII ones; the compares run on whole vectors.
template <bool Ascii>
[[gnu::always_inline]] inline std::size_t plain_run32(const char* p) {
  using Bytes16 = unsigned char __attribute__((vector_size(16)));
  Bytes16 a, b;
  std::memcpy(&a, p, 16);
  std::memcpy(&b, p + 16, 16);
  constexpr unsigned char top = Ascii ? 0x7F : 0xFF;
  const auto bad_a = (a < ' ') | (a > top) | (a == '"') | (a == '\\');
  const auto bad_b = (b < ' ') | (b > top) | (b == '"') | (b == '\\');
  std::uint64_t words[4];
  std::memcpy(words, &bad_a, 16);
  std::memcpy(words + 2, &bad_b, 16);
  for (std::size_t k = 0; k < 4; ++k)
    if (words[k]) return k * 8 + static_cast<std::size_t>(std::countr_zero(words[k])) / 8;  // little-endian
  return 32;
}

// The same for the `n` bytes at `p`: how many are plain before the first that is not; the
// last ones (fewer than 32) are looked at padded with plain bytes.
template <bool Ascii>
std::size_t plain_run(const char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32)
    if (const std::size_t k = plain_run32<Ascii>(p + i); k < 32) return i + k;
  if (i == n) return n;
  char padded[32];
  std::memset(padded, 'a', sizeof padded);
  std::memcpy(padded, p + i, n - i);
  return i + std::min(plain_run32<Ascii>(padded), n - i);
}

// A string as nlohmann writes it (no ASCII escaping). Plain ASCII (names, paths, most lines
// of a job) is copied whole; anything else is checked as UTF-8, then copied in runs found
// 32 bytes at a time, so only the bytes that need an escape are taken one by one; that is
// what makes long texts (a game log, a picture's data URL) and many short ones cheap. Text
// that is not valid UTF-8 is left to nlohmann, so its replacement stays exactly the same.
void write_string(std::string& out, std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  const std::size_t ascii = plain_run<true>(p, n);
  if (ascii == n) {
    const std::size_t at = out.size();
    out.resize(at + n + 2);
    char* d = out.data() + at;
    d[0] = '"';
    std::memcpy(d + 1, p, n);
    d[n + 1] = '"';
    return;
  }
  if (!valid_utf8(text.substr(ascii))) {
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  out.reserve(out.size() + n + 2);
  out += '"';
  std::size_t run = 0, i = ascii;
  for (;;) {
    i += plain_run<false>(p + i, n - i);
    if (i == n) break;
    out.append(p + run, i - run);
    switch (const auto c = static_cast<unsigned char>(p[i])) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", c); break;
    }
    run = ++i;
  }
  out.append(p + run, n - run);
  out += '"';
}

void write_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        write_string(out, it.key());
        out += ':';
        write_value(out, it.value());
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        write_value(out, item);
      }
      out += ']';
      break;
    }
    case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::number_integer: fmt::format_to(std::back_inserter(out), "{}", value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: fmt::format_to(std::back_inserter(out), "{}", value.get<std::uint64_t>()); break;
    default: out += value.dump(-1, ' ', false, Json::error_handler_t::replace); break;  // floats, binary
  }
}

}  // namespace

// About the compact form's length, so that a value of megabytes is written into room taken
// once rather than grown (and copied) several times.
std::size_t dump_size_hint(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      std::size_t n = 2;
      for (auto it = value.begin(); it != value.end(); ++it) n += it.key().size() + 4 + dump_size_hint(it.value());
      return n;
    }
    case Json::value_t::array: {
      std::size_t n = 2;
      for (const auto& item : value) n += 1 + dump_size_hint(item);
      return n;
    }
    case Json::value_t::string: return value.get_ref<const std::string&>().size() + 2;
    default: return 8;
  }
}

std::string dump(const Json& value, int indent) {
  if (indent >= 0) return value.dump(indent, ' ', false, Json::error_handler_t::replace);
  std::string out;
  dump_to(out, value);
  return out;
}

void dump_to(std::string& out, const Json& value) {
  const std::size_t hint = dump_size_hint(value);
  out.reserve(out.size() + hint + hint / 16);
  write_value(out, value);
}

void dump_string_to(std::string& out, std::string_view text) { write_string(out, text); }

std::string type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "value";
  }
}

}  // namespace tol
