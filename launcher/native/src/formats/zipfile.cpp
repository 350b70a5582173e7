/*
 * Writes and reads zip archives without ZIP64. write_to takes Source items in order, loads and
 * compresses plain ones in batches on worker threads, and emits local headers and data through an
 * Output while building central directory records, then adds the end record. A streamed member
 * gets a placeholder local header that is patched once its bytes are out. encode_all targets
 * memory and write_from a file replacement. On reading, Archive finds the end record, walks the
 * directory and checks each local header against Limits to record Members. extract then feeds a
 * member through fetch, inflating it if needed, and checks its size and CRC.
 */
#include "formats/zipfile.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/threads.h"
#include "core/text.h"
#include "core/times.h"

namespace zipfile {

namespace {

namespace fs = std::filesystem;
using tol::Bytes;
using tol::ByteSpan;

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
// The end record's fixed length, without its trailing comment.
constexpr std::size_t kEndSize = 22;
// The longest possible archive comment, which bounds how far back from the end the end record can
// start.
constexpr std::uint64_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kVersionMadeBy = 0x0314;  // Unix, 2.0
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint32_t kRegularFile = 0x81A40000;  // mode 0100644 in the high half
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// Count and size fields holding these values mean a ZIP64 record carries the real value; the
// reader refuses them.
constexpr std::uint16_t kCount64 = 0xFFFF;
constexpr std::uint32_t kSize64 = 0xFFFFFFFF;
// Slack kept below max_size whenever a member is placed, leaving room for the directory and end
// record. The exact check is made before the directory is written.
constexpr std::uint64_t kHeadroom = 4096;

std::uint32_t crc32_of(ByteSpan data) {
  // Starting from 0 gives the standard CRC-32 that zip headers store.
  return static_cast<std::uint32_t>(::crc32_z(0, data.data(), data.size()));
}

// Raw deflate at level 6 when the result is shorter than the data; nothing otherwise. The
// output room is one byte short of the data, so an incompressible member stops early.
std::optional<Bytes> deflate_smaller(ByteSpan data) {
  // Empty data is stored as is; it also keeps `room` below from wrapping around.
  if (data.empty()) return std::nullopt;
  z_stream z{};
  // Negative window bits select raw deflate with no zlib wrapper, the form zip stores.
  if (::deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  // If the compressed form needs `room` bytes or more, deflate cannot finish. For 100 bytes of
  // data, only a result of at most 99 bytes is accepted.
  const std::size_t room = data.size() - 1;
  // A one-byte member has room 0. The buffer still gets one byte, but avail_out is 0, so deflate
  // never finishes and the member is stored.
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[std::max<std::size_t>(room, 1)]);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = buf.get();
  z.avail_out = static_cast<uInt>(room);
  const int rc = ::deflate(&z, Z_FINISH);
  const std::size_t produced = room - z.avail_out;
  ::deflateEnd(&z);
  // Running out of room, or any failure, leaves the member stored.
  if (rc != Z_STREAM_END) return std::nullopt;
  return Bytes(buf.get(), buf.get() + produced);
}

}  // namespace

// DOS time packs hour * 2048 + minute * 32 + seconds / 2, so odd seconds round down: 13:45:31
// gives 26624 + 1440 + 15 = 28079. The date packs (year - 1980) * 512 + month * 32 + day. Dates
// before 1980 become 1980-01-01 at midnight (date 1 * 32 + 1), and years past 2107, the largest
// the 7-bit field holds, are capped.
DosTime dos_from_unix(std::uint64_t secs) {
  const auto c = tol::civil_from_days(static_cast<std::int64_t>(secs / 86400));
  if (c.y < 1980) return {0, 0x0021};
  const std::int64_t year = std::min<std::int64_t>(c.y, 2107);
  const std::uint64_t sod = secs % 86400;
  return {static_cast<std::uint16_t>(sod / 3600 * 2048 + sod % 3600 / 60 * 32 + sod % 60 / 2),
          static_cast<std::uint16_t>((year - 1980) * 512 + c.m * 32 + c.d)};
}

// Month is clamped to 1-12 and day to at least 1, so damaged fields still give a date. The day is
// added as an offset from the 1st, so day 31 of a 30-day month rolls into the next month. Hour and
// minute are not clamped.
std::uint64_t unix_from_dos(std::uint16_t time, std::uint16_t date) {
  const std::int64_t year = 1980 + (date >> 9);
  const unsigned month = std::clamp<unsigned>((date >> 5) & 0x0F, 1, 12);
  const unsigned day = std::max<unsigned>(date & 0x1F, 1);
  const std::int64_t days = tol::days_from_civil(year, month, 1) + (day - 1);
  const std::uint64_t hour = time >> 11, minute = (time >> 5) & 0x3F, second = 2 * (time & 0x1F);
  return static_cast<std::uint64_t>(days) * 86400 + hour * 3600 + minute * 60 + second;
}

namespace {

constexpr std::uint64_t kBatchBytesPerThread = 1 << 20;  // members loaded and compressed at once
constexpr std::size_t kFlushBytes = 1 << 20;    // headers and small members gathered per write
constexpr std::size_t kPieceBytes = 256 << 10;  // what a member is read and inflated in

using Sink = std::function<tol::Result<void>(ByteSpan)>;

// Where the archive goes: appended in order, with a streamed member's header written over
// once its bytes are out, and its bytes cut off when they are stored again undeflated.
struct Output {
  // Receives the archive bytes in order.
  Sink append;
  // Writes `bytes` over earlier output at absolute offset `at`.
  std::function<tol::Result<void>(std::uint64_t at, ByteSpan bytes)> patch;
  // Cuts the output back to `size` bytes; later appends continue from there.
  std::function<tol::Result<void>(std::uint64_t size)> truncate;
};

// One member as it will be stored: its name, its bytes (dropped once deflate made them
// smaller), its size, CRC-32 and, when deflate made it smaller, the compressed bytes.
struct Packed {
  std::string name;
  // Kept as a Result so a load error from a worker thread waits to be reported in source order.
  tol::Result<std::string> data = std::string();
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::optional<Bytes> deflated;
};

struct Header {
  // `stored` is the length as written (compressed or not) and `size` the original length. Both are
  // 32-bit, so callers refuse anything larger first.
  std::uint16_t method = kStored;
  DosTime dos;
  std::uint32_t crc = 0, stored = 0, size = 0;
};

void local_header(tol::ByteWriter& w, const Header& h, std::string_view name) {
  // 30 fixed bytes plus the name, with no extra field. The UTF-8 flag marks the name's encoding.
  w.u32(kLocalSig).u16(kVersionNeeded).u16(kFlagUtf8).u16(h.method).u16(h.dos.time).u16(h.dos.date)
      .u32(h.crc).u32(h.stored).u32(h.size).u16(static_cast<std::uint16_t>(name.size())).u16(0).bytes(name);
}

// 46 fixed bytes plus the name. `offset` is where this member's local header starts.
void central_header(tol::ByteWriter& c, const Header& h, std::string_view name, std::uint64_t offset) {
  c.u32(kCentralSig).u16(kVersionMadeBy).u16(kVersionNeeded).u16(kFlagUtf8).u16(h.method)
      .u16(h.dos.time).u16(h.dos.date).u32(h.crc).u32(h.stored).u32(h.size)
      .u16(static_cast<std::uint16_t>(name.size())).u16(0).u16(0).u16(0).u16(0).u32(kRegularFile)
      .u32(static_cast<std::uint32_t>(offset)).bytes(name);
}

// A member given in pieces, from `data_at` on (its local header, written with zeros for
// what is not known yet, lies before). Deflated piece by piece as the bytes come; when that
// did not make it smaller, the bytes are cut off and asked for again to be stored. Answers
// the header to write over the first one. The limits are checked as the bytes come, so a
// member past them fails without being read to its end.
tol::Result<Header> put_streamed(const Source& s, std::uint64_t data_at, std::uint64_t max_size, const Output& out) {
  auto too_large = [] { return tol::err("archive too large"); };
  Header h;
  h.dos = dos_from_unix(s.mtime);
  std::uint64_t size = 0, stored = 0;
  std::uint32_t crc = 0;
  // take accumulates the original size and a running CRC, and fails as soon as the size passes 32
  // bits.
  auto take = [&](std::string_view piece) -> tol::Result<void> {
    size += piece.size();
    if (size > 0xFFFFFFFF) return too_large();
    crc = static_cast<std::uint32_t>(::crc32_z(crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size()));
    return {};
  };
  // give counts the bytes written and checks the limit before appending. For example, with data_at
  // 100 and max_size 10000, more than 5804 bytes of member data fail.
  auto give = [&](ByteSpan bytes) -> tol::Result<void> {
    stored += bytes.size();
    if (data_at + stored + kHeadroom > max_size) return too_large();
    return out.append(bytes);
  };

  z_stream z{};
  if (::deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return tol::err("cannot start the compressor");
  // Ends the compressor on every return path, including TRY failures.
  std::unique_ptr<z_stream, decltype(&::deflateEnd)> ending(&z, &::deflateEnd);
  Bytes buf(kPieceBytes);
  // Drains the compressor through `buf`. With Z_NO_FLUSH it stops once all input is consumed and
  // the buffer was not filled, so nothing is pending. With Z_FINISH it loops until the stream
  // ends.
  auto run = [&](int flush) -> tol::Result<void> {
    for (;;) {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      const int rc = ::deflate(&z, flush);
      if (const std::size_t got = buf.size() - z.avail_out) TRY(give(ByteSpan(buf).first(got)));
      if (rc == Z_STREAM_END || (flush == Z_NO_FLUSH && z.avail_in == 0 && z.avail_out != 0)) return {};
      if (rc != Z_OK && rc != Z_BUF_ERROR) return tol::err("{}: compression failed", s.name);
    }
  };
  TRY(s.stream([&](std::string_view piece) -> tol::Result<void> {
    TRY(take(piece));
    while (!piece.empty()) {
      // avail_in is a uInt, so a piece is fed at most 1 GiB at a time.
      const std::size_t n = std::min<std::size_t>(piece.size(), 1u << 30);
      z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(piece.data()));
      z.avail_in = static_cast<uInt>(n);
      TRY(run(Z_NO_FLUSH));
      piece.remove_prefix(n);
    }
    return {};
  }));
  TRY(run(Z_FINISH));
  // The compressed form is kept only when it is strictly smaller. Otherwise the deflated bytes are
  // cut off at data_at and the source is streamed a second time, stored. Size and CRC are
  // recomputed, so the header describes the second pass. The method stays kStored.
  if (size > 0 && stored < size) {
    h.method = kDeflated;
  } else {
    TRY(out.truncate(data_at));
    size = stored = 0;
    crc = 0;
    TRY(s.stream([&](std::string_view piece) -> tol::Result<void> {
      TRY(take(piece));
      return give(tol::as_bytes(piece));
    }));
  }
  // The casts keep every value because take refused sizes above 32 bits, and stored never exceeds
  // size in either branch.
  h.crc = crc;
  h.stored = static_cast<std::uint32_t>(stored);
  h.size = static_cast<std::uint32_t>(size);
  return h;
}

// Loads and compresses the members in batches of a few MiB, several threads to a batch when
// there is enough to do, and hands the archive to `sink` in order. Each member is done by
// one thread, so the bytes are the same as on one. A streamed member is a batch of its own.
tol::Result<void> write_to(const std::vector<Source>& sources, std::uint64_t max_size, const Output& output) {
  // The entry counts in the end record are 16-bit.
  if (sources.size() > 0xFFFF) return tol::err("too many files");
  Bytes out, central;
  tol::ByteWriter w(out), c(central);
  std::uint64_t sent = 0;
  // Sends the buffered bytes. Afterwards, sent + out.size() is always the absolute offset of the
  // next byte written.
  auto flush = [&]() -> tol::Result<void> {
    if (out.empty()) return {};
    TRY(output.append(out));
    sent += out.size();
    out.clear();
    return {};
  };
  // As much at once as the threads that may share it take (one processor: a MiB).
  const std::uint64_t batch_limit = kBatchBytesPerThread * tol::threads_for(UINT64_MAX, SIZE_MAX);
  for (std::size_t first = 0; first < sources.size();) {
    if (const Source& s = sources[first]; s.stream) {
      // The name length field is 16-bit.
      if (s.name.size() > 0xFFFF) return tol::err("{}: name too long", s.name);
      // Flushes first, so `sent` is the offset where this member's local header starts.
      TRY(flush());
      const std::uint64_t offset = sent;
      if (offset + 30 + s.name.size() + kHeadroom > max_size) return tol::err("archive too large");
      // A placeholder header with zero CRC and sizes. Its length matches the final one because the
      // name and fields are fixed, so patching it later shifts nothing.
      local_header(w, Header{.method = kDeflated, .dos = dos_from_unix(s.mtime)}, s.name);
      const std::uint64_t data_at = offset + out.size();
      // The header must reach the output before put_streamed appends data directly after it.
      TRY(flush());
      // These wrappers keep `sent` matched to the output, including rewinding it when the deflated
      // attempt is cut off.
      const Header h = TRY(put_streamed(s, data_at, max_size, Output{
          [&](ByteSpan bytes) -> tol::Result<void> {
            TRY(output.append(bytes));
            sent += bytes.size();
            return {};
          },
          output.patch,
          [&](std::uint64_t size) -> tol::Result<void> {
            TRY(output.truncate(size));
            sent = size;
            return {};
          }}));
      Bytes head;
      tol::ByteWriter hw(head);
      local_header(hw, h, s.name);
      TRY(output.patch(offset, head));
      central_header(c, h, s.name, offset);
      ++first;
      continue;
    }
    // A batch always holds at least one member, even one larger than the limit. For a 4 MiB limit
    // and sizes of 3 and 2 MiB, the first member forms a batch alone.
    std::size_t end = first;
    std::uint64_t batch = 0;
    do batch += sources[end++].size;
    while (end < sources.size() && !sources[end].stream && batch + sources[end].size <= batch_limit);
    std::vector<Packed> packed(end - first);
    // Each worker touches only packed[k]. Failures are only recorded here and reported in the loop
    // below, so the first error in source order wins, whatever the thread timing.
    tol::parallel_for(packed.size(), tol::threads_for(batch, packed.size()), [&](std::size_t k) {
      Packed& p = packed[k];
      p.name = sources[first + k].name;
      if (p.name.size() > 0xFFFF) return;  // refused below
      p.data = sources[first + k].load(p.name);
      if (!p.data) return;
      p.size = p.data->size();
      if (p.size > 0xFFFFFFFF) return;
      p.crc = crc32_of(tol::as_bytes(*p.data));
      p.deflated = deflate_smaller(tol::as_bytes(*p.data));
      // Once the deflated copy is kept, the original bytes are released to bound memory per batch.
      if (p.deflated) std::string().swap(*p.data);
    });
    for (std::size_t k = 0; k < packed.size(); ++k) {
      const Source& s = sources[first + k];
      Packed& p = packed[k];
      if (p.name.size() > 0xFFFF) return tol::err("{}: name too long", p.name);
      if (!p.data) return std::unexpected(p.data.error());
      if (p.size > 0xFFFFFFFF) return tol::err("archive too large");
      const ByteSpan stored = p.deflated ? ByteSpan(*p.deflated) : tol::as_bytes(*p.data);
      // The absolute offset of this member's local header, counting bytes still buffered.
      const std::uint64_t offset = sent + out.size();
      if (offset + stored.size() + kHeadroom > max_size) return tol::err("archive too large");
      const Header h{p.deflated ? kDeflated : kStored, dos_from_unix(s.mtime), p.crc,
                     static_cast<std::uint32_t>(stored.size()), static_cast<std::uint32_t>(p.size)};
      local_header(w, h, p.name);
      // Large data is appended directly rather than copied into `out`. The buffer is flushed first
      // so its header goes out before the data.
      if (stored.size() >= kFlushBytes) {
        TRY(flush());
        TRY(output.append(stored));
        sent += stored.size();
      } else {
        w.bytes(stored);
        if (out.size() >= kFlushBytes) TRY(flush());
      }
      central_header(c, h, p.name, offset);
      // Releases the member's buffers once it is written.
      p = Packed{};
    }
    first = end;
  }
  // Long names can carry the directory past what its 32-bit fields describe even when every
  // member passed the test above; such an archive would be corrupt, so it is refused too.
  const std::uint64_t central_at = sent + out.size();
  if (central_at + central.size() + kEndSize > max_size) return tol::err("archive too large");
  TRY(flush());
  TRY(output.append(central));
  // The cast keeps the value because the count was refused above 0xFFFF.
  const auto count = static_cast<std::uint16_t>(sources.size());
  // The end record: disk numbers 0, entries on this disk and in total, directory size and offset,
  // and an empty comment.
  w.u32(kEndSig).u16(0).u16(0).u16(count).u16(count).u32(static_cast<std::uint32_t>(central.size()))
      .u32(static_cast<std::uint32_t>(central_at)).u16(0);
  return flush();
}

// Each loader refers to its Entry, so `entries` must outlive the returned sources. The empty last
// field means no member is streamed.
std::vector<Source> sources_of(const std::vector<Entry>& entries) {
  std::vector<Source> sources;
  sources.reserve(entries.size());
  for (const Entry& e : entries)
    sources.push_back({e.name, e.mtime, e.data.size(),
                       [&e](std::string&) -> tol::Result<std::string> { return std::string(tol::as_chars(e.data)); }, {}});
  return sources;
}

// An archive built in memory.
tol::Result<Bytes> encode_all(const std::vector<Source>& sources, std::uint64_t max_size) {
  // patch copies into bytes already present, and truncate resizes the buffer back.
  Bytes archive;
  TRY(write_to(sources, max_size, Output{
      [&](ByteSpan piece) -> tol::Result<void> {
        archive.insert(archive.end(), piece.begin(), piece.end());
        return {};
      },
      [&](std::uint64_t at, ByteSpan bytes) -> tol::Result<void> {
        std::copy(bytes.begin(), bytes.end(), archive.begin() + static_cast<std::ptrdiff_t>(at));
        return {};
      },
      [&](std::uint64_t size) -> tol::Result<void> {
        archive.resize(static_cast<std::size_t>(size));
        return {};
      }}));
  return archive;
}

}  // namespace

// The measured size only guides batching and is 0 when the size cannot be read. The file itself is
// read whole when the member is loaded, and a read failure is passed through `failed`.
Source file_source(std::string name, fs::path file, std::uint64_t mtime, tol::Links links,
                   std::function<tol::Error(const fs::path&, const tol::Error&)> failed) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(file, ec);
  return {std::move(name), mtime, ec ? 0 : size,
          [file = std::move(file), links, failed = std::move(failed)](std::string&) -> tol::Result<std::string> {
            auto bytes = tol::read_bytes(file, tol::kNoLimit, links);
            if (!bytes) return std::unexpected(failed(file, bytes.error()));
            return bytes;
          }};
}

