/*
 * Converts a save slot's metadata while copying it between the port and RPCS3. fill_slot copies
 * the slot tree without PARAM.SFO and PARAM.PFD, then handles those two files in one of three
 * ways. Between slots of the same side it copies them as they are. From RPCS3 it carries the SFO
 * and writes a text PFD built from its set flag entries. From the port it builds a new SFO from
 * the source entries, the target's old SFO and the copied top-level files, then trims flag entries
 * so the reader can still load every entry.
 */
#include "saves/convert.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <map>
#include <set>

#include "core/bytes.h"
#include "core/text.h"
#include "saves/fileops.h"

namespace saves {

namespace {

constexpr std::size_t kMaxEntries = 512;       // the most entries the reader takes
constexpr std::size_t kMaxKeyTable = 0xFFFF;   // key offsets are 16-bit
constexpr std::size_t kMaxPfdName = 63;
// These names are never marked protected, even when the port's PFD lists them.
constexpr std::array<std::string_view, 4> kNeverProtected = {"ICON0.PNG", "ICON1.PAM", "PIC1.PNG", "SND0.AT3"};

bool is_flag(const PsfEntry& e) { return e.key.starts_with('*'); }

// A flag counts as set only for an integer entry with at least four data bytes whose first 32-bit
// value is nonzero; text or short entries read as unprotected.
bool flag_set(const PsfEntry& e) {
  if (e.fmt != kPsfInt || e.data.size() < 4) return false;
  return tol::ByteReader(e.data).u32() != 0;
}

// Each key costs its length plus a terminating NUL, so the keys "TITLE" and "*A" give 6 + 3 = 9
// bytes.
std::size_t key_table(const std::vector<PsfEntry>& entries) {
  std::size_t n = 0;
  for (const auto& e : entries) n += e.key.size() + 1;
  return n;
}

// Drops flag entries until the reader can take the whole file back.
void fit_reader_limits(std::vector<PsfEntry>& entries) {
  std::size_t count = entries.size(), keys = key_table(entries);
  if (count <= kMaxEntries && keys <= kMaxKeyTable) return;
  // Candidates come in drop order: unprotected flags from last to first, then protected flags from
  // last to first; entries that are not flags are never dropped.
  std::vector<std::size_t> candidates;
  for (bool protected_pass : {false, true})
    for (std::size_t i = entries.size(); i-- > 0;)
      if (is_flag(entries[i]) && flag_set(entries[i]) == protected_pass) candidates.push_back(i);
  // Dropping is marked here rather than erased in place, so the indices in `candidates` stay valid
  // and the kept entries keep their order.
  std::vector<bool> drop(entries.size());
  for (std::size_t i : candidates) {
    if (count <= kMaxEntries && keys <= kMaxKeyTable) break;
    drop[i] = true;
    --count;
    keys -= entries[i].key.size() + 1;
  }
  std::vector<PsfEntry> kept;
  kept.reserve(count);
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!drop[i]) kept.push_back(std::move(entries[i]));
  entries = std::move(kept);
}

// The top-level regular files of a folder by name (converted by tol::s()), in byte order.
std::vector<std::string> top_files(const fs::path& dir) {
  // The pairs sort by converted text and then by raw name, so two raw names that convert to the
  // same text both stay in the list.
  std::vector<std::pair<std::string, std::string>> names;  // (text, raw)
  if (auto entries = list_dir(dir))
    for (auto& e : *entries)
      if (e.kind == Kind::File) names.emplace_back(tol::s(e.name), e.name);
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (auto& n : names) out.push_back(std::move(n.first));
  return out;
}

}  // namespace

std::vector<std::string> parse_text_pfd(std::string_view bytes) {
  if (!tol::valid_utf8(bytes)) return {};
  std::vector<std::string> names;
  std::size_t pos = 0;
  // The `<=` lets the segment after the last newline be read too; on "A\nB" the loop reads "A",
  // then "B", and stops at pos = size + 1. A trailing newline adds an empty segment, which is
  // skipped.
  while (pos <= bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string name = tol::trim(bytes.substr(pos, end - pos));
    if (!name.empty()) {
      // A single bad name voids the whole list, not just that line.
      if (!safe_component(name) || name.size() > kMaxPfdName) return {};
      names.push_back(std::move(name));
    }
    pos = end + 1;
  }
  return names;
}

std::vector<std::string> text_pfd(const fs::path& file) {
  // Any failure to read the file gives the empty list, the same as a PFD that names nothing.
  auto bytes = tol::read_limited(file, kSfoLimit, tol::Links::Refuse);
  return bytes ? parse_text_pfd(*bytes) : std::vector<std::string>{};
}

std::string text_pfd_bytes(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    out += n;
    out += '\n';
  }
  return out;
}

bool text_pfd_name(std::string_view name) {
  // The name must come back unchanged from parse_text_pfd, so it may hold no newline and no
  // surrounding whitespace that trim would strip.
  return safe_component(name) && name.size() <= kMaxPfdName && tol::valid_utf8(name) &&
         name.find('\n') == std::string_view::npos && tol::trim(name) == name;
}

std::vector<std::pair<std::string, bool>> rpcs3_secure_files(const std::vector<PsfEntry>& entries) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& e : entries)
    if (is_flag(e) && safe_component(std::string_view(e.key).substr(1))) out.emplace_back(e.key.substr(1), flag_set(e));
  return out;
}

PsfEntry blist_entry(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) joined += '/';
    joined += names[i];
  }
  // The terminating NUL is part of the data, and max_len rounds up to a multiple of 4: "A" and
  // "BC" give "A/BC\0", which is 5 bytes with max_len 8.
  joined += '\0';
  PsfEntry e;
  e.key = "RPCS3_BLIST";
  e.data.assign(joined.begin(), joined.end());
  e.max_len = static_cast<std::uint32_t>((joined.size() + 3) / 4 * 4);
  e.fmt = kPsfText;
  return e;
}

