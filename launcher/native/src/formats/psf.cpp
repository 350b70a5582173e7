/*
 * Reads and writes PARAM.SFO-style PSF tables: a header, an index of 16-byte entries, a
 * NUL-terminated key table and a data table. psf_parse checks every offset through ByteReader and
 * fails as a whole on any entry out of range; values builds a key-to-text map on top of it for
 * sfo_values and read_sfo. psf_write lays out both tables sorted by key before writing a byte,
 * padding each value to its reserved length.
 */
#include "formats/psf.h"

#include <algorithm>

#include "core/bytes.h"
#include "core/fileio.h"
#include "core/text.h"

namespace saves {

namespace {

constexpr std::uint32_t kMagic = 0x46535000;  // 00 50 53 46
constexpr std::uint32_t kVersion = 0x101;
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kIndexEntrySize = 16;
// Entries past this count are ignored rather than refused.
constexpr std::uint32_t kMaxEntries = 512;

}  // namespace

std::optional<std::vector<PsfEntry>> psf_parse(std::span<const std::uint8_t> bytes) {
  tol::ByteReader header(bytes);
  const std::uint32_t magic = header.u32();
  header.u32();  // version: never checked
  const std::uint64_t key_start = header.u32();
  const std::uint64_t data_start = header.u32();
  const std::uint32_t count = header.u32();
  // The count itself is not checked against the size; an entry that lies past the end fails its
  // own read further down.
  if (!header.ok() || magic != kMagic) return std::nullopt;

  const std::uint64_t n = bytes.size();
  std::vector<PsfEntry> out;
  out.reserve(std::min(count, kMaxEntries));
  for (std::uint32_t i = 0; i < std::min(count, kMaxEntries); ++i) {
    tol::ByteReader index(bytes, kHeaderSize + kIndexEntrySize * std::uint64_t{i});
    const std::uint16_t key_off = index.u16();
    const std::uint16_t fmt = index.u16();
    const std::uint32_t data_len = index.u32();
    const std::uint32_t max_len = index.u32();
    const std::uint32_t data_off = index.u32();
    if (!index.ok()) return std::nullopt;

    // Key offsets are relative to key_start; a key runs to the first NUL, and without a NUL the
    // parse fails.
    tol::ByteReader key(bytes, key_start + key_off);
    if (!key.ok() || key.at_end()) return std::nullopt;
    const std::size_t nul = key.find(0);
    if (nul == tol::ByteReader::npos) return std::nullopt;

    // Summed in 64 bits, so two large 32-bit offsets cannot wrap around into the file.
    const std::uint64_t value_at = data_start + data_off;
    tol::ByteReader value(bytes, value_at);
    const auto data = value.take(data_len);
    if (!value.ok()) return std::nullopt;

    PsfEntry e;
    e.key = tol::s(tol::as_chars(key.take(nul - key.pos())));
    e.data.assign(data.begin(), data.end());
    // The reserved length never reaches past the file: a damaged count cannot make a later
    // write pad an entry to gigabytes. Valid files always hold the whole reservation.
    e.max_len = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max(max_len, data_len), n - value_at));
    e.fmt = fmt;
    out.push_back(std::move(e));
  }
  return out;
}

namespace {
std::optional<std::map<std::string, std::string>> values(std::span<const std::uint8_t> bytes) {
  auto entries = psf_parse(bytes);
  if (!entries) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& e : *entries) out[e.key] = e.as_string();  // a later entry wins
  return out;
}
}  // namespace

// Bytes that do not parse give an empty map.
std::map<std::string, std::string> sfo_values(std::span<const std::uint8_t> bytes) {
  return values(bytes).value_or(std::map<std::string, std::string>{});
}

// Nothing when the read fails (read_limited caps the file at kSfoLimit) or when the bytes do not
// parse.
std::optional<std::map<std::string, std::string>> read_sfo(const std::filesystem::path& path, tol::Links links) {
  auto bytes = tol::read_limited(path, kSfoLimit, links);
  if (!bytes) return std::nullopt;
  return values(tol::as_bytes(*bytes));
}