tol::Result<Bytes> encode(const std::vector<Entry>& entries, std::uint64_t max_size) {
  return encode_all(sources_of(entries), max_size);
}

tol::Result<Bytes> encode_sources(const std::vector<Source>& sources, std::uint64_t max_size) {
  return encode_all(sources, max_size);
}

// The replacement is committed only after the whole archive, end record included, was written. A
// max_size of 0xFFFFFFFF keeps every offset within the 32-bit header fields.
tol::Result<void> write_from(const fs::path& path, const std::vector<Source>& sources) {
  auto in_path = [&](const tol::Error& e) { return tol::err("{}: {}", tol::s(path), e); };
  auto file = tol::FileReplacement::create(path);
  if (!file) return in_path(file.error());
  TRY(write_to(sources, 0xFFFFFFFF, Output{
      [&](ByteSpan piece) -> tol::Result<void> {
        if (auto written = file->write(tol::as_chars(piece)); !written) return in_path(written.error());
        return {};
      },
      [&](std::uint64_t at, ByteSpan bytes) -> tol::Result<void> {
        if (auto written = file->write_at(at, tol::as_chars(bytes)); !written) return in_path(written.error());
        return {};
      },
      [&](std::uint64_t size) -> tol::Result<void> {
        if (auto cut = file->truncate(size); !cut) return in_path(cut.error());
        return {};
      }}));
  if (auto done = file->commit(); !done) return in_path(done.error());
  return {};
}

