// Whole-file reads and writes, with the system's error text alone on failure (the callers
// put a path in front where their texts want one) and its errno kept beside it. Every
// descriptor is close-on-exec. The reader is the one for outside files: it never blocks
// on opening, takes only a regular file and reads at most its limit.
#pragma once

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/fd.h"

struct stat;

namespace tol {

// Whether a symbolic link at the path itself is followed (the folders above it are always
// resolved): save trees refuse one, so a slot's files are never read from elsewhere.
enum class Links { Follow, Refuse };

// A regular file opened for reading, the way every reader of an outside file starts: the
// open never blocks, so a FIFO or a device never hangs the caller, and anything but a
// regular file fails (EISDIR for a folder, ELOOP for a refused link, EINVAL for the rest),
// with the system's text alone; one whose errno has a kind (errno_kind) names the path as
// its subject.
Result<UniqueFd> open_file(const std::filesystem::path& path, Links links = Links::Follow);
// The same for the name `name` inside the folder open as `dir`.
Result<UniqueFd> open_file_at(int dir, const char* name, Links links = Links::Follow);

// A name as the *at system calls take it: `name` inside the folder open as `dir`, or a
// whole path with `dir` AT_FDCWD (at()). `path` names it in messages and in the records a
// test keeps of what was done; the call itself acts on `dir` and `name` only.
struct At {
  int dir;
  const char* name;
  const std::filesystem::path& path;
};
inline At at(const std::filesystem::path& path) { return {AT_FDCWD, path.c_str(), path}; }

inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// The bytes of a regular file opened by open_file, at most `max_bytes` of them.
Result<std::string> read_bytes(const std::filesystem::path& path, std::uint64_t max_bytes = kNoLimit,
                               Links links = Links::Follow);

// The whole of a regular file opened by open_file when it holds at most `limit` bytes;
// EFBIG when it holds more (a reader never takes a cut-off part for the file).
Result<std::string> read_limited(const std::filesystem::path& path, std::uint64_t limit, Links links = Links::Follow);

// One version of a file, as a cache of what was computed from it tells it from the next:
// its device, inode, size and change times. A file changed within the two seconds before
// `now` is not `settled`: the file system's clock may be too coarse to tell a later change
// of the same size apart, so a cache keeps nothing computed from it. The caches take `now`
// from their callers, the system clock unless one hands another.
struct FileStamp {
  using Time = std::chrono::system_clock::time_point;
  std::uint64_t dev = 0, ino = 0;
  std::int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
  static FileStamp of(const struct stat& st);
  bool settled(Time now = std::chrono::system_clock::now()) const;
  bool operator==(const FileStamp&) const = default;
};

// At most `max_bytes` from an open descriptor's position to its end; `expect` is the
// length it likely has (room for that much is taken at once).
Result<std::string> read_fd(int fd, std::uint64_t max_bytes, std::uint64_t expect);

// Opens the regular file at `path` for writing, created (permission bits `mode`, 0666 by
// default, before the process's file-creation mask) or emptied. A link at that name is
// never written through, symbolic or hard (a file with a second name elsewhere: emptying
// it would empty that one too), nor is anything that is not a regular file (a pipe, a
// device, a folder): the error says which, a link's of kind LinkedFile with the path as
// its subject.
Result<UniqueFd> create_for_writing(const std::filesystem::path& path);
// The same for a name inside an open folder.
Result<UniqueFd> create_for_writing_at(const At& file, unsigned mode = 0666);
// The same opened for appending: created when missing, never emptied.
Result<UniqueFd> open_for_appending_at(const At& file);
// The refusal of a link at `file`, symbolic or hard, by the verb of what was not done
// through it ("written", "read").
Error linked_file(const At& file, bool symbolic, std::string_view done);

// create_for_writing, then all of `bytes`.
Result<void> write_bytes(const std::filesystem::path& path, std::string_view bytes);

// Writes all of `bytes` to an open file; 0 or the errno of the failed write.
int write_all(int fd, std::string_view bytes);

// Reads an open file from its position to its end, or `limit` bytes, in pieces that fill
// `room` (the last one shorter), and hands each to `each` as it comes; a read a signal cut
// short goes on. `each` answers whether to go on. 0, or the errno value of the failed read.
int read_pieces(int fd, std::span<char> room, const std::function<bool(std::string_view piece)>& each,
                std::uint64_t limit = kNoLimit);

// Copies the whole of the open regular file `from`, from its start, to the same offsets of
// the open file `to` and gives `to` the same length. Where the system tells where a file's
// data lies, its holes stay holes: a sparse file takes no more room copied. 0, or the
// errno value of the read or write that failed (EIO when `from` ended before the length
// it had when the copy began); the caller still syncs `to`.
int copy_whole(int from, int to);

// How a file is replaced. A symbolic link at the target's name is either followed to the
// file it leads to, which is replaced where it lies (a player's own settings kept in a
// dotfiles folder: the one rule for a file of theirs the launcher rewrites), or, as
// everywhere in trees something else writes (saves, reports, the play folder), never
// followed: the new file takes the link's place and its target stays as it was.
struct Replacing {
  std::optional<unsigned> mode;  // exactly these permission bits; else the replaced file's
  Links links = Links::Refuse;
  std::uint64_t mtime = 0;  // when not 0, the new file's modification time (Unix seconds)
};

// Where a path leads when its links are followed: the path itself, or the end of the
// symbolic links at its name (the folders above are resolved by the system), a broken
// link's target included (a write creates it). Fails with "{path}: {error}" past 40 links
// or when a link cannot be read.
Result<std::filesystem::path> link_end(const std::filesystem::path& path);

// Replaces the file `target` whole. The bytes go to a new hidden sibling of a name no
// other write uses (".{name}.{pid}-{n}.tmp"), created exclusively, are flushed to the disk
// and renamed over the target: a reader sees the old file or the new one, never a part,
// and two writers at once (threads or processes) never share a temporary file; the last
// rename wins. The temporary files of writers that died before their rename are removed
// first. Without a mode the file keeps the permission bits of the regular file it
// replaces (a private file stays private), its owner's reading added so that the writer
// can read back what it wrote, and a new file gets 0666 before the mask. On failure the
// target is as it was and the temporary file is gone. The folder must exist. The one way
// the launcher replaces a file.
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes, const Replacing& how = {});

