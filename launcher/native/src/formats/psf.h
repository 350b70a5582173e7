// PARAM.SFO, the PlayStation key-value file of discs and save slots: a 20-byte header, an
// index of 16-byte entries, a key table and a data table, all little-endian. The reader
// never trusts a length it has not checked against the file; the writer lays entries out
// ordered by key, key table padded to 4 bytes, values padded to their maximum length.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/fileio.h"

namespace saves {

inline constexpr std::uint16_t kPsfText = 0x0204;
inline constexpr std::uint16_t kPsfInt = 0x0404;

struct PsfEntry {
  std::string key;
  std::vector<std::uint8_t> data;  // exactly the data-length bytes; padding is not kept
  std::uint32_t max_len = 0;       // never smaller than data.size() after parsing
  std::uint16_t fmt = kPsfText;

  std::string as_string() const;
  void set_str(std::string_view text);
  bool operator==(const PsfEntry&) const = default;
};

// The entries in index order, or nothing when the bytes are not a well-formed PSF file.
std::optional<std::vector<PsfEntry>> psf_parse(std::span<const std::uint8_t> bytes);

// A PARAM.SFO (or a save's PARAM.PFD) is read only up to this size: real ones hold a few
// kilobytes.
inline constexpr std::uint64_t kSfoLimit = 1 << 20;

// Key -> value text (the later entry wins for a repeated key); nothing when the file
// cannot be read, is larger than kSfoLimit or does not parse. A save's metadata is read
// with the link at its place refused.
std::optional<std::map<std::string, std::string>> read_sfo(const std::filesystem::path& path,
                                                           tol::Links links = tol::Links::Follow);

// The same for bytes in memory; empty when they do not parse.
std::map<std::string, std::string> sfo_values(std::span<const std::uint8_t> bytes);

// The bytes of a PARAM.SFO holding `entries`. Fails only when the keys do not fit the
// 16-bit key offsets or the values the 32-bit data offsets (the file would be corrupt).
tol::Result<std::vector<std::uint8_t>> psf_write(const std::vector<PsfEntry>& entries);

}  // namespace saves
