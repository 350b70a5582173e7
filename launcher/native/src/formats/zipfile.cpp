#include "formats/zipfile.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "core/fileio.h"
#include "core/threads.h"
#include "core/text.h"

namespace zipfile {

namespace {

namespace fs = std::filesystem;
using tol::Bytes;
using tol::ByteSpan;

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::size_t kEndSize = 22;
constexpr std::uint64_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kVersionMadeBy = 0x0314;  // Unix, 2.0
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint32_t kRegularFile = 0x81A40000;  // mode 0100644 in the high half
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kCount64 = 0xFFFF;
constexpr std::uint32_t kSize64 = 0xFFFFFFFF;
constexpr std::uint64_t kHeadroom = 4096;

std::uint32_t crc32_of(ByteSpan data) {
  return static_cast<std::uint32_t>(::crc32_z(0, data.data(), data.size()));
}

// Raw deflate at level 6 when the result is shorter than the data; nothing otherwise. The
// output room is one byte short of the data, so an incompressible member stops early.
std::optional<Bytes> deflate_smaller(ByteSpan data) {
  if (data.empty()) return std::nullopt;
  z_stream z{};
  if (::deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  const std::size_t room = data.size() - 1;
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[std::max<std::size_t>(room, 1)]);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = buf.get();
  z.avail_out = static_cast<uInt>(room);
  const int rc = ::deflate(&z, Z_FINISH);
  const std::size_t produced = room - z.avail_out;
  ::deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return Bytes(buf.get(), buf.get() + produced);
}

// Inflates raw deflate into `expect` bytes. Output past `expect` is counted but not kept, and
// inflating stops once `cap` bytes came out: a stream that long is refused as damaged by the
// caller without ever being inflated whole.
struct Inflated {
  Bytes data;
  std::uint64_t produced = 0;
};
tol::Result<Inflated> inflate_capped(ByteSpan in, std::uint64_t expect, std::uint64_t cap) {
  z_stream z{};
  if (::inflateInit2(&z, -15) != Z_OK) return tol::err("cannot start the decompressor");
  Inflated r;
  r.data.resize(static_cast<std::size_t>(expect));
  std::uint8_t spill[1 << 15];
  std::size_t fed = 0;
  int rc = Z_OK;
  while (r.produced < cap) {
    if (z.avail_in == 0 && fed < in.size()) {
      std::size_t n = std::min<std::size_t>(in.size() - fed, 1u << 30);
      z.next_in = const_cast<Bytef*>(in.data() + fed);
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    std::uint64_t room = cap - r.produced;
    std::uint8_t* into = spill;
    std::uint64_t want = std::min<std::uint64_t>(sizeof spill, room);
    if (r.produced < expect) {
      into = r.data.data() + r.produced;
      want = std::min<std::uint64_t>({expect - r.produced, room, 1u << 30});
    }
    z.next_out = into;
    z.avail_out = static_cast<uInt>(want);
    rc = ::inflate(&z, Z_NO_FLUSH);
    r.produced += want - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    std::string why = rc == Z_BUF_ERROR ? "compressed data ends early"
                      : z.msg           ? z.msg
                                        : "decompression failed";
    ::inflateEnd(&z);
    return tol::err(std::move(why));
  }
  ::inflateEnd(&z);
  return r;
}

}  // namespace

DosTime dos_from_unix(std::uint64_t secs) {
  const auto c = tol::civil_from_days(static_cast<std::int64_t>(secs / 86400));
  if (c.y < 1980) return {0, 0x0021};
  const std::int64_t year = std::min<std::int64_t>(c.y, 2107);
  const std::uint64_t sod = secs % 86400;
  return {static_cast<std::uint16_t>(sod / 3600 * 2048 + sod % 3600 / 60 * 32 + sod % 60 / 2),
          static_cast<std::uint16_t>((year - 1980) * 512 + c.m * 32 + c.d)};
}

std::uint64_t unix_from_dos(std::uint16_t time, std::uint16_t date) {
  const std::int64_t year = 1980 + (date >> 9);
  const unsigned month = std::clamp<unsigned>((date >> 5) & 0x0F, 1, 12);
  const unsigned day = std::max<unsigned>(date & 0x1F, 1);
  const std::int64_t days = tol::days_from_civil(year, month, 1) + (day - 1);
  const std::uint64_t hour = time >> 11, minute = (time >> 5) & 0x3F, second = 2 * (time & 0x1F);
  return static_cast<std::uint64_t>(days) * 86400 + hour * 3600 + minute * 60 + second;
}

namespace {

// One member as it will be stored: its CRC-32 and, when deflate made it smaller, the
// compressed bytes.
struct Packed {
  std::uint32_t crc = 0;
  std::optional<Bytes> deflated;
};

// Compresses every member, on several threads when there is enough to do; each member is
// done by one thread, so the bytes are the same as on one.
std::vector<Packed> pack_all(const std::vector<Entry>& entries) {
  std::vector<Packed> packed(entries.size());
  std::uint64_t total = 0;
  for (const Entry& e : entries) total += e.data.size();
  tol::parallel_for(entries.size(), tol::threads_for(total, entries.size()), [&](std::size_t i) {
    const Entry& e = entries[i];
    if (e.name.size() > 0xFFFF || e.data.size() > 0xFFFFFFFF) return;  // refused later
    packed[i] = {crc32_of(e.data), deflate_smaller(e.data)};
  });
  return packed;
}

}  // namespace

tol::Result<Bytes> encode(const std::vector<Entry>& entries, std::uint64_t max_size) {
  const std::vector<Packed> packed = pack_all(entries);
  Bytes out, central;
  std::uint64_t size = kEndSize, dir_size = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& d = packed[i].deflated;
    size += 30 + 46 + 2 * entries[i].name.size() + (d ? d->size() : entries[i].data.size());
    dir_size += 46 + entries[i].name.size();
  }
  out.reserve(static_cast<std::size_t>(std::min(size, max_size + 1)));
  central.reserve(static_cast<std::size_t>(std::min(dir_size, max_size + 1)));
  tol::ByteWriter w(out), c(central);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.name.size() > 0xFFFF) return tol::err("{}: name too long", e.name);
    if (e.data.size() > 0xFFFFFFFF) return tol::err("archive too large");
    const std::uint32_t crc = packed[i].crc;
    const auto& deflated = packed[i].deflated;
    const ByteSpan stored = deflated ? ByteSpan(*deflated) : ByteSpan(e.data);
    const std::uint16_t method = deflated ? kDeflated : kStored;
    const std::uint64_t offset = out.size();
    if (offset + stored.size() + kHeadroom > max_size) return tol::err("archive too large");
    const DosTime dos = dos_from_unix(e.mtime);
    const auto name_len = static_cast<std::uint16_t>(e.name.size());
    const auto stored_len = static_cast<std::uint32_t>(stored.size());
    const auto data_len = static_cast<std::uint32_t>(e.data.size());