// Replaces `target` as replace_file does with a whole copy of the regular file at `from`
// (links there followed; holes stay holes), synced before it takes the name. Fails with
// "{path}: {error}" naming the file it stopped on.
Result<void> replace_with_copy(const std::filesystem::path& from, const std::filesystem::path& target,
                               const Replacing& how = {});

// The same replacement written in pieces, for a file too large to hold in memory whole:
// `create` opens the hidden sibling (and notes the mode replace_file would give), `write`
// appends, `commit` sets the mode and time, flushes and renames it over the target.
// Dropped uncommitted (or after a failure) the sibling is removed and the target is as it
// was.
class FileReplacement {
 public:
  static Result<FileReplacement> create(const std::filesystem::path& target, const Replacing& how = {});
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  ~FileReplacement();
  Result<void> write(std::string_view bytes);
  // Writes over bytes written already, from `offset` (a header filled in once what follows
  // it is known); the next write still goes on at the end.
  Result<void> write_at(std::uint64_t offset, std::string_view bytes);
  // Cuts what was written back to its first `size` bytes; the next write goes on there.
  Result<void> truncate(std::uint64_t size);
  Result<void> commit();
  // Where the bytes are written until the commit (a program may read them there first).
  const std::filesystem::path& working_path() const { return tmp_; }
  // The temporary file, open for writing, for a writer that fills it itself (a copy).
  int fd() const { return fd_.get(); }

 private:
  FileReplacement(std::filesystem::path target, std::filesystem::path tmp, UniqueFd fd, Replacing how);
  Result<void> fail(int errnum);
  std::filesystem::path target_, tmp_;
  UniqueFd fd_;
  Replacing how_;
};

// ---- folder entries: the one way the launcher reads a folder -----------------------------