tol::Result<void> write(const fs::path& path, const std::vector<Entry>& entries) {
  return write_from(path, sources_of(entries));
}

std::unexpected<tol::Error> Archive::not_zip() const {
  return std::unexpected(
      tol::Error(tol::ErrorKind::NotAZip, fmt::format("{}: not a zip file (or a damaged one)", path_)).with_subject(path_));
}

// The bounds test is written so that at + n cannot overflow. A Block keeps the bytes last read at
// block.at and is re-read only when the range falls outside it, at least block.least bytes clipped
// to the file end. A returned span stays valid only until the next fetch on the same Block.
std::optional<ByteSpan> Archive::fetch(Block& block, std::uint64_t at, std::size_t n) {
  if (at > size_ || n > size_ - at) return std::nullopt;
  if (!fd_) return bytes_.subspan(static_cast<std::size_t>(at), n);
  if (at < block.at || at + n > block.at + block.bytes.size()) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, block.least), size_ - at));
    block.bytes.resize(want);
    std::size_t got = 0;
    while (got < want) {
      // The read is retried on EINTR; a short read or end of file stops the loop with what was
      // read so far.
      const ssize_t r = ::pread(fd_.get(), block.bytes.data() + got, want - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    block.bytes.resize(got);
    block.at = at;
    if (got < n) return std::nullopt;  // the file shrank since it was measured
  }
  return ByteSpan(block.bytes).subspan(static_cast<std::size_t>(at - block.at), n);
}