    w.u32(kLocalSig).u16(kVersionNeeded).u16(kFlagUtf8).u16(method).u16(dos.time).u16(dos.date)
        .u32(crc).u32(stored_len).u32(data_len).u16(name_len).u16(0).bytes(e.name).bytes(stored);
    c.u32(kCentralSig).u16(kVersionMadeBy).u16(kVersionNeeded).u16(kFlagUtf8).u16(method)
        .u16(dos.time).u16(dos.date).u32(crc).u32(stored_len).u32(data_len).u16(name_len)
        .u16(0).u16(0).u16(0).u16(0).u32(kRegularFile).u32(static_cast<std::uint32_t>(offset))
        .bytes(e.name);
  }
  if (entries.size() > 0xFFFF) return tol::err("too many files");
  // Long names can carry the directory past what its 32-bit fields describe even when every
  // member passed the test above; such an archive would be corrupt, so it is refused too.
  const std::uint64_t central_at = out.size();
  if (central_at + central.size() + kEndSize > max_size) return tol::err("archive too large");
  out.insert(out.end(), central.begin(), central.end());
  const auto count = static_cast<std::uint16_t>(entries.size());
  w.u32(kEndSig).u16(0).u16(0).u16(count).u16(count).u32(static_cast<std::uint32_t>(central.size()))
      .u32(static_cast<std::uint32_t>(central_at)).u16(0);
  return out;
}

