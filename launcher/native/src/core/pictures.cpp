#include "core/pictures.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/fd.h"
#include "core/text.h"

namespace tol {

namespace fs = std::filesystem;

namespace {

// What stands at the path itself, links not followed.
bool lstat_of(const fs::path& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

std::string version_key(const fs::path& png, const FileStamp& s) {
  return fmt::format("{}\n{}:{}:{}:{}:{}", png.native(), s.dev, s.ino, s.size, s.mtime_ns, s.ctime_ns);
}

}  // namespace

PictureShelf::PictureShelf(std::size_t kept, Now now) : kept_(kept), now_(now), random_(std::random_device{}()) {}

std::optional<std::string> PictureShelf::name(const fs::path& png, std::uint64_t limit, Hold* hold) {
  struct stat folder {}, file {};
  if (!lstat_of(png.parent_path(), folder) || !S_ISDIR(folder.st_mode)) return std::nullopt;
  if (!lstat_of(png, file) || !S_ISREG(file.st_mode) || static_cast<std::uint64_t>(file.st_size) >= limit)
    return std::nullopt;
  const FileStamp stamp = FileStamp::of(file);
  // A file that may still change in place, unseen by its stamp, gets an address of its own
  // each time, so that no cache serves an older picture for it.
  std::string version = stamp.settled(now_()) ? version_key(png, stamp) : std::string();

  std::lock_guard lock(mutex_);
  std::list<Named>::iterator it;
  if (auto found = version.empty() ? by_version_.end() : by_version_.find(version); found != by_version_.end()) {
    it = found->second;
    if (it->holds == 0) named_.splice(named_.begin(), named_, it);
  } else {
    std::string address;
    do address = fmt::format("{}{:016x}{:016x}", kPicturePrefix, random_(), random_());
    while (by_address_.contains(address));
    it = named_.insert(named_.begin(), Named{png, stamp, address, version});
    by_address_.emplace(std::move(address), it);
    if (!version.empty()) by_version_.emplace(std::move(version), it);
  }
  if (hold) {
    hold->shelf_ = this;
    if (it->holds++ == 0) held_.splice(held_.begin(), named_, it);
    hold->held_.push_back(it);
  }
  std::string address = it->address;
  trim();
  return address;
}

void PictureShelf::trim() {
  while (named_.size() > kept_) {
    by_address_.erase(named_.back().address);
    if (!named_.back().version.empty()) by_version_.erase(named_.back().version);
    named_.pop_back();
  }
}

void PictureShelf::keep(std::size_t kept) {
  std::lock_guard lock(mutex_);
  kept_ = kept;
  trim();
}

PictureShelf::Hold& PictureShelf::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    shelf_ = std::exchange(other.shelf_, nullptr);
    held_ = std::exchange(other.held_, {});
  }
  return *this;
}

void PictureShelf::Hold::release() {
  if (!shelf_ || held_.empty()) return;
  std::lock_guard lock(shelf_->mutex_);
  // Let go of as the newest of those no one holds: the page may still show them a moment.
  for (auto it : held_)
    if (--it->holds == 0) shelf_->named_.splice(shelf_->named_.begin(), shelf_->held_, it);
  held_.clear();
  shelf_->trim();
}

Result<std::string> PictureShelf::read(std::string_view address) {
  fs::path png;
  FileStamp stamp;
  {
    std::lock_guard lock(mutex_);
    auto it = by_address_.find(std::string(address));
    if (it == by_address_.end()) return err("{}: not a picture the launcher listed", s(address));
    png = it->second->png;
    stamp = it->second->stamp;
  }
  // The folder and the file, each refused when it has become a link since.
  UniqueFd folder(::open(png.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const auto failed = [&](int e) { return err_code(e, "{}: {}", s(png), sys_error(e)); };
  if (!folder) return failed(errno);
  auto fd = open_file_at(folder.get(), png.filename().c_str(), Links::Refuse);
  if (!fd) return err_code(fd.error().code(), "{}: {}", s(png), fd.error().text());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return failed(errno);
  const auto changed = [&] { return err("{}: changed since it was listed", s(png)); };
  if (!(FileStamp::of(st) == stamp)) return changed();
  // One byte past the named size tells a file that has grown since.
  const auto size = static_cast<std::uint64_t>(stamp.size);
  auto bytes = read_fd(fd->get(), size + 1, size);
  if (!bytes) return err_code(bytes.error().code(), "{}: {}", s(png), bytes.error().text());
  if (bytes->size() != size) return changed();
  return std::move(*bytes);
}

PictureShelf& picture_shelf() {
  // Never destroyed: the window's pool threads may serve a picture while the process ends.
  static auto* shelf = new PictureShelf;
  return *shelf;
}

}  // namespace tol