// Calls `each(name, type)` for every entry of the folder open as `dirfd` but "." and "..",
// in the order the system reads them, with the listing's type (a DT_ value; DT_UNKNOWN
// where the file system gives none). `dirfd` stays open and is not moved. 0, or the errno
// value when the folder cannot be read.
int for_each_entry(int dirfd, const std::function<void(const char* name, unsigned char type)>& each);
// The same until `each` answers false: the rest of the folder is not read.
int for_each_entry_while(int dirfd, const std::function<bool(const char* name, unsigned char type)>& each);

// One entry met by walk_following: `dirfd` is its folder, open for the call; `folder` says
// whether it is a folder once links are followed; `depth` is its folder's (0 at the top).
struct WalkEntry {
  int dirfd;
  const char* name;
  bool folder;
  unsigned depth;
};

// Walks the folder open as `top` and the folders below it, symbolic links followed, and
// lists each folder, known by its device and inode, once however many names lead to it:
// links to "." or to a parent and cycles between folders cost one listing per folder.
// Breadth first, so a folder is listed from the least depth it can be reached at and
// what is met does not hang on the order of the listings. `each` sees every entry of a
// listed folder; for a folder, its answer says whether to enter it, and a folder at
// `max_depth` is never entered. Folders that cannot be opened or read are passed over.
void walk_following(int top, unsigned max_depth, const std::function<bool(const WalkEntry&)>& each);

enum class EntryKind { File, Dir, Link, Other };

struct DirEntry {
  std::string name;  // the raw bytes of the name
  EntryKind kind;    // as the entry itself is, links not followed
};

// The entries of a folder ("." and ".." left out), in the order the system reads them;
// entries whose type cannot be read are left out. Fails with "{dir}: {error}" (and its
// errno) when it cannot be opened.
Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir);
// The same for the folder open as `dirfd`; fails with the system's text alone.
Result<std::vector<DirEntry>> list_dir_at(int dirfd);

// Removes everything in the folder open as `dirfd`, through descriptors, so that no link
// met on the way is followed however the tree changes meanwhile; links inside are removed,
// not followed. 0 or the first errno value; what could be removed is gone.
int empty_dir_at(int dirfd);

// One new folder (mode 0777 before the umask); 0, or the errno value (EEXIST when the name
// is taken).
int make_dir_at(const At& dir);

// Creates the folder and its missing parents through `make_dir` (a test's seam); nothing
// for "", nor for a folder already there. Fails with the system's text alone, the
// errno's kind and the folder as its subject (path_err).
Result<void> make_dirs(const std::filesystem::path& dir, const std::function<int(const At& dir)>& make_dir = make_dir_at);

// An advisory lock (flock) on a file kept for it, never waited for, held exactly as long
// as the returned descriptor stays open (close-on-exec: no child holds it); exclusive, or
// shared with other shared holders. Opens `path` for reading and writing (created with
// 0666 before the mask, its folder too, never truncated, never deleted): a holder may keep
// a note in it. Nothing when another open file holds the lock the other way (or
// exclusively). Errors: "{folder}: {error}" when the
// folder cannot be made, "{path}: {error}" when the file cannot be opened or the lock fails
// for another reason.
enum class LockKind : unsigned char { Exclusive, Shared };
Result<std::optional<UniqueFd>> try_lock_file(const std::filesystem::path& path, LockKind kind = LockKind::Exclusive);

// A lock file whose holder says what it holds it for, by a number from 1 up, its span:
// the file's first `span` bytes locked (system/locks.h), never waited for, held as long as
// the returned descriptor stays open (close-on-exec). Another process can read the span
// without taking it (held_span). The file as try_lock_file opens it, its errors alike.
// Nothing when another open file holds it.
Result<std::optional<UniqueFd>> try_lock_span(const std::filesystem::path& path, unsigned span);
// The same holding with another span, in one step: never a moment unlocked.
Result<void> relock_span(const UniqueFd& held, unsigned span);
// The span another open file holds of the lock file `path`, 0 when none (or no file).
// Takes nothing.
unsigned held_span(const std::filesystem::path& path);

// What a path names, links followed (or, refused, counted as not a file); false when it
// cannot be examined.
bool is_file(const std::filesystem::path& path, Links links = Links::Follow);
bool is_dir(const std::filesystem::path& path, Links links = Links::Follow);
// Something stands at the path, a link (even a broken one) counted as itself.
bool present(const std::filesystem::path& path);

}  // namespace tol
