// The command-line launch mode, for an outside setup tool: the start mode read from the
// arguments, the exit codes that classify a run's outcome, and the standard-output line
// protocol ("progress 0.420 text" records, "ERROR: " lines, information and child output
// stripped of terminal colour codes). Out is safe to share between threads: its lock
// keeps one out's records in fraction order, and each line is written whole.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrevane {

enum class Exit : std::uint8_t {
  Ok = 0,
  Usage = 2,
  GameCopy = 10,
  NeedsTools = 11,
  Network = 12,
  Build = 13,
  Running = 14,
  Disk = 15,
  Unsupported = 16,
  NotInstalled = 17,
  UpdateFiles = 18,
  OnlineId = 19,
  OnlineBuild = 20,
};

// The code's name as the table gives it ("Build", "OnlineId").
std::string_view exit_name(Exit code);

struct Prepare { std::optional<std::string> disc; };
struct Play { std::optional<std::string> disc; };
struct PlayOnline { std::optional<std::string> disc; };
struct Window { std::optional<std::string> disc; bool online = false; };
struct ArgError { std::string message; };
using Mode = std::variant<Prepare, Play, PlayOnline, Window, ArgError>;

inline constexpr std::string_view kUsage =
    "usage: tolvarinde-launcher [--prepare --game <disc .iso or folder>] [--play [--offline | --play-online] "
    "[--game <disc>]] [--play-online [--game <disc>]]";
// --help's text: the usage, then what the runs need that no argument says.
inline constexpr std::string_view kHelpMore =
    "--play and --play-online run the game from the command line only with OSTREVANE=1 in the environment (as a "
    "setup tool runs them); without it they open the launcher's window, with --game's disc chosen.";

// `args` is the whole list; the first (the program path) is skipped.
Mode mode(const std::vector<std::string>& args, bool ostrevane);

struct Fail {
  Exit code;
  std::string message;
  // For the window, which words a failure of the disc given with --game in its own
  // language: what went wrong ("missing", "not-a-disc", "no-sfo", "other-game", "mount",
  // "save"; empty for the others) and the part of the message it needs (the disc's title
  // id, the mount's or the write's error; the path of a file that is no file, NotAFile;
  // the tool that failed and its code, ToolFailed).
  std::string why = {};
  std::string detail = {};
  std::string kind = {};  // the kind's name of the error in `detail`, where it has one
  static Fail make(Exit code, std::string message) { return Fail{code, std::move(message)}; }
};

// Writes "ERROR: {message}" to standard error, then to standard output; returns the code.
Exit fail(const Fail& f);

// Standard error's writer, with standard output's rule: the text and a line break as one
// unit, every line after the first that would read as a record or an error indented.
void write_error(std::string_view text);

class Out {
 public:
  Out() = default;
  explicit Out(double from) : fraction_(from) {}
  double at();
  // Raises the stored fraction to `fraction` without writing anything.
  void store(double fraction);
  // One record with the larger of `fraction` (clamped to 0..1) and the highest so far.
  void progress(double fraction, std::string_view text);
  // Information or a child's line: colour codes removed, indented when it would read as a record.
  static void line(std::string_view text);
  // The same for a text whose colour codes were removed already (strip_esc).
  static void clean_line(std::string_view clean);
  // Writes the text and a line break, flushed, as one unit (forged lines indented).
  static void write(std::string_view text);

 private:
  std::mutex mutex_;
  double fraction_ = 0;
};

// The text with every physical line after its first that would read as a record or an
// error ("progress", "ERROR:") indented: a path or a message holding a line break never
// forges one, for a reader that splits at CR and line feed, one that splits like Python's
// splitlines (also VT, FF, FS, GS, RS, U+0085, U+2028, U+2029) or one that stops at NUL.
// Out::write and write_error pass everything through it.
std::string indent_forged_lines(std::string_view text);

// The text with every control character but tab and those that end a line (which
// indent_forged_lines keeps apart) written as \xHH (C1 characters as \u00HH), so a name
// from outside printed to a terminal cannot move its cursor, retitle it or ring its bell.
// What write_error and Out write goes through it.
std::string escape_controls(std::string_view text);

std::string strip_esc(std::string_view text);
// The same without a copy when there is nothing to remove: `text` itself, else the cleaned
// text, kept in `scratch`.
std::string_view strip_esc(std::string_view text, std::string& scratch);
std::string first_line(std::string_view text);

// A copy of the game that was checked: a disc folder (its disc root) or an image file
// (as given).
struct CheckedCopy {
  bool image = false;
  std::filesystem::path path;
};

// Checks that a folder or a plain ISO 9660 image (read in place, not attached) holds the
// supported disc; every failure is GameCopy with the path as given.
std::expected<CheckedCopy, Fail> check_copy(const std::string& path);

// The disc a run uses: its root as text, and the image's mount point when this call
// attached and mounted it (an image mounted already is no mount of the run's).
struct UsedDisc {
  std::string root;
  std::optional<std::string> mounted;
};

// Every mount point of the attached images, now.
std::vector<std::string> image_mount_points();

// Checks the copy, attaches an image, and records the disc (discPath, and discImage for an
// image) in the settings.
std::expected<UsedDisc, Fail> use_disc(const std::string& path);

}  // namespace ostrevane
