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

// Primary volume descriptor: type 1, "CD001", the root directory record at bytes 156-189.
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

// A record's name as compared: UTF-8 (invalid bytes replaced), ASCII upper case, cut at
// the version suffix.
std::string record_name(tol::ByteSpan name) {
  std::string text = tol::s(tol::as_chars(name));
  text = text.substr(0, text.find(';'));
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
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
    if (rec.dir == want_dir && rec.name == name) return rec;
  }
  return std::nullopt;
}

std::optional<tol::Bytes> read_dir(const Source& image, const Record& dir) {
  return read_bytes(image, dir.sector * kSector, std::min(dir.size, kMaxDirBytes));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> param_sfo(const Source& image) {
  auto pvd = read_bytes(image, kDescriptorAt, kSector);
  if (!pvd) return std::nullopt;
  tol::ByteReader head(*pvd);
  if (head.u8() != 1 || tol::as_chars(head.take(5)) != "CD001") return std::nullopt;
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
  auto file = tol::open_file(image);  // a FIFO must not hang the check
  struct stat st {};
  if (!file || ::fstat(file->get(), &st) != 0) return std::nullopt;
  return param_sfo({static_cast<std::uint64_t>(st.st_size), [fd = file->get()](std::uint64_t offset, std::span<std::uint8_t> into) {
                      std::size_t done = 0;
                      while (done < into.size()) {
                        ssize_t n = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
                        if (n < 0 && errno == EINTR) continue;
                        if (n <= 0) return false;
                        done += static_cast<std::size_t>(n);
                      }
                      return true;
                    }});
}

}  // namespace iso9660
