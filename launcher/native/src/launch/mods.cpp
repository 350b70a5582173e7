#include "launch/mods.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "core/fd.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/text.h"

namespace mods {

namespace fs = std::filesystem;

void to_json(tol::Json& j, const ModPack& v) {
  j = tol::Json{{"name", v.name}, {"textures", v.textures}, {"description", v.description}};
}

bool valid_pack_name(std::string_view t) {
  return !t.empty() && t[0] != '.' && t.find_first_of(",/\\") == std::string_view::npos;
}

namespace {
// A pack description is a few lines.
constexpr std::uint64_t kInfoLimit = 64u << 10;
// Folder levels below a pack whose textures count.
constexpr unsigned kLevels = 6;

// The locale whose case tables cover all of Unicode; none leaves only ASCII lowered.
locale_t unicode_locale() {
  static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

char32_t simple_lower(char32_t c) {
  if (locale_t loc = unicode_locale()) return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), loc));
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

bool is_cased(char32_t c) {
  locale_t loc = unicode_locale();
  if (!loc) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  auto w = static_cast<wint_t>(c);
  return ::iswlower_l(w, loc) || ::iswupper_l(w, loc) || ::towlower_l(w, loc) != w || ::towupper_l(w, loc) != w;
}

// Marks, format characters and the word-inner punctuation that casing looks through.
bool is_case_ignorable(char32_t c) {
  switch (c) {
    case 0x27: case 0x2E: case 0x3A: case 0x5E: case 0x60: case 0xA8: case 0xAD: case 0xAF:
    case 0xB4: case 0xB7: case 0xB8: case 0x2018: case 0x2019: case 0x2024: case 0x2027:
      return true;
    default:
      return (c >= 0x300 && c <= 0x36F) || (c >= 0x483 && c <= 0x489) || (c >= 0x1AB0 && c <= 0x1AFF) ||
             (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x200B && c <= 0x200F) || (c >= 0x20D0 && c <= 0x20FF) ||
             (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F);
  }
}

// Capital sigma ends a word: a cased letter before it, none after it (marks skipped).
bool final_sigma(const std::u32string& t, std::size_t i) {
  std::size_t j = i;
  while (j > 0 && is_case_ignorable(t[j - 1])) --j;
  if (j == 0 || !is_cased(t[j - 1])) return false;
  std::size_t k = i + 1;
  while (k < t.size() && is_case_ignorable(t[k])) ++k;
  return k == t.size() || !is_cased(t[k]);
}

}  // namespace

bool is_texture_name(std::string_view name) {
  if (name.size() < 20) return false;
  if (!std::all_of(name.begin(), name.begin() + 16, tol::is_hex_digit) || tol::is_hex_digit(name[16])) return false;
  return tol::same_ignoring_case(name.substr(name.size() - 4), ".png");
}

std::uint32_t count_textures(const fs::path& folder, unsigned depth) {
  tol::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return 0;
  // Names are checked as they are on disk: the rules look only at ASCII bytes, which
  // converting a name to text never changes. Links are followed, as for the packs, but
  // each folder is counted once however many links lead to it.
  std::uint32_t n = 0;
  tol::walk_following(fd.get(), depth < kLevels ? kLevels - depth : 0, [&n](const tol::WalkEntry& e) {
    std::string_view name = e.name;
    if (name.starts_with('.')) return false;  // hidden entries
    if (!e.folder && is_texture_name(name) && n < std::numeric_limits<std::uint32_t>::max()) ++n;
    return true;
  });
  return n;
}

std::string description_of(std::string_view info) {
  std::size_t pos = 0;
  while (pos < info.size()) {
    std::size_t nl = info.find('\n', pos);
    std::string_view line = info.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? info.size() : nl + 1;
    std::string t = tol::trim(line);
    if (t.empty()) continue;
    std::size_t cut = 0;
    for (int chars = 0; chars < 200 && cut < t.size(); ++chars) tol::next_char(t, cut);
    return t.substr(0, cut);
  }
  return {};
}

std::string sort_key(std::string_view name) {
  std::u32string chars;
  for (std::size_t i = 0; i < name.size();) chars += tol::next_char(name, i);
  std::string out;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    if (c == 0x130) {  // capital I with dot above: "i" and a combining dot
      tol::append_utf8(out, 'i');
      tol::append_utf8(out, 0x307);
    } else if (c == 0x3A3) {
      tol::append_utf8(out, final_sigma(chars, i) ? 0x3C2 : 0x3C3);
    } else {
      tol::append_utf8(out, simple_lower(c));
    }
  }
  return out;
}

std::vector<ModPack> list() {
  fs::path dir = tol::data_root() / "mods";
  (void)tol::make_dirs(dir);
  std::error_code ec;
  std::vector<std::pair<std::string, ModPack>> keyed;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& pack = it->path();
    std::string name = tol::s(pack.filename());
    if (!tol::is_dir(pack) || !valid_pack_name(tol::trim(name))) continue;
    std::string description;
    if (auto info = tol::read_bytes(pack / "info.txt", kInfoLimit + 1)) {
      // Only the start of a longer file is read; its last line, cut, is left out.
      std::string_view text = *info;
      if (text.size() > kInfoLimit) text = text.substr(0, text.rfind('\n', kInfoLimit - 1) + 1);
      if (tol::valid_utf8(text)) description = description_of(text);
    }
    std::string key = sort_key(name);
    keyed.emplace_back(std::move(key), ModPack{std::move(name), count_textures(pack, 0), std::move(description)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ModPack> packs;
  for (auto& [key, pack] : keyed) packs.push_back(std::move(pack));
  return packs;
}

}  // namespace mods

namespace tol {

void to_json(Json& j, const ModsView& v) {
  j = Json{{"dir", v.dir}, {"dumpDir", v.dump_dir}, {"packs", v.packs}};
}

ModsView list_mods() {
  return {s(data_root() / "mods"), s(data_root() / "texture-dump"), mods::list()};
}

void register_mods_commands(CommandTable& t) {
  add_command(t, "list_mods", RunOn::Pool, [](App&, const Json&) -> Answer { return Json(list_mods()); });
}

}  // namespace tol