tol::Result<void> Archive::list(const Limits& limits) {
  const std::uint64_t n = size_;
  auto zip64 = [&] { return tol::err("{}: ZIP64 archives are not supported", path_); };

  // The end record: the signature nearest the end, within the longest comment of it.
  std::optional<std::uint64_t> end_at;
  // hi is the last start where a full 22-byte record fits, and lo the earliest allowed by the
  // longest comment. For example, a 100-byte file gives hi 78 and lo 0. The search runs backwards
  // from hi down to lo inclusive.
  if (n >= 4) {
    const std::uint64_t hi = n >= kEndSize ? n - kEndSize : 0;
    const std::uint64_t lo = n >= kEndSize + kMaxComment ? n - kEndSize - kMaxComment : 0;
    const auto tail = fetch(dir_, lo, static_cast<std::size_t>(n - lo));
    if (!tail) return not_zip();
    for (std::uint64_t p = hi + 1; p-- > lo;) {
      tol::ByteReader r(*tail, p - lo);
      // For files shorter than 22 bytes, hi is 0. A signature found there still fails the
      // full-record fetch below.
      if (r.u32() == kEndSig && r.ok()) { end_at = p; break; }
    }
  }
  if (!end_at) return not_zip();
  const auto end_record = fetch(dir_, *end_at, kEndSize);
  if (!end_record) return not_zip();  // the whole record, not just the fields used
  tol::ByteReader end(*end_record);
  // Skips the signature, two disk numbers and the count on this disk, reaching the total entry
  // count; the directory size is then skipped to reach its offset.
  end.skip(10);
  const std::uint16_t count = end.u16();
  end.skip(4);
  const std::uint32_t central_at = end.u32();
  if (count == kCount64 || central_at == kSize64) return zip64();
  if (central_at >= n) return not_zip();
  if (count > limits.max_files) return tol::err("{}: too many files ({})", path_, count);

  // `at` moves through the directory records; `total` sums the original sizes against the total
  // limit.
  std::uint64_t total = 0, at = central_at;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto fixed = fetch(dir_, at, 46);
    if (!fixed) return not_zip();
    tol::ByteReader dir(*fixed);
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
    const auto raw_name = fetch(dir_, at + 46, name_len);
    // Advanced before the checks, so the test below also keeps the record's extra field and
    // comment inside the file.
    at += 46 + std::uint64_t{name_len} + extra_len + comment_len;
    if (!raw_name || at > n || sig != kCentralSig) return not_zip();  // extra and comment inside the file too

    std::string name = tol::s(tol::as_chars(*raw_name));
    // Backslash separators are turned into '/' before folder detection and before the name is
    // stored.
    std::replace(name.begin(), name.end(), '\\', '/');
    // Folder members are skipped without size checks and are not counted in the total.
    if (!name.empty() && name.back() == '/') continue;  // a folder member
    if (flags & kFlagEncrypted) return tol::err("{}: encrypted archives are not supported", name);
    if (packed_size == kSize64 || size == kSize64) return zip64();
    if (size > limits.max_file_bytes) return tol::err("{}: too large for a save file", name);
    total += size;
    if (total > limits.max_total_bytes) return tol::err("{}: too large for a save archive", path_);

    // The local header has its own name and extra lengths at offset 26, which may differ from the
    // directory's, so the data start is computed from them.
    const auto head = fetch(head_, local_at, 30);
    if (!head) return not_zip();
    tol::ByteReader local(*head);
    const std::uint32_t local_sig = local.u32();
    local.skip(22);
    const std::uint16_t local_name = local.u16();
    const std::uint16_t local_extra = local.u16();
    const std::uint64_t data_at = std::uint64_t{local_at} + 30 + local_name + local_extra;
    // The checks keep the member's compressed bytes within the file as measured.
    if (local_sig != kLocalSig || data_at > n || packed_size > n - data_at) return not_zip();
    if (method != kStored && method != kDeflated)
      return tol::err("{}: compression method {} is not supported", name, method);
    members_.push_back({std::move(name), size, unix_from_dos(time, date), data_at, packed_size, crc, method});
  }
  return {};
}

