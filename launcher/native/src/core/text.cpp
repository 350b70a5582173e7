#include "core/text.h"

#include <bit>
#include <cstring>

#include <fmt/format.h>


#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tol {

std::string shell_quote(std::string_view text, Quote when) {
  static constexpr std::string_view safe = "-_./:,=+@";
  bool plain = !text.empty() && when == Quote::IfNeeded;
  for (char c : text) {
    bool ok = is_ascii_alnum(c) || safe.find(c) != std::string_view::npos;
    if (!ok) { plain = false; break; }
  }
  if (plain) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

namespace {
// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when it is not valid.
[[gnu::always_inline]] inline std::size_t utf8_len(const unsigned char* p, std::size_t n) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else return 0;
  if (n < len) {
    // A truncated sequence: valid only as far as it goes, so it is one bad sequence.
    return 0;
  }
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

// Length of the maximal prefix of an invalid sequence (the unit replaced by one U+FFFD).
std::size_t bad_len(const unsigned char* p, std::size_t n) {
  unsigned char c = p[0];
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
  else return 1;
  std::size_t i = 1;
  if (i < n && i < len && p[i] >= lo && p[i] <= hi) {
    ++i;
    while (i < n && i < len && p[i] >= 0x80 && p[i] <= 0xBF) ++i;
  }
  return i;
}
}  // namespace

namespace {
// The length of the run of ASCII bytes at the start, eight bytes at a time.
std::size_t ascii_run(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    // The first byte with its high bit set, found in the word (little-endian).
    if (const std::uint64_t high = word & 0x8080808080808080ULL)
      return i + static_cast<std::size_t>(std::countr_zero(high)) / 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}
}  // namespace

namespace {

#if defined(__x86_64__)
// UTF-8 checked 16 bytes at a time (Keiser and Lemire's method): every byte is classified
// together with the byte before it by three table lookups, whose AND leaves a bit set
// exactly where the pair cannot occur in UTF-8 (a missing or surplus continuation, an
// overlong form, a surrogate, a code point past U+10FFFF); the bytes that must be the
// second continuation of a three- or four-byte sequence are found from the bytes two and
// three places back. A block of ASCII only checks that nothing was left open before it.
class Utf8Blocks {
 public:
  [[gnu::target("ssse3")]] void feed(__m128i in) {
    if (_mm_movemask_epi8(in) == 0) {
      error_ = _mm_or_si128(error_, open_);
      open_ = _mm_setzero_si128();
    } else {
      const __m128i prev1 = _mm_alignr_epi8(in, prev_, 15);
      const __m128i pairs = _mm_and_si128(_mm_and_si128(_mm_shuffle_epi8(first_high_, high_half(prev1)),
                                                        _mm_shuffle_epi8(first_low_, _mm_and_si128(prev1, low_nibble_))),
                                          _mm_shuffle_epi8(second_high_, high_half(in)));
      const __m128i prev2 = _mm_alignr_epi8(in, prev_, 14), prev3 = _mm_alignr_epi8(in, prev_, 13);
      const __m128i must_continue = _mm_and_si128(
          _mm_or_si128(_mm_subs_epu8(prev2, third_of_3_), _mm_subs_epu8(prev3, third_of_4_)), high_bit_);
      error_ = _mm_or_si128(error_, _mm_xor_si128(must_continue, pairs));
      open_ = _mm_subs_epu8(in, open_at_end_);
    }
    prev_ = in;
  }
  // Whether everything fed was UTF-8, with no sequence left open at the end.
  bool valid() const {
    const __m128i error = _mm_or_si128(error_, open_);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
  }

 private:
  static constexpr char kTooShort = 1 << 0;  // a lead byte or ASCII after a lead byte
  static constexpr char kTooLong = 1 << 1;   // a continuation after ASCII
  static constexpr char kOverlong3 = 1 << 2;
  static constexpr char kTooLarge = 1 << 3;
  static constexpr char kSurrogate = 1 << 4;
  static constexpr char kOverlong2 = 1 << 5;
  static constexpr char kTooLarge1000 = 1 << 6;
  static constexpr char kOverlong4 = 1 << 6;
  static constexpr char kTwoConts = static_cast<char>(1 << 7);
  static constexpr char kCarry = kTooShort | kTooLong | kTwoConts;
  static constexpr char kLarge = kCarry | kTooLarge | kTooLarge1000;
  static constexpr char kCont = kTooLong | kOverlong2 | kTwoConts;

  __m128i high_half(__m128i v) const { return _mm_and_si128(_mm_srli_epi16(v, 4), low_nibble_); }

  // By the high half of the first byte of a pair.
  const __m128i first_high_ = _mm_setr_epi8(
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // ASCII
      kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                      // continuation
      kTooShort | kOverlong2,                                                          // 1100
      kTooShort,                                                                       // 1101
      kTooShort | kOverlong3 | kSurrogate,                                             // 1110
      kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);                             // 1111
  // By the low half of the first byte.
  const __m128i first_low_ = _mm_setr_epi8(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry,
                                           kCarry, kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
                                           kLarge, kLarge, kLarge | kSurrogate, kLarge, kLarge);
  // By the high half of the second byte.
  const __m128i second_high_ = _mm_setr_epi8(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                                             kTooShort, kTooShort,
                                             kCont | kOverlong3 | kTooLarge1000 | kOverlong4,  // 1000
                                             kCont | kOverlong3 | kTooLarge,                   // 1001
                                             kCont | kSurrogate | kTooLarge, kCont | kSurrogate | kTooLarge,  // 101x
                                             kTooShort, kTooShort, kTooShort, kTooShort);
  const __m128i low_nibble_ = _mm_set1_epi8(0x0F);
  const __m128i third_of_3_ = _mm_set1_epi8(static_cast<char>(0xE0 - 0x80));
  const __m128i third_of_4_ = _mm_set1_epi8(static_cast<char>(0xF0 - 0x80));
  const __m128i high_bit_ = _mm_set1_epi8(static_cast<char>(0x80));
  // Bytes at the end of a block that open a sequence the block does not finish.
  const __m128i open_at_end_ = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                                             static_cast<char>(0xC0 - 1));
  __m128i error_ = _mm_setzero_si128(), prev_ = _mm_setzero_si128(), open_ = _mm_setzero_si128();
};

[[gnu::target("ssse3")]] bool valid_utf8_blocks(const unsigned char* p, std::size_t n) {
  Utf8Blocks check;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) check.feed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
  if (i < n) {
    alignas(16) unsigned char tail[16] = {};  // ASCII padding: a sequence cut short fails
    std::memcpy(tail, p + i, n - i);
    check.feed(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
  }
  return check.valid();
}
#endif

}  // namespace