PsfEntry flag_entry(std::string_view name, bool is_protected) {
  PsfEntry e;
  e.key = "*" + std::string(name);
  tol::ByteWriter(e.data).u32(is_protected ? 1 : 0);
  e.max_len = 4;
  e.fmt = kPsfInt;
  return e;
}

std::vector<PsfEntry> rpcs3_entries(const std::vector<PsfEntry>& source,
                                    const std::optional<std::vector<PsfEntry>>& old_target,
                                    const std::vector<std::pair<std::string, bool>>& files) {
  std::vector<PsfEntry> out;
  if (old_target) {
    std::map<std::string, std::string> values;
    // When the source repeats a key, its last entry wins.
    for (const auto& e : source) values[e.key] = e.as_string();
    out = *old_target;
    for (auto& e : out) {
      // Only the old target's text TITLE, SUB_TITLE and DETAIL change, and only to a non-empty
      // source value; every other old entry, its flags and blist included, stays as it was.
      if (e.fmt != kPsfText || (e.key != "TITLE" && e.key != "SUB_TITLE" && e.key != "DETAIL")) continue;
      auto it = values.find(e.key);
      if (it != values.end() && !it->second.empty()) e.set_str(it->second);
    }
  } else {
    for (const auto& e : source)
      if (!is_flag(e) && e.key != "RPCS3_BLIST") out.push_back(e);
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.first);
    out.push_back(blist_entry(names));
  }
  std::set<std::string> keys;
  for (const auto& e : out) keys.insert(e.key);
  // A flag already present keeps its old value, even when this copy would mark it differently.
  for (const auto& [name, is_protected] : files)
    if (keys.insert("*" + name).second) out.push_back(flag_entry(name, is_protected));
  // Trimming comes last so that it sees the flag entries added above.
  fit_reader_limits(out);
  return out;
}

std::optional<std::string> port_pfd(const std::vector<PsfEntry>& rpcs3) {
  std::vector<std::string> names;
  for (auto& [name, is_protected] : rpcs3_secure_files(rpcs3))
    if (is_protected && text_pfd_name(name)) names.push_back(name);
  if (names.empty()) return std::nullopt;
  return text_pfd_bytes(names);
}

tol::Result<void> fill_slot(const fs::path& incoming, const fs::path& source, Side from, Side to,
                            const std::optional<std::string>& old_target_sfo, const FileOps& ops) {
  // The two metadata files are left out of the copy and handled below, according to the sides.
  TRY(platform::copy_tree(source, incoming, {"PARAM.SFO", "PARAM.PFD"}, copy_steps(ops)));
  auto write_meta = [&](const char* name, std::string_view bytes) -> tol::Result<void> {
    if (int e = ops.write_file(incoming / name, bytes)) return tol::err(io(incoming, e));
    return {};
  };
  if (from == to) {
    // Carried byte for byte, whatever their size.
    for (const char* name : {"PARAM.SFO", "PARAM.PFD"})
      if (tol::is_file(source / name, tol::Links::Refuse)) TRY(platform::copy_file(source / name, incoming / name, copy_steps(ops)));
    return {};
  }
  // A conversion reads the metadata whole; one it cannot read is refused, never dropped.
  auto readable = [&](const char* name) -> tol::Result<std::optional<std::string>> {
    if (!tol::is_file(source / name, tol::Links::Refuse)) return std::nullopt;
    auto bytes = tol::read_limited(source / name, kSfoLimit, tol::Links::Refuse);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    if (bytes.error().code() == EFBIG)
      return tol::err("{}: {} is larger than {} MiB: the save cannot be converted", tol::s(source), name,
                      kSfoLimit >> 20);
    return tol::err_at(tol::s(source / name), bytes.error());
  };
  auto sfo = TRY(readable("PARAM.SFO"));
  // From the port, the PFD is read here only so that an unreadable one fails early; text_pfd reads
  // it again below.
  if (from == Side::Port) TRY(readable("PARAM.PFD"));
  // Without a PARAM.SFO, the slot arrives with no metadata files at all.
  if (!sfo) return {};
  // An SFO that does not parse is still carried from RPCS3, though with no PFD. From the port it
  // counts as no entries, which leaves just the blist and the flags.
  auto entries = psf_parse(tol::as_bytes(*sfo));
  if (from == Side::Rpcs3) {
    TRY(write_meta("PARAM.SFO", *sfo));
    if (entries)
      if (auto pfd = port_pfd(*entries)) TRY(write_meta("PARAM.PFD", *pfd));
    return {};
  }
  auto listed = text_pfd(source / "PARAM.PFD");
  std::vector<std::pair<std::string, bool>> files;
  // The files listed are those in the copied tree, so the flags match what actually arrived.
  for (auto& name : top_files(incoming)) {
    bool is_protected = std::find(listed.begin(), listed.end(), name) != listed.end() &&
                        std::find(kNeverProtected.begin(), kNeverProtected.end(), name) == kNeverProtected.end();
    files.emplace_back(std::move(name), is_protected);
  }
  std::optional<std::vector<PsfEntry>> old_entries;
  if (old_target_sfo)
    old_entries = psf_parse(tol::as_bytes(*old_target_sfo));
  auto bytes = psf_write(rpcs3_entries(entries.value_or(std::vector<PsfEntry>{}), old_entries, files));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return write_meta("PARAM.SFO", tol::as_chars(*bytes));
}

}  // namespace saves