tol::Result<Archive> Archive::of_bytes(ByteSpan bytes, const Limits& limits, std::string_view path) {
  Archive a;
  a.path_ = path;
  a.bytes_ = bytes;
  a.size_ = bytes.size();
  TRY(a.list(limits));
  return a;
}

// The file may be larger than the total original size by 1 MiB, for headers and the directory; the
// limit is capped at UINT64_MAX when adding would overflow.
tol::Result<Archive> Archive::open(const fs::path& path, const Limits& limits) {
  Archive a;
  a.path_ = tol::s(path);
  auto fd = tol::open_file(path);
  if (!fd) return tol::err_at(a.path_, fd.error());
  a.fd_ = std::move(*fd);
  struct stat st {};
  if (::fstat(a.fd_.get(), &st) != 0) return tol::err("{}: {}", a.path_, tol::sys_error(errno));
  a.size_ = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t most = limits.max_total_bytes > UINT64_MAX - (1u << 20)
                                 ? UINT64_MAX
                                 : limits.max_total_bytes + (1u << 20);
  if (a.size_ > most) return tol::err("{}: too large for a save archive", a.path_);
  TRY(a.list(limits));
  return a;
}

tol::Result<void> Archive::extract(const Member& m, const Sink& sink) {
  const auto mismatch = [&] { return tol::err("{}: damaged (size or CRC mismatch)", m.name); };
  std::uint32_t crc = 0;
  std::uint64_t produced = 0;
  auto give = [&](ByteSpan piece) -> tol::Result<void> {
    crc = static_cast<std::uint32_t>(::crc32_z(crc, piece.data(), piece.size()));
    produced += piece.size();
    return sink(piece);
  };
  if (m.method == kStored) {
    // A stored member must have equal sizes; its pieces go to the sink unchanged.
    if (m.packed_size != m.size) return mismatch();
    for (std::uint64_t done = 0; done < m.packed_size;) {
      const auto piece = fetch(data_, m.data_at + done, std::min<std::uint64_t>(kPieceBytes, m.packed_size - done));
      if (!piece) return not_zip();
      TRY(give(*piece));
      done += piece->size();
    }
  } else {
    // Inflated in pieces through one buffer; more than the declared size is never handed
    // on, and inflating stops one byte past it, so a bomb costs no more than its claim.
    z_stream z{};
    if (::inflateInit2(&z, -15) != Z_OK) return tol::err("cannot start the decompressor");
    std::unique_ptr<z_stream, decltype(&::inflateEnd)> ending(&z, &::inflateEnd);
    out_.resize(kPieceBytes);
    std::uint64_t fed = 0, inflated = 0;
    for (;;) {
      // New input is fetched only once the previous piece is fully consumed.
      if (z.avail_in == 0 && fed < m.packed_size) {
        const auto piece = fetch(data_, m.data_at + fed, std::min<std::uint64_t>(kPieceBytes, m.packed_size - fed));
        if (!piece) return not_zip();
        z.next_in = const_cast<Bytef*>(piece->data());
        z.avail_in = static_cast<uInt>(piece->size());
        fed += piece->size();
      }
      // At most m.size + 1 - inflated bytes are requested. With m.size 10, the first call asks for
      // 11, and getting all 11 proves the stream holds more than declared.
      const auto want = static_cast<uInt>(std::min<std::uint64_t>(out_.size(), m.size + 1 - inflated));
      z.next_out = out_.data();
      z.avail_out = want;
      const int rc = ::inflate(&z, Z_NO_FLUSH);
      const std::uint64_t got = want - z.avail_out;
      inflated += got;
      if (inflated > m.size) return mismatch();
      if (got) TRY(give(ByteSpan(out_).first(static_cast<std::size_t>(got))));
      // Z_BUF_ERROR means no progress was possible. With the input used up and the stream not
      // ended, the compressed data is cut short.
      if (rc == Z_STREAM_END) break;
      if (rc == Z_OK) continue;
      return tol::err("{}: {}", m.name, rc == Z_BUF_ERROR ? "compressed data ends early"
                                         : z.msg          ? z.msg
                                                          : "decompression failed");
    }
  }
  // Also catches a stream that ended before the declared size.
  if (produced != m.size || crc != m.crc) return mismatch();
  return {};
}