tol::Result<std::vector<Entry>> decode(ByteSpan archive, const Limits& limits, std::string_view path) {
  const std::uint64_t n = archive.size();
  auto not_zip = [&] { return tol::err("{}: not a zip file (or a damaged one)", path); };
  auto zip64 = [&] { return tol::err("{}: ZIP64 archives are not supported", path); };

  // The end record: the signature nearest the end, within the longest comment of it.
  std::optional<std::uint64_t> end_at;
  if (n >= 4) {
    const std::uint64_t hi = n >= kEndSize ? n - kEndSize : 0;
    const std::uint64_t lo = n >= kEndSize + kMaxComment ? n - kEndSize - kMaxComment : 0;
    for (std::uint64_t p = hi + 1; p-- > lo;) {
      tol::ByteReader r(archive, p);
      if (r.u32() == kEndSig && r.ok()) { end_at = p; break; }
    }
  }
  if (!end_at) return not_zip();
  tol::ByteReader end(archive, *end_at);
  if (!end.has(kEndSize)) return not_zip();  // the whole record, not just the fields used
  end.skip(10);
  const std::uint16_t count = end.u16();
  end.skip(4);
  const std::uint32_t central_at = end.u32();
  if (count == kCount64 || central_at == kSize64) return zip64();
  if (central_at >= n) return not_zip();
  if (count > limits.max_files) return tol::err("{}: too many files ({})", path, count);

  std::vector<Entry> out;
  std::uint64_t total = 0;
  tol::ByteReader dir(archive, central_at);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t sig = dir.u32();
    dir.skip(4);  // versions
    const std::uint16_t flags = dir.u16();
    const std::uint16_t method = dir.u16();
    const std::uint16_t time = dir.u16();
    const std::uint16_t date = dir.u16();
    const std::uint32_t crc = dir.u32();
    const std::uint32_t packed_size = dir.u32();
    const std::uint32_t size = dir.u32();
    const std::uint16_t name_len = dir.u16();
    const std::uint16_t extra_len = dir.u16();
    const std::uint16_t comment_len = dir.u16();
    dir.skip(8);  // disk, attributes
    const std::uint32_t local_at = dir.u32();
    const ByteSpan raw_name = dir.take(name_len);
    dir.skip(std::uint64_t{extra_len} + comment_len);  // must lie inside the file as well
    if (!dir.ok() || sig != kCentralSig) return not_zip();

    std::string name = tol::s(tol::as_chars(raw_name));
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!name.empty() && name.back() == '/') continue;  // a folder member
    if (flags & kFlagEncrypted) return tol::err("{}: encrypted archives are not supported", name);
    if (packed_size == kSize64 || size == kSize64) return zip64();
    if (size > limits.max_file_bytes) return tol::err("{}: too large for a save file", name);
    total += size;
    if (total > limits.max_total_bytes) return tol::err("{}: too large for a save archive", path);

    tol::ByteReader local(archive, local_at);
    const std::uint32_t local_sig = local.u32();
    local.skip(22);
    const std::uint16_t local_name = local.u16();
    const std::uint16_t local_extra = local.u16();
    local.skip(std::uint64_t{local_name} + local_extra);
    const ByteSpan packed = local.take(packed_size);
    if (!local.ok() || local_sig != kLocalSig) return not_zip();

    Entry e{std::move(name), {}, unix_from_dos(time, date)};
    if (method == kStored) {
      e.data.assign(packed.begin(), packed.end());
    } else if (method == kDeflated) {
      auto inflated = inflate_capped(packed, size, limits.max_file_bytes + 1);
      if (!inflated) return tol::err("{}: {}", e.name, inflated.error());
      if (inflated->produced != size) return tol::err("{}: damaged (size or CRC mismatch)", e.name);
      e.data = std::move(inflated->data);
    } else {
      return tol::err("{}: compression method {} is not supported", e.name, method);
    }
    if (e.data.size() != size || crc32_of(e.data) != crc)
      return tol::err("{}: damaged (size or CRC mismatch)", e.name);
    out.push_back(std::move(e));
  }
  return out;
}

tol::Result<void> write(const fs::path& path, const std::vector<Entry>& entries) {
  const Bytes archive = TRY(encode(entries));
  if (auto written = tol::replace_file(path, tol::as_chars(archive)); !written)
    return tol::err("{}: {}", tol::s(path), written.error());
  return {};
}

tol::Result<std::vector<Entry>> read(const fs::path& path, const Limits& limits) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return tol::err(tol::file_error(path, ec));
  const std::uint64_t most = limits.max_total_bytes > UINT64_MAX - (1u << 20)
                                 ? UINT64_MAX
                                 : limits.max_total_bytes + (1u << 20);
  if (size > most) return tol::err("{}: too large for a save archive", tol::s(path));
  // Read no more than the size allowed, even if the file grew since it was measured.
  const auto bytes = tol::read_bytes(path, most);
  if (!bytes) return tol::err("{}: {}", tol::s(path), bytes.error());
  return decode(tol::as_bytes(*bytes), limits, tol::s(path));
}

}  // namespace zipfile
