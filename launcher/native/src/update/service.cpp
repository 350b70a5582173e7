/*
 * Checks for, downloads, verifies and installs a launcher release in place of the installed
 * folder. check compares the manifest's version with the running one; install takes the
 * self-update lock, clears killed runs' work, downloads while hashing, verifies the signature,
 * unpacks into a hidden sibling and swaps it in. Work names carry the process id and a counter,
 * and a Cleanup object removes them before the lock is released. libarchive is loaded on the first
 * unpack and kept for the process's life. settle_installed finishes or rolls back an interrupted
 * swap under the same lock.
 */
#include "update/service.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include "core/app_config.h"
#include "core/errors.h"
#include "core/fd.h"
#include "core/fileio.h"
#include "core/json.h"
#include "core/text.h"
#include "desktop/app_icon.h"
#include "install/lock.h"
#include "platform/bundle.h"
#include "platform/file_tree.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "update/http.h"
#include "update/library.h"
#include "update/minisign.h"
#include "update/release.h"

namespace fs = std::filesystem;

namespace tol::update {

namespace {

// 1 << 30 is 1 GiB: the HTTP download limit, and also the cap on the sum of the members' declared
// sizes.
constexpr std::uint64_t kMaxRelease = std::uint64_t(1) << 30;  // download and unpacked bytes alike
constexpr std::size_t kMaxMembers = 20000;

// The member's path inside the top folder ("" for the top folder itself), or nothing
// when the name is absolute, holds an empty, "." or ".." part, or lies outside the top.
std::optional<fs::path> member_path(std::string_view name) {
  // With package name P: "P/bin/x" gives "bin/x", "P" or "P/" gives "", and "Q/x", "P//x" or
  // "P/../x" give nothing. Only one trailing slash is dropped.
  if (name.empty() || name.starts_with('/')) return std::nullopt;
  if (name.ends_with('/')) name.remove_suffix(1);
  fs::path rel;
  bool top = true;
  while (true) {
    auto slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (top) {
      // The first part must be the package's own top folder; later parts build the relative path.
      if (part != app_config::kPackageName) return std::nullopt;
      top = false;
    } else {
      rel /= std::string(part);
    }
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return rel;
}

// A link target that stays in the tree whatever the links it passes through name: not
// absolute, ".." only at its start and never above the top folder.
bool link_inside(const fs::path& rel, std::string_view target) {
  // depth is how many folders the link lies below the top. For rel "lib/a/link" (3 parts) depth is
  // 2, so "../../x" passes and "../../../x" fails. A ".." after any name, as in "a/../b", fails,
  // because leading is already false by then.
  if (target.empty() || target.starts_with('/')) return false;
  long depth = 0;
  for (auto it = rel.begin(); it != rel.end(); ++it) ++depth;
  --depth;  // the link's own folder
  bool leading = true;
  while (!target.empty()) {
    auto slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (!leading || --depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      leading = false;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

// libarchive is loaded by the first release unpacked: a launcher that never installs an
// update never maps it (nor the libraries under it).
#define ARCHIVE_FUNCTIONS(F)                                                                                         \
  F(archive_read_new) F(archive_read_free) F(archive_read_support_filter_gzip) F(archive_read_support_format_tar)    \
  F(archive_read_open_filename) F(archive_read_next_header) F(archive_read_data_block) F(archive_error_string)       \
  F(archive_errno)                                                                                                   \
  F(archive_write_disk_new) F(archive_write_disk_set_options) F(archive_write_header) F(archive_write_data_block)    \
  F(archive_write_finish_entry) F(archive_write_close) F(archive_write_free) F(archive_entry_pathname)               \
  F(archive_entry_hardlink) F(archive_entry_filetype) F(archive_entry_symlink) F(archive_entry_size)                 \
  F(archive_entry_set_pathname) F(archive_entry_perm) F(archive_entry_set_perm)
// Holds one loaded function pointer per name listed in ARCHIVE_FUNCTIONS, filled by library::load.
struct Archive {
  ARCHIVE_FUNCTIONS(TOL_LIBRARY_MEMBER)
};

// The static is built once, on the first call, and a failed load is stored too. Later calls return
// the same error without trying again.
const Result<Archive>& libarchive() {
  // Never destroyed (core/threads.h): a pool thread may unpack while the process ends.
  static const auto& loaded = *new const Result<Archive>(library::load<Archive>(
      "libarchive", platform::kLibraries.archive, [](void* l, Archive& t) { return true ARCHIVE_FUNCTIONS(TOL_LIBRARY_FOUND); }));
  return loaded;
}

// api is declared before a, so it is set when a's initializer calls archive_read_new. The
// destructor frees the handle on every return from unpack_release.
struct ArchiveRead {
  const Archive& api;
  struct archive* a = api.archive_read_new();
  ~ArchiveRead() { api.archive_read_free(a); }
};
struct ArchiveWrite {
  const Archive& api;
  struct archive* a = api.archive_write_disk_new();
  ~ArchiveWrite() { api.archive_write_free(a); }
};

// A failed write of `path` while unpacking: libarchive's words, then the system's for the
// call that failed under them, which libarchive keeps apart ("Write failed: No space left
// on device").
Error unpack_error(const Archive& api, struct archive* out, const fs::path& path) {
  const char* said = api.archive_error_string(out);
  std::string words = said ? said : "unpacking failed";
  // A negative errno is treated as none. The system's words are added only when libarchive's text
  // does not already end with them, so they never appear twice.
  const int e = std::max(api.archive_errno(out), 0);
  if (e > 0 && !words.ends_with(sys_error(e))) words += ": " + sys_error(e);
  return Error(fmt::format("{}: {}", s(path), words), e);
}

std::string unsafe(std::string_view name) { return fmt::format("the release archive holds an unsafe member {}", quoted_name(name)); }

// lstat does not follow links, so a link named like the program fails. executable checks only the
// owner's execute bit.
bool is_regular(const fs::path& p, bool executable) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (!executable || (st.st_mode & S_IXUSR));
}

// The self-update lock of the installed folder `folder` (.X.lock beside it): held for a
// whole install of a release, by whichever launcher process runs it.
fs::path self_update_lock(const fs::path& folder) { return platform::hidden_sibling(folder, ".lock"); }

// The lock is never waited for: when another process holds it, the install fails at once with
// UpdateBusy.
Result<UniqueFd> take_self_update_lock(const fs::path& folder) {
  auto held = TRY(try_lock_file(self_update_lock(folder)));
  if (!held) return std::unexpected(Error(ErrorKind::UpdateBusy, std::string(kUpdateBusy)));
  return std::move(*held);
}

// This process's next run: no two runs, of this launcher or another, share work names.
std::string next_run() {
  // For example "4321-1", then "4321-2". The pid keeps processes apart, and the atomic counter
  // keeps concurrent installs in one process apart.
  static std::atomic<unsigned> runs{0};
  return fmt::format("{}-{}", ::getpid(), ++runs);
}

// Under the self-update lock no other run is at work: every download and unpacked folder
// beside the installed one (this launcher's names of old included) is a killed run's.
void remove_stale_work(const fs::path& folder) {
  // For folder X this matches ".X.download" and ".X.incoming", exactly or followed by "-".
  // Failures to list or remove are ignored.
  const std::string stem = "." + folder.filename().string();
  auto entries = list_dir(folder.parent_path());
  if (!entries) return;
  for (const auto& e : *entries)
    for (std::string_view kind : {".download", ".incoming"}) {
      const std::string work = stem + std::string(kind);
      if (e.name == work || e.name.starts_with(work + "-")) (void)platform::remove_tree(folder.parent_path() / e.name);
    }
}

Result<std::optional<Release>> check(const ServiceConfig& c) {
  auto manifest = TRY(fetch_manifest(c.endpoints, http::Options{c.limit, c.ca_file, kMaxManifest}));
  // An equal or older version is not an error, only no release.
  if (!is_newer(manifest.version, c.current)) return std::nullopt;
  auto entry = platform_entry(manifest.json, c.platform);
  if (!entry) return err("release {} has no download for this system ({})", manifest.version, c.platform);
  return Release{manifest.version, entry->url, entry->signature};
}

Result<void> install(const ServiceConfig& c, const minisign::PublicKey& key, const Release& release,
                     const OnChunk& on_chunk, const std::function<void()>& on_downloaded) {
  if (!c.folder) return err("the launcher is not installed: a development build does not replace itself");
  // The signature is parsed before the lock is taken, so a malformed one fails without touching
  // the disk.
  auto sig = TRY(minisign::signature_base64(trim(release.signature)));

  const fs::path folder = *c.folder;
  // Released last, after this run's work names are gone.
  const UniqueFd held = TRY(take_self_update_lock(folder));
  remove_stale_work(folder);
  const std::string run = next_run();
  const fs::path download = platform::hidden_sibling(folder, ".download-" + run);
  const fs::path incoming = platform::hidden_sibling(folder, ".incoming-" + run);
  // Whatever happens, neither stays.
  struct Cleanup {
    fs::path download, incoming;
    ~Cleanup() {
      ::unlink(download.c_str());
      (void)platform::remove_tree(incoming);
    }
  } cleanup{download, incoming};

  // download_release returns an error unless the signature verifies, so nothing unverified reaches
  // unpack_release.
  TRY(download_release(release.url, download, http::Options{c.limit, c.ca_file, kMaxRelease}, key, sig, on_chunk,
                       on_downloaded));
  // This runs after verification, so the version it checks for comes from a signature already
  // proven by the key.
  if (c.require_signed_version && !minisign::names_version(sig, release.version))
    return err("the release's signature does not name version {} (an older release under a newer label?)",
               release.version);
  TRY(unpack_release(download, incoming));
  // The program must be an executable regular file and the entry a regular file, not links, or the
  // folder is not swapped in.
  if (!is_regular(platform::folder_program(incoming), true) || !is_regular(platform::folder_entry(incoming), false))
    return err("the release archive holds no launcher");
  platform::sync_filesystem(incoming);
  // replace_folder returns an errno value, 0 on success.
  if (int e = platform::replace_folder(folder, incoming, c.swap)) return err(file_error(folder, e));
  return {};
}

}  // namespace

ServiceConfig service_config(const std::string& current, std::chrono::seconds limit) {
  ServiceConfig c;
  for (auto e : app_config::kUpdateEndpoints) c.endpoints.emplace_back(e);
  c.public_key = std::string(app_config::kUpdatePublicKey);
  c.require_signed_version = app_config::kUpdateRequireSignedVersion;
  c.platform = std::string(platform::kReleasePlatform);
  c.current = current;
  c.limit = limit;
  c.folder = app_icon::app_bundle();
  return c;
}

// The key is parsed once here. Both lambdas capture config and key by value, so the Updater does
// not depend on the caller's config.
Result<Updater> make_updater(const ServiceConfig& config) {
  auto key = TRY(minisign::public_key_base64(config.public_key));
  Updater u;
  u.check = [config] { return check(config); };
  u.download_and_install = [config, key](const Release& r, const OnChunk& on_chunk,
                                         const std::function<void()>& on_downloaded) {
    return install(config, key, r, on_chunk, on_downloaded);
  };
  return u;
}

Result<Updater> service_updater(const std::string& current, std::chrono::seconds limit) {
  return make_updater(service_config(current, limit));
}

void settle_installed(const fs::path& own, const platform::SwapSteps& steps) {
  fs::path folder = own;
  // Started from the old copy a two-rename swap set aside: the name it left is free.
  constexpr std::string_view kAside = ".previous";
  // For "/opt/.tol.previous" the folder becomes "/opt/tol". The size test requires at least one
  // character between the dot and the suffix.
  if (const std::string name = own.filename().string();
      name.size() > 1 + kAside.size() && name.starts_with('.') && name.ends_with(kAside)) {
    folder = own.parent_path() / name.substr(1, name.size() - 1 - kAside.size());
    // Something already stands at X, so the set-aside copy is left alone.
    if (tol::present(folder)) return;
  }
  auto held = try_lock_file(self_update_lock(folder));
  if (!held || !*held) return;  // another launcher installs, or no lock can be had
  remove_stale_work(folder);
  (void)platform::settle_replace(folder, steps);
}

Result<void> download_release(const std::string& url, const fs::path& file, const http::Options& options,
                              const minisign::PublicKey& key, const minisign::Signature& sig, const OnChunk& on_chunk,
                              const std::function<void()>& on_downloaded) {
  // O_EXCL and O_NOFOLLOW make the open fail when anything, a link included, already has the name.
  // The file is readable by its owner only.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return err(file_error(file, errno));
  minisign::Hasher hasher;
  // Each chunk is written in full before it is hashed and reported. A write error ends the
  // download with that file's error.
  TRY(http::download(url, options, [&](std::string_view chunk, std::optional<std::uint64_t> total) -> Result<void> {
    if (int e = write_all(fd.get(), chunk)) return err(file_error(file, e));
    hasher.update(chunk);
    on_chunk(chunk.size(), total);
    return {};
  }));
  // on_downloaded runs before verification, so it also runs for a download whose signature then
  // fails.
  on_downloaded();
  return minisign::verify(key, sig, hasher.finish());
}

Result<void> unpack_release(const fs::path& archive, const fs::path& into) {
  // This copies the function-pointer table out of the cached result.
  const Archive api = TRY(libarchive());
  // mkdir fails when into already exists, so unpacking always starts from a fresh folder.
  if (::mkdir(into.c_str(), 0755) != 0) return err(file_error(into, errno));
  ArchiveRead in{api};
  api.archive_read_support_filter_gzip(in.a);
  api.archive_read_support_format_tar(in.a);
  // 64 KiB is the read block size.
  if (api.archive_read_open_filename(in.a, archive.c_str(), 64 * 1024) != ARCHIVE_OK)
    return err("the release archive cannot be read: {}", api.archive_error_string(in.a));
  ArchiveWrite out{api};
  // These options restore permissions (masked below) and times, and refuse to overwrite. The disk
  // writer also refuses links on the path and "..", behind the checks done here.
  api.archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  std::uint64_t bytes = 0;
  std::size_t members = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    int r = api.archive_read_next_header(in.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return err("the release archive cannot be read: {}", api.archive_error_string(in.a));
    const char* raw = api.archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    auto rel = member_path(name);
    // members is counted only after the name and hardlink tests pass, so the 20001st member is
    // refused.
    if (!rel || api.archive_entry_hardlink(entry) || ++members > kMaxMembers) return err(unsafe(name));
    auto type = api.archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = api.archive_entry_symlink(entry);
      if (!target || !link_inside(*rel, target)) return err(unsafe(name));
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return err(unsafe(name));
    }
    if (rel->empty()) {
      if (type != AE_IFDIR) return err(unsafe(name));
      // The top folder's own entry is not written: into already stands in its place.
      continue;  // the top folder is `into`
    }
    // Declared sizes are summed before anything is written, and a negative size counts as 0.
    bytes += static_cast<std::uint64_t>(std::max<la_int64_t>(0, api.archive_entry_size(entry)));
    if (bytes > kMaxRelease) return err("the release archive unpacks to more than a release can be");
    fs::path dest = into / *rel;
    // Each member is written under into, not at the name it has in the archive.
    api.archive_entry_set_pathname(entry, dest.c_str());
    // The 0755 mask drops setuid, setgid, sticky and the group and others' write bits.
    api.archive_entry_set_perm(entry, api.archive_entry_perm(entry) & 0755);
    if (api.archive_write_header(out.a, entry) != ARCHIVE_OK)
      return std::unexpected(unpack_error(api, out.a, dest));
    if (type == AE_IFREG) {
      const void* block;
      size_t size;
      la_int64_t offset;
      for (;;) {
        // Blocks carry offsets, so sparse files are written at their places.
        int d = api.archive_read_data_block(in.a, &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d != ARCHIVE_OK) return err("the release archive cannot be read: {}", api.archive_error_string(in.a));
        if (api.archive_write_data_block(out.a, block, size, offset) != ARCHIVE_OK)
          return std::unexpected(unpack_error(api, out.a, dest));
      }
    }
    // An entry's metadata is applied when it is finished, so a failure here still names its path.
    if (api.archive_write_finish_entry(out.a) != ARCHIVE_OK)
      return std::unexpected(unpack_error(api, out.a, dest));
  }
  // Closing applies any folder metadata held back until the end, and can fail too.
  if (api.archive_write_close(out.a) != ARCHIVE_OK) return std::unexpected(unpack_error(api, out.a, into));
  return {};
}

}  // namespace tol::update