std::string PsfEntry::as_string() const {
  // Integer data shorter than four bytes is read as text instead.
  if (fmt == kPsfInt && data.size() >= 4) return std::to_string(tol::ByteReader(data).u32());
  std::string text = tol::s(tol::as_chars(data));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

void PsfEntry::set_str(std::string_view text) {
  // One byte is kept back for the NUL. Example: with max_len 3 and "hé…" (h, C3, A9), the limit is
  // 2, but text[2] is a continuation byte, so cut backs up to 1 and the result is "h" plus NUL.
  const std::size_t limit = max_len > 0 ? max_len - 1 : 0;
  std::size_t cut = std::min(text.size(), limit);
  // Back up to a character boundary: a continuation byte never starts the rest.
  if (cut < text.size())
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  data.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cut));
  data.push_back(0);
}

tol::Result<std::vector<std::uint8_t>> psf_write(const std::vector<PsfEntry>& entries) {
  std::vector<const PsfEntry*> order;
  order.reserve(entries.size());
  for (const auto& e : entries) order.push_back(&e);
  // Stable, so entries with the same key keep their input order.
  std::stable_sort(order.begin(), order.end(),
                   [](const PsfEntry* a, const PsfEntry* b) { return a->key < b->key; });

  // Lay out both tables first: every offset must fit its field before a byte is written.
  struct Placed { std::uint64_t key_off, data_off, max_len; };
  std::vector<Placed> placed;
  placed.reserve(order.size());
  std::uint64_t key_len = 0, data_len = 0;
  for (const PsfEntry* e : order) {
    const std::uint64_t m = std::max<std::uint64_t>(e->max_len, e->data.size());
    // Each entry's offset is checked before it is recorded, so every key_off written fits 16 bits.
    if (key_len > 0xFFFF) return tol::err("PARAM.SFO keys do not fit: the key table passes 64 KiB");
    if (m > 0xFFFFFFFF || data_len > 0xFFFFFFFF)
      return tol::err("PARAM.SFO values do not fit: the data table passes 4 GiB");
    placed.push_back({key_len, data_len, m});
    key_len += e->key.size() + 1;
    data_len += m;
  }
  // Padded to a multiple of 4: the keys "A" and "BC" take 2 + 3 = 5 bytes, which rounds up to 8.
  const std::uint64_t key_padded = (key_len + 3) / 4 * 4;
  const std::uint64_t key_start = kHeaderSize + kIndexEntrySize * order.size();
  const std::uint64_t data_start = key_start + key_padded;
  // data_start is stored in a 32-bit header field.
  if (data_start > 0xFFFFFFFF) return tol::err("PARAM.SFO keys do not fit: the key table passes 64 KiB");

  std::vector<std::uint8_t> out;
  out.reserve(data_start + data_len);
  tol::ByteWriter w(out);
  w.u32(kMagic).u32(kVersion).u32(static_cast<std::uint32_t>(key_start))
      .u32(static_cast<std::uint32_t>(data_start)).u32(static_cast<std::uint32_t>(order.size()));
  for (std::size_t i = 0; i < order.size(); ++i) {
    w.u16(static_cast<std::uint16_t>(placed[i].key_off)).u16(order[i]->fmt)
        .u32(static_cast<std::uint32_t>(order[i]->data.size()))
        .u32(static_cast<std::uint32_t>(placed[i].max_len))
        .u32(static_cast<std::uint32_t>(placed[i].data_off));
  }
  for (const PsfEntry* e : order) w.bytes(e->key).u8(0);
  w.zeros(key_padded - key_len);
  for (std::size_t i = 0; i < order.size(); ++i)
    w.bytes(order[i]->data).zeros(placed[i].max_len - order[i]->data.size());
  return out;
}

}  // namespace saves
