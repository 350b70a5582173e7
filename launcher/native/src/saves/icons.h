// The slot pictures the saves manager shows by address, not inline in its answer. When the
// catalogue lists a slot it names the slot's ICON0.PNG here and gets an address for it,
// an opaque token below kIconPrefix that the page's own scheme serves; the window's scheme
// handler hands the address back and gets the picture's bytes, read afresh from the slot.
// Only files named here are served, and each only while it is the version that was named
// (the same file, unchanged): an address never lets the page choose a path, a file swapped
// or replaced by a link since is refused, and nothing is read through a link.
// The same version of a file keeps its address, so the web view's cache serves it again.
// Thread-safe: the catalogue names pictures on the pools, the window reads them anywhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/expected.h"
#include "core/fileio.h"

namespace saves {

namespace fs = std::filesystem;

// The largest picture shown; a larger ICON0.PNG gets no address.
inline constexpr std::uint64_t kIconLimit = 2 * 1024 * 1024;
// The path every picture's address starts with, on the page's origin.
inline constexpr std::string_view kIconPrefix = "/slot-icon/";

// The pictures named so far, the newest `kept` of them.
class IconShelf {
 public:
  static constexpr std::size_t kKept = 4096;
  // The time now, against which a file's last change is judged settled (tests pass another).
  using Now = tol::FileStamp::Time (*)();
  explicit IconShelf(std::size_t kept = kKept, Now now = [] { return std::chrono::system_clock::now(); });

  // The address of the picture at `png` (a slot folder's ICON0.PNG): none when it or its
  // folder is a link, or it is not a regular file of fewer than kIconLimit bytes.
  std::optional<std::string> name(const fs::path& png);
  // The bytes of the picture an address names: refused unless the address was given by
  // name() and the file is still that version, read without following a link.
  tol::Result<std::string> read(std::string_view address);

 private:
  struct Named {
    fs::path png;
    tol::FileStamp stamp;
    std::string address;
    std::string version;  // its key in by_version_; empty for a file that may still change
  };
  std::mutex mutex_;
  std::size_t kept_;
  Now now_;
  std::list<Named> named_;  // newest first
  std::unordered_map<std::string, std::list<Named>::iterator> by_address_;
  std::unordered_map<std::string, std::list<Named>::iterator> by_version_;  // of settled files
  std::mt19937_64 random_;
};

// The launcher's one shelf: the catalogue names its pictures there, the window serves them.
IconShelf& icon_shelf();

}  // namespace saves