bool valid_utf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
#if defined(__x86_64__)
  static const bool blocks = __builtin_cpu_supports("ssse3");
  if (blocks && bytes.size() >= 64) return valid_utf8_blocks(p, bytes.size());
#endif
  std::size_t i = 0, n = bytes.size();
  while (i < n) {
    i += ascii_run(p + i, n - i);
    if (i == n) break;
    std::size_t l = utf8_len(p + i, n - i);
    if (!l) return false;
    i += l;
  }
  return true;
}

std::size_t utf8_whole_prefix(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if (c < 0x80) return n;
    if (c < 0xC0) continue;  // a continuation byte: its lead lies further back
    const std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
    return back < len ? n - back : n;
  }
  return n;
}

std::string shortened(std::string_view text, std::size_t most) {
  if (text.size() <= most) return s(text);
  constexpr std::string_view kEllipsis = "\u2026";
  std::string_view head = text.substr(0, most > kEllipsis.size() ? most - kEllipsis.size() : 0);
  std::string out = s(head.substr(0, utf8_whole_prefix(head)));
  out += kEllipsis;
  return out;
}

std::string shortened_middle(std::string_view text, std::size_t most) {
  if (text.size() <= most) return s(text);
  constexpr std::string_view kGap = " \u2026 ";
  const std::size_t room = most > kGap.size() ? most - kGap.size() : 0;
  std::string_view head = text.substr(0, room - room / 2), tail = text.substr(text.size() - room / 2);
  // The tail starts at a character's first byte (at most three continuation bytes skipped).
  for (int i = 0; i < 3 && !tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80; ++i)
    tail.remove_prefix(1);
  std::string out = s(head.substr(0, utf8_whole_prefix(head)));
  out += kGap;
  out += s(tail);
  return out;
}

