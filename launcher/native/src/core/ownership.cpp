/*
 * Decides whether a path is the user's alone by resolving it, then walking from it up to the root
 * with lstat and checking the owner and write bits at each level. Group write counts against a
 * place unless the group proves private, which takes a scan of the group file and then the passwd
 * file, read through each_entry and split by fields and number. not_alone_for takes the account to
 * judge as an argument; not_alone builds it from the effective uid and the password database.
 * must_be_alone, why_words and not_alone_message turn a refusal into an error or into words in
 * English or pt-BR.
 */
#include "core/ownership.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "core/fileio.h"
#include "core/paths.h"
#include "core/ownership_testing.h"
#include "core/text.h"

namespace tol {

namespace fs = std::filesystem;
using testing::Account;

namespace {

// Account files larger than this are not read: a group then counts as shared.
constexpr std::uint64_t kMaxAccountFile = 8 << 20;

// Splits on every colon and keeps empty fields, so "a::b" gives "a", "", "b" and "a:" gives "a",
// "". The last field comes from substr with npos - start as its length, which takes the rest of
// the line.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    std::size_t colon = line.find(':', start);
    out.push_back(line.substr(start, colon - start));
    if (colon == std::string_view::npos) return out;
    start = colon + 1;
  }
}

// Accepts only a whole, non-empty run of decimal digits: "100" gives 100, while "", "-1", "+1" and
// "100x" give none, so a line with a malformed id never matches a gid or uid.
std::optional<unsigned long> number(std::string_view text) {
  unsigned long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// Calls `each` with the fields of every line of an account file; false when it cannot be read.
template <class F>
bool each_entry(const fs::path& file, F each) {
  // A file that cannot be read, or is larger than kMaxAccountFile, makes the caller treat the
  // group as shared.
  auto text = read_limited(file, kMaxAccountFile);
  if (!text) return false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A last line with no newline is still handed to `each`.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Blank lines and lines starting with '#' are skipped.
    if (!line.empty() && line.front() != '#') each(fields(line));
  }
  return true;
}

// The group `gid` holds no one but `who`: named like them, no other member, and no other
// account's primary group.
bool private_group(gid_t gid, const Account& who) {
  // found records that the gid appears in the group file at all; alone is cleared by any name
  // other than who.name.
  bool found = false, alone = true;
  if (!each_entry(who.group_file, [&](const std::vector<std::string_view>& f) {
        // Lines with fewer than four fields or a gid that is not a number are passed over. Every
        // line carrying this gid is checked, not only the first.
        if (f.size() < 4 || number(f[2]) != gid) return;
        found = true;
        if (f[0] != who.name) alone = false;
        // The fourth field is the comma-separated member list. Empty members, as in "alice,", are
        // ignored; any other name marks the group shared.
        for (std::string_view rest = f[3]; !rest.empty();) {
          std::size_t comma = rest.find(',');
          if (rest.substr(0, comma) != who.name && !rest.substr(0, comma).empty()) alone = false;
          rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
      }))
    return false;
  // A gid that no line of the group file names counts as shared, so the passwd file is never read
  // for it.
  if (!found || !alone) return false;
  if (!each_entry(who.passwd_file, [&](const std::vector<std::string_view>& f) {
        // Any account other than who.uid whose primary group is this gid makes the group shared.
        if (f.size() >= 4 && number(f[3]) == gid && number(f[2]) != who.uid) alone = false;
      }))
    return false;
  return alone;
}

// Another user may write to a file or folder of this mode and group.
bool others_write(const struct stat& st, const Account& who) {
  // The others' write bit decides on its own; the account files are read only when the group write
  // bit is set and others cannot write.
  if (st.st_mode & S_IWOTH) return true;
  return (st.st_mode & S_IWGRP) && !private_group(st.st_gid, who);
}

// Called only once others_write has returned true, so when S_IWOTH is clear the write must have
// come through the group.
Why writers(const struct stat& st) { return st.st_mode & S_IWOTH ? Why::Everyone : Why::SharedGroup; }

}  // namespace