tol::Result<Bytes> Archive::read(const Member& m) {
  Bytes data;
  // Reserving the declared size is bounded by the limits checked when listing.
  data.reserve(static_cast<std::size_t>(m.size));
  TRY(extract(m, [&](ByteSpan piece) -> tol::Result<void> {
    data.insert(data.end(), piece.begin(), piece.end());
    return {};
  }));
  return data;
}

namespace {

tol::Result<std::vector<Entry>> read_all(Archive& archive) {
  std::vector<Entry> out;
  out.reserve(archive.members().size());
  for (const Member& m : archive.members()) {
    // Read before the entry is built: a failed read returns from inside the statement
    // expression, which would skip the destruction of the entry's parts built so far.
    auto data = TRY(archive.read(m));
    out.push_back({m.name, std::move(data), m.mtime});
  }
  return out;
}

}  // namespace

// Lists the members with `limits` applied, then reads each one whole, in directory order.
tol::Result<std::vector<Entry>> decode(ByteSpan bytes, const Limits& limits, std::string_view path) {
  auto archive = TRY(Archive::of_bytes(bytes, limits, path));
  return read_all(archive);
}

tol::Result<std::vector<Entry>> read(const fs::path& path, const Limits& limits) {
  auto archive = TRY(Archive::open(path, limits));
  return read_all(archive);
}

}  // namespace zipfile