std::string s(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, n = bytes.size();
  std::string out;
  out.reserve(n + n / 8);
  while (i < n) {
    // Runs of valid text are copied whole; each bad sequence becomes one U+FFFD.
    std::size_t start = i;
    for (;;) {
      i += ascii_run(p + i, n - i);
      if (i == n) break;
      std::size_t l = utf8_len(p + i, n - i);
      if (!l) break;
      i += l;
    }
    out.append(bytes.substr(start, i - start));
    if (i < n) {
      out += "\xEF\xBF\xBD";
      i += bad_len(p + i, n - i);
    }
  }
  return out;
}

std::string s(std::string&& bytes) {
  if (valid_utf8(bytes)) return std::move(bytes);
  return s(std::string_view(bytes));
}

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {
// Decodes the code point at i of valid-or-not UTF-8; invalid bytes decode as U+FFFD, 1 byte.
char32_t decode_at(std::string_view t, std::size_t i, std::size_t& len) {
  auto p = reinterpret_cast<const unsigned char*>(t.data()) + i;
  len = utf8_len(p, t.size() - i);
  if (!len) { len = 1; return 0xFFFD; }
  if (len == 1) return p[0];
  if (len == 2) return ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
  if (len == 3) return ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  return ((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
}
}  // namespace

char32_t next_char(std::string_view t, std::size_t& pos) {
  std::size_t len;
  char32_t c = decode_at(t, pos, len);
  pos += len;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string trim(std::string_view t) { return std::string(trim_view(t)); }

std::string trim_end(std::string_view t) { return std::string(trim_end_view(t)); }

std::string_view trim_view(std::string_view t) {
  std::size_t start = 0;
  while (start < t.size()) {
    std::size_t len;
    if (!is_unicode_space(decode_at(t, start, len))) break;
    start += len;
  }
  return trim_end_view(t.substr(start));
}

std::string_view trim_end_view(std::string_view t) {
  // An ASCII byte is always a character of its own, so the usual ASCII end is settled from
  // the back; only a text that ends in other bytes is decoded from its start.
  while (!t.empty()) {
    auto last = static_cast<unsigned char>(t.back());
    if (last >= 0x80) break;
    if (!is_unicode_space(last)) return t;
    t.remove_suffix(1);
  }
  std::size_t end = 0, i = 0;
  while (i < t.size()) {
    std::size_t len;
    char32_t c = decode_at(t, i, len);
    i += len;
    if (!is_unicode_space(c)) end = i;
  }
  return t.substr(0, end);
}

bool has_unicode_space(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    std::size_t len;
    if (is_unicode_space(decode_at(t, i, len))) return true;
    i += len;
  }
  return false;
}

namespace {
bool prints(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c >= 0x200B && c <= 0x200F) return false;  // zero-width and direction marks
  if (c >= 0x202A && c <= 0x202E) return false;  // bidirectional embeddings
  if (c >= 0x2066 && c <= 0x2069) return false;  // bidirectional isolates
  return c != 0x2028 && c != 0x2029 && c != 0xFEFF;
}
}  // namespace

std::string quoted_name(std::string_view name) {
  std::string text = s(name);
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    char32_t c = decode_at(text, i, len);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (prints(c)) out.append(text, i, len);
        else out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace tol