namespace testing {

std::optional<NotAlone> not_alone_for(const fs::path& path, const Account& who) {
  std::error_code ec;
  // weakly_canonical resolves links in the part of the path that exists. If it fails, the
  // lexically normalised absolute path is used instead, so the walk still runs.
  fs::path real = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) real = fs::absolute(path, ec).lexically_normal();
  // itself stays true until the first existing entry is found. For a path that is not there yet,
  // the nearest existing folder is therefore judged by the rules for the place itself, which have
  // no sticky-bit exception.
  bool itself = true;
  for (fs::path at = real;; at = at.parent_path()) {
    struct stat st {};
    // lstat judges a link as the link itself, not as its target.
    if (::lstat(at.c_str(), &st) == 0) {
      if (itself) {
        // root may change anything anyway: a folder of root's (a system's copy) is no one else's.
        if (st.st_uid != who.uid && st.st_uid != 0) return NotAlone{at, Why::Owner};
        if (others_write(st, who)) return NotAlone{at, writers(st)};
      } else {
        if (st.st_uid != who.uid && st.st_uid != 0) return NotAlone{at, Why::AboveOwner};
        // A sticky folder lets no one rename or remove what another user owns in it.
        if (!(st.st_mode & S_ISVTX) && others_write(st, who)) return NotAlone{at, writers(st)};
      }
      itself = false;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return NotAlone{at, Why::Unreadable};
    }
    // The walk ends after "/", the only path with no relative part.
    if (!at.has_relative_path()) return std::nullopt;
  }
}

}  // namespace testing

std::optional<NotAlone> not_alone(const fs::path& path) {
  Account who;
  // The effective uid, the id that owns the files the process creates.
  who.uid = ::geteuid();
  // If the lookup fails or finds no name, who.name stays empty, so a group file entry carrying a
  // name cannot match it.
  std::vector<char> buf(16384);
  passwd pw {}, *found = nullptr;
  if (::getpwuid_r(who.uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) who.name = found->pw_name;
  return testing::not_alone_for(path, who);
}

std::string why_words(Why why, std::string_view lang) {
  // Only the exact tag "pt-BR" selects Portuguese; any other tag gets English.
  const bool pt = lang == "pt-BR";
  switch (why) {
    case Why::Owner: return pt ? "ela é de outro usuário" : "it belongs to another user";
    case Why::AboveOwner: return pt ? "uma pasta acima dela é de outro usuário" : "a folder holding it belongs to another user";
    case Why::Everyone: return pt ? "qualquer usuário pode gravar nela" : "every user may write to it";
    case Why::SharedGroup:
      return pt ? "o grupo dela tem outros usuários e pode gravar nela" : "its group holds other users and may write to it";
    case Why::Unreadable: return pt ? "ela não pode ser examinada" : "it cannot be looked at";
  }
  // Reached only for a value outside the listed enumerators, which gets an empty string.
  return {};
}

std::optional<NotAlone> data_not_alone() {
  // The data root is checked first, then deps/bin (under TOL_DEPS when that is set); the first
  // refusal is returned.
  for (const fs::path& place : {data_root(), deps_dir() / "bin"})
    if (auto refused = not_alone(place)) return refused;
  return std::nullopt;
}

// The error's subject is the place that failed, which may be a folder above `path` rather than
// `path` itself.
Result<void> must_be_alone(const fs::path& path, std::string_view what) {
  auto refused = not_alone(path);
  if (!refused) return {};
  return std::unexpected(
      Error(ErrorKind::NotYours,
            fmt::format("{} ({}) is not trusted: {}: {}; make it yours alone (owned by you, chmod go-w) or use "
                        "another folder",
                        what, s(path), s(refused->at), why_words(refused->why, "en")))
          .with_subject(s(refused->at)));
}

// Only "pt-BR" selects Portuguese; every other tag falls through to English.
std::string not_alone_message(const NotAlone& refusal, std::string_view lang) {
  if (lang == "pt-BR")
    return fmt::format("{} pode ser alterada por outro usuário deste computador ({}), então o launcher não confia nela: "
                       "não guarda dados nem executa programas ali. Deixe-a só sua (sua, e ninguém mais pode gravar "
                       "nela nem nas pastas acima dela, por exemplo chmod go-w) ou indique outra pasta de dados em "
                       "TOL_LAUNCHER_DATA, e abra o launcher de novo.",
                       s(refusal.at), why_words(refusal.why, lang));
  return fmt::format("{} can be changed by another user of this computer ({}), so the launcher does not trust it: it "
                     "keeps no data and runs no program there. Make it yours alone (owned by you, and no one else may "
                     "write to it or to the folders above it, e.g. chmod go-w), or name another data folder in "
                     "TOL_LAUNCHER_DATA, and start the launcher again.",
                     s(refusal.at), why_words(refusal.why, lang));
}

}  // namespace tol
