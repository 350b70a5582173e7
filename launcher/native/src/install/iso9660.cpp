/*
 * Reads PARAM.SFO from an ISO 9660 disc image by walking its directories: check the primary volume
 * descriptor, read the root directory through its record, find the PS3_GAME directory, then the
 * PARAM.SFO file in it, and read that file's bytes. Every read goes through a ReadAt callback, so
 * the same walk serves an image in memory and a file read with pread. Directory reads are cut at
 * kMaxDirBytes and a larger PARAM.SFO than kMaxSfoBytes is refused.
 */
#include "install/iso9660.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "core/text.h"

namespace iso9660 {

namespace {

// Primary volume descriptor: type 1, "CD001", the root directory record at bytes 156-189.
constexpr std::size_t kRootRecordAt = 156;
// Directory record: length, extent sector, data length, flags, name length, name.
constexpr std::size_t kMinRecord = 34;
// The extent and size are read from the little-endian halves of ISO 9660's both-endian fields.
constexpr std::size_t kExtentAt = 2;
constexpr std::size_t kSizeAt = 10;
constexpr std::size_t kFlagsAt = 25;
constexpr std::size_t kNameLenAt = 32;
constexpr std::size_t kNameAt = 33;
constexpr std::uint8_t kDirectoryFlag = 0x02;

// The caller keeps at + 4 within the span; records are at least kMinRecord bytes and the furthest
// read starts at kSizeAt.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

struct Extent {
  std::uint64_t sector = 0;
  std::uint64_t size = 0;
};

Extent extent_of(std::span<const std::uint8_t> record) {
  return {le32(record, kExtentAt), le32(record, kSizeAt)};
}

// A record's name as compared: UTF-8 (invalid bytes replaced), ASCII upper case, cut at
// the version suffix.
std::string record_name(std::span<const std::uint8_t> name) {
  std::string text = tol::s(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
  // A version suffix is cut, so "PARAM.SFO;1" compares as "PARAM.SFO"; a name without ';' stays
  // whole.
  text = text.substr(0, text.find(';'));
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::optional<std::vector<std::uint8_t>> read_bytes(const ReadAt& read, std::uint64_t offset, std::uint64_t size) {
  std::vector<std::uint8_t> bytes(size);
  if (!read(offset, bytes)) return std::nullopt;
  return bytes;
}

// The first record of the directory's data that has this name and is (or is not) a
// directory.
std::optional<Extent> find_record(std::span<const std::uint8_t> dir, std::string_view name, bool want_dir) {
  std::size_t pos = 0;
  while (pos < dir.size()) {
    std::size_t len = dir[pos];
    if (len == 0) {
      // With 2048-byte sectors, a zero length byte at pos 2100 moves the walk to 4096.
      pos = (pos / kSector + 1) * kSector;  // the rest of this sector is padding
      continue;
    }
    // A record shorter than the fixed part or running past the data ends the search, so a damaged
    // directory finds nothing instead of reading out of bounds.
    if (len < kMinRecord || len > dir.size() - pos) break;
    auto record = dir.subspan(pos, len);
    std::size_t name_len = record[kNameLenAt];
    // A record whose name would run past its length is skipped.
    if (name_len + kNameAt <= len) {
      bool is_dir = (record[kFlagsAt] & kDirectoryFlag) != 0;
      if (is_dir == want_dir && record_name(record.subspan(kNameAt, name_len)) == name) return extent_of(record);
    }
    pos += len;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> read_dir(const ReadAt& read, Extent e) {
  // Records beyond the capped size are never seen.
  return read_bytes(read, e.sector * kSector, std::min(e.size, kMaxDirBytes));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> param_sfo(const ReadAt& read) {
  auto pvd = read_bytes(read, kDescriptorAt, kSector);
  if (!pvd || (*pvd)[0] != 1 || std::memcmp(pvd->data() + 1, "CD001", 5) != 0) return std::nullopt;
  auto root = read_dir(read, extent_of(std::span(*pvd).subspan(kRootRecordAt, kMinRecord)));
  if (!root) return std::nullopt;
  auto game = find_record(*root, "PS3_GAME", true);
  if (!game) return std::nullopt;
  auto game_dir = read_dir(read, *game);
  if (!game_dir) return std::nullopt;
  auto sfo = find_record(*game_dir, "PARAM.SFO", false);
  if (!sfo || sfo->size > kMaxSfoBytes) return std::nullopt;
  return read_bytes(read, sfo->sector * kSector, sfo->size);
}

std::optional<std::vector<std::uint8_t>> param_sfo_in(std::span<const std::uint8_t> image) {
  return param_sfo([image](std::uint64_t offset, std::span<std::uint8_t> into) {
    // The bound is checked by subtraction so offset + size cannot overflow.
    if (offset > image.size() || into.size() > image.size() - offset) return false;
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return true;
  });
}

std::optional<std::vector<std::uint8_t>> read_param_sfo(const std::filesystem::path& image) {
  int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto result = param_sfo([fd](std::uint64_t offset, std::span<std::uint8_t> into) {
    std::size_t done = 0;
    while (done < into.size()) {
      // Short reads continue from where they stopped and EINTR retries; end of file or another
      // error fails the read.
      ssize_t n = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  });
  ::close(fd);
  return result;
}

}  // namespace iso9660
