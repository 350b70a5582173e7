#include "saves/digest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "core/fileio.h"
#include "core/threads.h"
#include "saves/catalogue.h"

namespace saves {

bool counted(const std::string& rel) { return rel != "PARAM.SFO" && rel != "PARAM.PFD" && !rel.starts_with('.'); }

// The content hashes of many files at once, on several threads when there is enough to
// read (one file is one thread's work, so the values are those of one thread).
std::vector<std::uint64_t> hash_contents(const std::vector<const SlotFile*>& files) {
  std::vector<std::uint64_t> out(files.size());
  std::uint64_t bytes = 0;
  for (const SlotFile* f : files) bytes += f->size;
  tol::parallel_for(files.size(), tol::threads_for(bytes, files.size()),
                    [&](std::size_t i) { out[i] = fnv1a_file(files[i]->path).value_or(0); });
  return out;
}

// The slot hash's fold over a sorted file list, with the content hashes of its counted
// files in order.
std::uint64_t fold(const std::vector<SlotFile>& files, const std::uint64_t* contents) {
  std::uint64_t value = 0;
  for (const auto& f : files) {
    if (!counted(f.rel)) continue;
    value = *contents++ ^ std::rotl(value, 7) ^ fnv1a(f.rel);
  }
  return value;
}

std::uint64_t slot_hash(const fs::path& folder) {
  auto files = slot_files(folder, true);
  std::vector<const SlotFile*> hashed;
  for (const auto& f : files)
    if (counted(f.rel)) hashed.push_back(&f);
  return fold(files, hash_contents(hashed).data());
}

std::string side_digest(const Locations& loc, Side side, std::string_view user, const std::vector<std::string>& names) {
  std::uint64_t value = 0;
  for (const auto& name : names) {
    std::uint64_t h = 0;
    if (name == kCheckpoint) h = fnv1a_file(loc.usrdir(side) / kCheckpoint).value_or(0);
    else if (auto savedata = loc.savedata(side, user)) h = slot_hash(*savedata / name);
    value = std::rotl(value, 9) ^ h ^ fnv1a(name);
  }
  return hex16(value);
}

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h) {
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  // Eight bytes a load; the chain itself is byte by byte, as the hash is defined.
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    for (int k = 0; k < 8; ++k, w >>= 8) h = (h ^ (w & 0xFF)) * kPrime;
  }
  for (; n > 0; ++p, --n) h = (h ^ static_cast<unsigned char>(*p)) * kPrime;
  return h;
}

namespace {

// The hashes of files read before, by path, valid while the file is the same version; at
// most kHashCacheEntries of them (the files of a few hundred slots), all let go when full.
constexpr std::size_t kHashCacheEntries = 4096;
// Never destroyed (core/threads.h): a pool thread may still look at it while the process ends.
std::mutex hash_cache_mutex;
auto& hash_cache = *new std::unordered_map<std::string, std::pair<tol::FileStamp, std::uint64_t>>;

}  // namespace

std::optional<std::uint64_t> fnv1a_file(const fs::path& path, tol::FileStamp::Time now) {
  auto fd = tol::open_file(path, tol::Links::Refuse);
  if (!fd) return std::nullopt;
  struct stat st {};
  std::optional<tol::FileStamp> stamp;
  if (::fstat(fd->get(), &st) == 0) {
    stamp = tol::FileStamp::of(st);
    std::lock_guard l(hash_cache_mutex);
    auto it = hash_cache.find(path.native());
    if (it != hash_cache.end() && it->second.first == *stamp) return it->second.second;
  }
  std::uint64_t h = kFnvBasis;
  // Large reads into one buffer per thread, kept for the thread's next file.
  constexpr std::size_t kBlock = 256 << 10;
  thread_local std::unique_ptr<char[]> buf(new char[kBlock]);
  if (tol::read_pieces(fd->get(), {buf.get(), kBlock}, [&](std::string_view piece) {
        h = fnv1a(piece, h);
        return true;
      }))
    return std::nullopt;
  if (stamp && stamp->settled(now)) {
    std::lock_guard l(hash_cache_mutex);
    if (hash_cache.size() >= kHashCacheEntries && !hash_cache.contains(path.native())) hash_cache.clear();
    hash_cache[path.native()] = {*stamp, h};
  }
  return h;
}

std::string hex16(std::uint64_t value) { return fmt::format("{:016x}", value); }

}  // namespace saves
