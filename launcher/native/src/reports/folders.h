// Debug-session report folders: where they live, how one is created and named, the
// game's diagnostic variables, the session event log events.tsv, frame captures, the walk
// over a folder's files, the crash-report pickup and the archive's place. Free functions
// on paths, no state and no locks: the launch, the session threads and the report
// commands call them; captures are serialised by the caller (AppState.capture).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "core/fd.h"

namespace tol {
// <data root>/reports.
std::filesystem::path reports_dir();
}  // namespace tol

namespace report {

namespace fs = std::filesystem;

inline constexpr std::string_view kEventsHeader = "# utc\tunix_ms\tlog_bytes\tevent\tdetail\n";

// Creates <reports>/<stamp> (or <stamp>-2, -3, ... when taken) with passes/ and shots/.
tol::Result<fs::path> create(const fs::path& reports, std::string_view stamp);

// Every file the launcher reads or writes in a report folder is reached through the
// folder's descriptor, and never through a link, symbolic or hard: the game writes in the
// folder, and a link it left (or a folder swapped for one during a session) must neither
// bring another file into the report the player sends nor have the launcher write over
// one. A refused link is LinkedFile, its path the subject.

// The report folder, open; a link at its place is refused. Other failures: "{folder}: {error}".
tol::Result<tol::UniqueFd> open_folder(const fs::path& folder);
// The regular file `name` of the report folder `folder`, open as `dir`, opened for
// reading. Other failures: "{path}: {error}".
tol::Result<tol::UniqueFd> open_in(int dir, const fs::path& folder, const char* name);
// Writes the file `name` of the report folder `folder`, open as `dir`, whole (created or
// emptied); the system's error text alone on failure.
tol::Result<void> write_in(int dir, const fs::path& folder, const char* name, std::string_view bytes);
// The same opening the folder first ("{folder}: {error}" when it cannot be opened).
tol::Result<void> write(const fs::path& folder, const char* name, std::string_view bytes);

// The nine variables that put the game into its diagnostic mode, in order.
std::vector<std::pair<std::string, std::string>> env(const fs::path& folder);

// Appends one line to events.tsv (the header first when the file is new), in one write.
tol::Result<void> event(const fs::path& folder, std::uint64_t unix_ms, std::string_view utc,
                        std::string_view kind, std::string_view detail);

// Asks the running game for a pass dump, copies the last frame and records the capture;
// the capture number.
tol::Result<std::uint32_t> capture(const fs::path& folder, std::string_view utc, std::uint64_t unix_ms);

// Lines of captures.txt that begin with "capture "; 0 when it cannot be read.
std::uint32_t count_captures(const fs::path& folder);

// A regular file under a report folder as the walk met it: its path, and its state taken
// relative to its open folder (a later open by path can check that it is the same file).
struct FoundFile {
  fs::path path;
  struct stat st;
};
// Every regular file under the folder, sorted by path components. The walk goes from
// folder to folder by descriptors, never through a link (the folder itself included).
std::vector<FoundFile> found_files(const fs::path& folder);
// Their paths alone.
std::vector<fs::path> files(const fs::path& folder);

// The newest crash report in `folder` named <name>-... or <name>_... with extension .ips
// or .crash and modified at or after `since`; the first in listing order among equals.
std::optional<fs::path> find_crash_report(const fs::path& folder, const std::vector<std::string>& names,
                                          std::uint64_t since);

// What a report hides of the player: the path of their home folder, shown as "~", and
// their user name, shown as "<user>" (as in /media/<user>/...), each only as a whole: a
// home path where a path begins (not inside a longer one) and ends at a separator or the
// end of a name (/home/ana, not /home/anabel); the user name as a whole word or path
// component. A home of one component or none ("/", ".") and a name under three letters
// are not hidden.
struct Private {
  Private(std::string_view home_path, std::string_view user_name = {});
  Private(const char* home_path) : Private(std::string_view(home_path)) {}
  Private(const std::string& home_path) : Private(std::string_view(home_path)) {}
  std::string home;  // without trailing separators; empty when not hidden
  std::string user;  // empty when not hidden
};

// This player: $HOME and the account's name.
Private player();

// The text with what `p` names hidden, left to right, never overlapping.
std::string hide_home(std::string_view text, const Private& p);

// hide_home of bytes that come in pieces, read as UTF-8 text (invalid sequences replaced):
// a character or a home path split between two pieces comes out as it would whole. `feed`
// answers the text settled so far, `finish` the rest; what is held back between pieces is
// at most one character longer than the home path or the name.
class HomeHider {
 public:
  explicit HomeHider(Private p) : private_(std::move(p)) {}
  std::string feed(std::string_view bytes);
  std::string finish();

 private:
  Private private_;
  std::string bytes_;  // the start of a character cut at the end of the last piece
  std::string text_;   // text not settled yet: a hidden part may begin there
  char before_ = ' ';  // the character before text_
};

// <reports>/tolvarinde-report-<id>.zip beside the folder.
fs::path zip_path(const fs::path& folder);

}  // namespace report
