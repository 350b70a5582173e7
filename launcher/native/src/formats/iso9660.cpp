#include "formats/iso9660.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/fileio.h"
#include "core/text.h"

namespace iso9660 {

namespace {

// Primary volume descriptor: type 1, "CD001", the volume's size in blocks at byte 80 and
// its block size at byte 128, the root directory record at bytes 156-189.
constexpr std::size_t kVolumeBlocksAt = 80;
constexpr std::size_t kBlockSizeAt = 128;
constexpr std::size_t kRootRecordAt = 156;
// Directory record: length, extent sector, data length, flags, name length, name.
constexpr std::size_t kMinRecord = 34;
constexpr std::size_t kExtentAt = 2;
constexpr std::size_t kSizeAt = 10;
constexpr std::size_t kFlagsAt = 25;
constexpr std::size_t kNameLenAt = 32;
constexpr std::uint8_t kDirectoryFlag = 0x02;

struct Record {
  std::uint64_t sector = 0;
  std::uint64_t size = 0;
  bool dir = false;
  std::optional<std::string> name;  // none when the name does not fit in the record
};

// A record's name as compared (without case): UTF-8 (invalid bytes replaced), cut at the
// version suffix.
std::string record_name(tol::ByteSpan name) {
  std::string text = tol::s(tol::as_chars(name));
  return text.substr(0, text.find(';'));
}

// `bytes` holds at least kMinRecord bytes.
Record parse_record(tol::ByteSpan bytes) {
  tol::ByteReader r(bytes, kExtentAt);
  Record rec;
  rec.sector = r.u32();
  r.seek(kSizeAt);
  rec.size = r.u32();
  r.seek(kFlagsAt);
  rec.dir = (r.u8() & kDirectoryFlag) != 0;
  r.seek(kNameLenAt);
  auto name = r.take(r.u8());
  if (r.ok()) rec.name = record_name(name);
  return rec;
}

std::optional<tol::Bytes> read_bytes(const Source& image, std::uint64_t offset, std::uint64_t size) {
  if (offset > image.size || size > image.size - offset) return std::nullopt;
  tol::Bytes bytes(size);
  if (!image.read(offset, bytes)) return std::nullopt;
  return bytes;
}

// The first record of the directory's data with this name that is (or is not) a
// directory. A zero length ends the records of a sector; a record shorter than the fixed
// part, or reaching past the data, ends the walk.
std::optional<Record> find_record(tol::ByteSpan dir, std::string_view name, bool want_dir) {
  tol::ByteReader walk(dir);
  while (!walk.at_end()) {
    std::size_t start = walk.pos();
    std::size_t len = walk.u8();
    if (len == 0) {
      if (!walk.seek((start / kSector + 1) * kSector)) break;
      continue;
    }
    walk.seek(start);
    auto bytes = walk.take(len);
    if (len < kMinRecord || !walk.ok()) break;
    Record rec = parse_record(bytes);
    if (rec.dir == want_dir && rec.name && tol::same_ignoring_case(*rec.name, name)) return rec;
  }
  return std::nullopt;
}

std::optional<tol::Bytes> read_dir(const Source& image, const Record& dir) {
  return read_bytes(image, dir.sector * kSector, std::min(dir.size, kMaxDirBytes));
}

// A descriptor set is read up to this many descriptors (real ones hold two to four).
constexpr int kMaxDescriptors = 32;
constexpr std::uint8_t kSupplementary = 2;
constexpr std::uint8_t kTerminator = 255;
// Joliet's escape sequences, in a supplementary descriptor's bytes 88-90.
constexpr std::size_t kEscapesAt = 88;
// SUSP's SP entry that opens the system use area of the root's first record.
constexpr std::uint8_t kSuspCheck[] = {0xBE, 0xEF};

Source file_source(int fd, std::uint64_t size) {
  return {size, [fd](std::uint64_t offset, std::span<std::uint8_t> into) {
            std::size_t done = 0;
            while (done < into.size()) {
              ssize_t n = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
              if (n < 0 && errno == EINTR) continue;
              if (n <= 0) return false;
              done += static_cast<std::size_t>(n);
            }
            return true;
          }};
}

// Runs `use` over the image file, opened without blocking (a FIFO must not hang the
// check); `otherwise` when it cannot be opened.
template <class T, class F>
T over_file(const std::filesystem::path& image, T otherwise, F use) {
  auto file = tol::open_file(image);
  struct stat st {};
  if (!file || ::fstat(file->get(), &st) != 0) return otherwise;
  return use(file_source(file->get(), static_cast<std::uint64_t>(st.st_size)));
}

}  // namespace

bool plain_names(const Source& image) {
  bool primary = false;
  std::optional<tol::Bytes> root_record;
  for (int i = 0; i < kMaxDescriptors; ++i) {
    auto vd = read_bytes(image, kDescriptorAt + static_cast<std::uint64_t>(i) * kSector, kSector);
    if (!vd || tol::as_chars(std::span(*vd).subspan(1, 5)) != "CD001") break;
    const std::uint8_t type = (*vd)[0];
    if (type == kTerminator) break;
    if (type == 1 && !primary) {
      primary = true;
      root_record = tol::Bytes(vd->begin() + kRootRecordAt, vd->begin() + kRootRecordAt + kMinRecord);
    }
    auto escapes = tol::as_chars(std::span(*vd).subspan(kEscapesAt, 3));
    if (type == kSupplementary && (escapes == "%/@" || escapes == "%/C" || escapes == "%/E")) return false;
  }
  if (!primary) return false;
  // The root's own record ("."), first in its data, opens the system use area with SP
  // when the volume carries Rock Ridge.
  Record root = parse_record(*root_record);
  auto first = read_bytes(image, root.sector * kSector, kSector);
  if (!first) return false;
  const std::size_t len = (*first)[0];
  const std::size_t name_len = (*first)[kNameLenAt];
  const std::size_t su = kMinRecord - 1 + name_len + (name_len % 2 == 0 ? 1 : 0);
  const bool rock_ridge = len >= su + 7 && len <= kSector && (*first)[su] == 'S' && (*first)[su + 1] == 'P' &&
                          (*first)[su + 4] == kSuspCheck[0] && (*first)[su + 5] == kSuspCheck[1];
  return !rock_ridge;
}

bool plain_names_in(const std::filesystem::path& image) {
  return over_file(image, false, [](const Source& source) { return plain_names(source); });
}

namespace {
// The primary volume descriptor, when the image opens with one.
std::optional<tol::Bytes> primary_descriptor(const Source& image) {
  auto pvd = read_bytes(image, kDescriptorAt, kSector);
  if (!pvd || (*pvd)[0] != 1 || tol::as_chars(std::span(*pvd).subspan(1, 5)) != "CD001") return std::nullopt;
  return pvd;
}

bool shorter_than_said(const Source& image, const tol::Bytes& pvd) {
  tol::ByteReader head(pvd);
  head.seek(kVolumeBlocksAt);
  const std::uint64_t blocks = head.u32();
  head.seek(kBlockSizeAt);
  return blocks * head.u16() > image.size;
}
}  // namespace

bool cut_short(const Source& image) {
  auto pvd = primary_descriptor(image);
  return pvd && shorter_than_said(image, *pvd);
}

bool cut_short_in(const std::filesystem::path& image) {
  return over_file(image, false, [](const Source& source) { return cut_short(source); });
}

std::optional<std::vector<std::uint8_t>> param_sfo(const Source& image) {
  auto pvd = primary_descriptor(image);
  if (!pvd) return std::nullopt;
  // A copy cut short (a download or a copy that stopped) is refused here, whatever part
  // is missing, rather than by the install once it reads past the end.
  if (shorter_than_said(image, *pvd)) return std::nullopt;
  auto root = read_dir(image, parse_record(std::span(*pvd).subspan(kRootRecordAt, kMinRecord)));
  if (!root) return std::nullopt;
  auto game = find_record(*root, "PS3_GAME", true);
  if (!game) return std::nullopt;
  auto game_dir = read_dir(image, *game);
  if (!game_dir) return std::nullopt;
  auto sfo = find_record(*game_dir, "PARAM.SFO", false);
  if (!sfo || sfo->size > kMaxSfoBytes) return std::nullopt;
  return read_bytes(image, sfo->sector * kSector, sfo->size);
}

std::optional<std::vector<std::uint8_t>> param_sfo_in(std::span<const std::uint8_t> image) {
  return param_sfo({image.size(), [image](std::uint64_t offset, std::span<std::uint8_t> into) {
                      std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
                      return true;
                    }});
}

std::optional<std::vector<std::uint8_t>> read_param_sfo(const std::filesystem::path& image) {
  return over_file(image, std::optional<std::vector<std::uint8_t>>{}, [](const Source& source) { return param_sfo(source); });
}

}  // namespace iso9660
