// The pictures the page shows by address, not inline in an answer: a save slot's ICON0.PNG
// in the saves manager, the disc's ICON0.PNG and PIC1.PNG on Home. Whoever lists a picture
// names its file here and gets an address for it, an opaque token below kPicturePrefix that
// the page's own scheme serves; the window's scheme handler hands the address back and gets
// the picture's bytes, read afresh from the file, off the main thread.
// Only files named here are served, and each only while it is the version that was named
// (the same file, unchanged): an address never lets the page choose a path, a file swapped
// or replaced by a link since is refused, and nothing is read through a link.
// The same version of a file keeps its address, so the web view's cache serves it again;
// a changed file gets a new one.
// A listing that names many pictures holds them (PictureShelf::Hold): what it names stays
// served while it lives, however many, so that every address it gave is good for as long
// as the page may ask; what no one holds is the newest `kept`, and held ones are let go to
// that count when their holder ends.
// Thread-safe: the listings name pictures on the pools, the window reads them anywhere.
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
#include <vector>

#include "core/expected.h"
#include "core/fileio.h"

namespace tol {

// The path every picture's address starts with, on the page's origin.
inline constexpr std::string_view kPicturePrefix = "/picture/";

// The pictures named so far: those held, and the newest `kept` of the rest.
class PictureShelf {
  struct Named;

 public:
  static constexpr std::size_t kKept = 4096;
  // The pictures one listing named: each served while the hold lives. Only moved, never
  // copied; whoever keeps the listing keeps its hold beside it.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept { *this = std::move(other); }
    Hold& operator=(Hold&& other) noexcept;
    ~Hold() { release(); }

   private:
    friend class PictureShelf;
    void release();
    PictureShelf* shelf_ = nullptr;  // the one that named into it
    std::vector<std::list<Named>::iterator> held_;  // changed under the shelf's lock
  };

  // The time now, against which a file's last change is judged settled (tests pass another).
  using Now = FileStamp::Time (*)();
  explicit PictureShelf(std::size_t kept = kKept, Now now = [] { return std::chrono::system_clock::now(); });

  // The address of the picture at `png`: none when it or the folder holding it is a link,
  // or it is not a regular file of fewer than `limit` bytes. With `hold` (one that
  // names on this shelf only), the picture stays served while the hold lives.
  std::optional<std::string> name(const std::filesystem::path& png, std::uint64_t limit, Hold* hold = nullptr);
  // The bytes of the picture an address names: refused unless the address was given by
  // name() and the file is still that version, read without following a link.
  Result<std::string> read(std::string_view address);
  // How many pictures no one holds are kept (tests make it small).
  void keep(std::size_t kept);

 private:
  struct Named {
    std::filesystem::path png;
    FileStamp stamp;
    std::string address;
    std::string version;    // its key in by_version_; empty for a file that may still change
    std::size_t holds = 0;  // the holds naming it: in held_ while there are any
  };
  // Lets go of the oldest pictures no one holds, down to kept_. Under the lock.
  void trim();
  std::mutex mutex_;
  std::size_t kept_;
  Now now_;
  std::list<Named> named_;  // held by no one, newest first
  std::list<Named> held_;
  std::unordered_map<std::string, std::list<Named>::iterator> by_address_;
  std::unordered_map<std::string, std::list<Named>::iterator> by_version_;  // of settled files
  std::mt19937_64 random_;
};

// The launcher's one shelf: the listings name their pictures there, the window serves them.
PictureShelf& picture_shelf();

}  // namespace tol
