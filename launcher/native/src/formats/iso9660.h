// A direct reader of plain ISO 9660 disc images: finds PS3_GAME/PARAM.SFO through the
// primary volume descriptor and the directory records, without attaching the image, so
// a copy of the game can be checked before anything is mounted. Only the little-endian
// halves of the both-endian fields are read; every length and offset taken from the image
// is checked before use. Callers: the check of an image before it is attached
// (install/discs.h `read_image`). No shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace iso9660 {

inline constexpr std::uint64_t kSector = 2048;
inline constexpr std::uint64_t kDescriptorAt = 16 * kSector;
inline constexpr std::uint64_t kMaxDirBytes = 4 * 1024 * 1024;  // a directory is read up to this much
inline constexpr std::uint64_t kMaxSfoBytes = 1024 * 1024;      // a larger PARAM.SFO is refused

// An image to read: its length, and a function that fills `into` with the bytes at
// `offset` (asked only for ranges inside the length; false when the read fails).
struct Source {
  std::uint64_t size = 0;
  std::function<bool(std::uint64_t offset, std::span<std::uint8_t> into)> read;
};

// The bytes of PS3_GAME/PARAM.SFO, or nothing when the image is not a plain ISO 9660
// image holding one of at most kMaxSfoBytes (no descriptor, an image shorter than its
// descriptor says, a read past the end, no such directory or file). Nothing is allocated for a range past the end of the image.
std::optional<std::vector<std::uint8_t>> param_sfo(const Source& image);

// The same over an image in memory.
std::optional<std::vector<std::uint8_t>> param_sfo_in(std::span<const std::uint8_t> image);

// The same over an image file, opened read-only and closed again in every case.
std::optional<std::vector<std::uint8_t>> read_param_sfo(const std::filesystem::path& image);

// Whether the image is an ISO 9660 volume shorter than its primary volume descriptor
// says (a copy or a download that stopped): what param_sfo refuses it for.
bool cut_short(const Source& image);
bool cut_short_in(const std::filesystem::path& image);

// Whether the image is an ISO 9660 volume that records its names in ISO 9660's own form
// alone: no Joliet volume descriptor and no Rock Ridge entries in the root directory.
// Linux's iso9660 driver shows such names in lower case, their ";1" cut, and looks them up
// only in that case unless mounted with check=relaxed. False for anything else (another
// file system, a file that cannot be read).
bool plain_names(const Source& image);
bool plain_names_in(const std::filesystem::path& image);

}  // namespace iso9660
