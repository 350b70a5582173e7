#include "core/json.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace tol {

Result<Json> parse_strict(std::string_view text) {
  // A byte-order mark is not JSON white space; nlohmann would skip it silently.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return err("expected value at line 1 column 1");
  // Keys of the innermost open object, to refuse a duplicate (nlohmann keeps the last).
  std::vector<std::set<std::string>> open;
  std::string duplicate;
  auto cb = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open.emplace_back(); break;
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
    return err("duplicate field `{}`", duplicate);
  } catch (const Json::exception& e) {
    return err("{}", e.what());
  }
}

Json f32(float value) {
  if (!std::isfinite(value)) return Json(nullptr);
  // fmt prints a float in the shortest form that reads back as the same float; the double
  // nearest that text prints the same digits again.
  std::string text = fmt::format("{}", value);
  return Json(std::strtod(text.c_str(), nullptr));
}

std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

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
