#include "cli/ostrevane.h"

#include "cli/stop.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/expected.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "install/discs.h"

namespace ostrevane {

std::string_view exit_name(Exit code) {
  switch (code) {
    case Exit::Ok: return "Ok";
    case Exit::Usage: return "Usage";
    case Exit::GameCopy: return "GameCopy";
    case Exit::NeedsTools: return "NeedsTools";
    case Exit::Network: return "Network";
    case Exit::Build: return "Build";
    case Exit::Running: return "Running";
    case Exit::Disk: return "Disk";
    case Exit::Unsupported: return "Unsupported";
    case Exit::NotInstalled: return "NotInstalled";
    case Exit::UpdateFiles: return "UpdateFiles";
    case Exit::OnlineId: return "OnlineId";
    case Exit::OnlineBuild: return "OnlineBuild";
  }
  return "?";
}

Mode mode(const std::vector<std::string>& args, bool ostrevane) {
  if (args.size() <= 1) return Window{};
  bool play = false, online = false, offline = false, prepare = false;
  std::optional<std::string> disc;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--play") play = true;
    else if (a == "--play-online") online = true;
    else if (a == "--offline") offline = true;
    else if (a == "--prepare") prepare = true;
    else if (a == "--game") {
      if (i + 1 >= args.size() || (args[i + 1].size() >= 2 && args[i + 1].starts_with("--")))
        return ArgError{"--game needs the path of your disc (.iso or folder)"};
      disc = args[++i];
    } else if (a.starts_with("--game=")) {
      disc = a.substr(7);
    }
  }
  if (disc && disc->empty()) disc.reset();
  // The disc is stored and handed to a game that runs in another folder: a relative path
  // names the place from the folder this command ran in, now.
  if (disc && !std::filesystem::path(*disc).is_absolute()) {
    std::error_code ec;
    std::filesystem::path here = std::filesystem::current_path(ec);
    if (!ec) disc = (here / *disc).string();
  }
  // Stored and shown in its normal form: no "." or ".." step, no "//", no "/" at the end.
  if (disc) {
    std::string normal = std::filesystem::path(*disc).lexically_normal().string();
    while (normal.size() > 1 && normal.ends_with('/')) normal.pop_back();
    disc = normal;
  }
  if (online && offline) return ArgError{fmt::format("{} and {} are two different games", "--play-online", "--offline")};
  if (play) {
    if (prepare) return ArgError{"--prepare and --play are two separate runs"};
    if (!ostrevane) return Window{disc, online};
    if (online) return PlayOnline{disc};
    return Play{disc};
  }
  if (prepare) {
    if (online) return ArgError{"--prepare and --play are two separate runs"};
    return Prepare{disc};
  }
  if (ostrevane && online) return PlayOnline{disc};
  return Window{disc, online};
}

namespace {
std::mutex& stream_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

namespace {
bool reads_as_record(std::string_view line) {
  return line == "progress" || line.starts_with("progress ") || line.starts_with("ERROR:");
}
}  // namespace

namespace {
// Bytes that end a line for some reader: line feed and carriage return; vertical tab,
// form feed, the file, group and record separators and U+0085 (its last byte, which is
// also the Latin-1 next-line character) for readers that split like Python's
// splitlines; the last byte of U+2028 and U+2029; NUL for readers of C strings.
constexpr std::string_view kBreakBytes("\n\r\v\f\x1c\x1d\x1e\x85\xa8\xa9\0", 11);

// Whether the byte at `i` ends a line (the last byte of a separator).
bool ends_line(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (c == '\xa8' || c == '\xa9') return i >= 2 && text[i - 2] == '\xe2' && text[i - 1] == '\x80';
  return kBreakBytes.find(c) != std::string_view::npos;
}

std::size_t next_break(std::string_view text, std::size_t from) {
  for (std::size_t i = text.find_first_of(kBreakBytes, from); i != std::string_view::npos;
       i = text.find_first_of(kBreakBytes, i + 1))
    if (ends_line(text, i)) return i;
  return std::string_view::npos;
}
}  // namespace

std::string indent_forged_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (std::size_t start = 0;;) {
    const auto brk = next_break(text, start);
    std::string_view line = text.substr(start, brk == std::string_view::npos ? brk : brk - start);
    // The first bytes of a separator longer than one byte are not the line's.
    if (brk != std::string_view::npos && text[brk] != '\x85' && line.ends_with("\xe2\x80")) line.remove_suffix(2);
    if (brk != std::string_view::npos && text[brk] == '\x85' && line.ends_with('\xc2')) line.remove_suffix(1);
    if (start > 0 && reads_as_record(line)) out += "  ";
    if (brk == std::string_view::npos) {
      out += text.substr(start);
      break;
    }
    out += text.substr(start, brk + 1 - start);
    start = brk + 1;
  }
  return out;
}

namespace {
bool has_line_break(std::string_view text) { return next_break(text, 0) != std::string_view::npos; }

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const bool c1 = b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f && text[i + 1] != '\x85';
    if ((b < 0x20 && b != '\t' && !ends_line(text, i)) || b == 0x7f) {
      out += fmt::format("\\x{:02x}", b);
    } else if (c1) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {
// Both streams' one writer: the text with its forged lines indented, its other control
// characters escaped (an outside name's ESC or BEL never reaches the terminal) and a line break,
// built outside the lock in a buffer each thread keeps, and written by the system at once
// (the stdio buffer is not used, so nothing of it waits behind). One lock for both streams:
// a reader that merges them never sees one line inside another.
void write_line(int fd, std::string_view text) {
  thread_local std::string line;
  if (has_line_break(text)) line = escape_controls(indent_forged_lines(text));
  else line = escape_controls(text);
  line += '\n';
  std::lock_guard l(stream_mutex());
  (void)tol::write_all(fd, line);  // a closed reader: the protocol has nobody to tell
}
}  // namespace

void Out::write(std::string_view text) { write_line(STDOUT_FILENO, text); }

void write_error(std::string_view text) { write_line(STDERR_FILENO, text); }

double Out::at() {
  std::lock_guard l(mutex_);
  return fraction_;
}

void Out::store(double fraction) {
  std::lock_guard l(mutex_);
  fraction_ = std::max(fraction_, fraction);
}

void Out::progress(double fraction, std::string_view text) {
  std::lock_guard l(mutex_);
  if (std::isnan(fraction)) fraction = 0;
  fraction = std::clamp(fraction, 0.0, 1.0);
  fraction_ = std::max(fraction_, fraction);
  std::string clean(text);
  std::replace(clean.begin(), clean.end(), '\r', ' ');
  std::replace(clean.begin(), clean.end(), '\n', ' ');
  auto b = clean.find_first_not_of(" \t\v\f");
  auto e = clean.find_last_not_of(" \t\v\f");
  clean = b == std::string::npos ? std::string() : clean.substr(b, e - b + 1);
  write(fmt::format("progress {:.3f} {}", fraction_, clean));
}

void Out::line(std::string_view text) {
  thread_local std::string scratch;
  clean_line(strip_esc(text, scratch));
}

void Out::clean_line(std::string_view clean) {
  if (clean == "progress" || clean.starts_with("progress ")) write("  " + std::string(clean));
  else write(clean);
}

Exit fail(const Fail& f) {
  const std::string line = fmt::format("ERROR: {}", f.message);
  write_error(line);
  Out::write(line);
  return f.code;
}

std::string strip_esc(std::string_view t) {
  std::string out;
  return std::string(strip_esc(t, out));
}

std::string_view strip_esc(std::string_view t, std::string& out) {
  if (!std::memchr(t.data(), '\x1b', t.size())) return t;
  out.clear();
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == '\x1b' && i + 1 < t.size() && t[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < t.size() && !((t[j] >= 'A' && t[j] <= 'Z') || (t[j] >= 'a' && t[j] <= 'z'))) ++j;
      i = j < t.size() ? j + 1 : t.size();
      continue;
    }
    if (c == '\x1b' && i + 1 < t.size() && t[i + 1] != '\x1b') {
      out += c;
      out += t[i + 1];
      i += 2;
      continue;
    }
    // An escape at the end, or one followed by another escape (looked at again next).
    out += c;
    ++i;
  }
  return out;
}

std::string first_line(std::string_view t) {
  auto nl = t.find('\n');
  if (nl == std::string_view::npos) return std::string(t);
  auto line = t.substr(0, nl);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

std::expected<CheckedCopy, Fail> check_copy(const std::string& path) {
  auto copy_fail = [&path](std::string why, std::string message, std::string detail = {}) {
    return std::unexpected(Fail{Exit::GameCopy, std::move(message), std::move(why), std::move(detail)});
  };
  auto check_title = [&](const std::optional<std::string>& title) -> std::expected<void, Fail> {
    if (!title) return copy_fail("no-sfo", fmt::format("{}: its PARAM.SFO cannot be read", path));
    if (*title != tol::kTitleId)
      return copy_fail("other-game",
                       fmt::format("{}: that is {}, another game or region; this needs the US disc {}", path, *title,
                                   tol::kTitleId),
                       *title);
    return {};
  };
  if (tol::is_dir(path)) {
    auto root = tol::disc_root_of(path);
    if (!root) return copy_fail("no-sfo", fmt::format("{}: no PS3_GAME/PARAM.SFO in it (not a PS3 disc folder)", path));
    TRY(check_title(tol::disc_title_id(*root)));
    return CheckedCopy{false, *root};
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return copy_fail("missing", fmt::format("{}: no such file or folder", path));
  // The window's attach looks at an image the same way (tol::check_image).
  tol::ImageRead read = tol::read_image(path);
  // A cut copy in the window's words; the window words it by its kind (as a refused mount).
  if (read.what == tol::ImageRead::What::Cut)
    return std::unexpected(Fail{Exit::GameCopy,
                                fmt::format("{} is shorter than the disc in it says it is: the copy or download did not "
                                            "finish. Copy it again, or choose another image of your disc.",
                                            path),
                                "mount", path, std::string(tol::kind_name(tol::ErrorKind::ImageCut))});
  if (read.what != tol::ImageRead::What::Disc)
    return copy_fail("not-a-disc", fmt::format("{}: not a PS3 disc image this can read (a plain, uncompressed .iso "
                                               "of the disc, or its folder)",
                                               path));
  TRY(check_title(read.title_id));
  return CheckedCopy{true, path};
}

namespace {
// The part of an error the window words a --game failure with: its subject where its kind
// has one (the file that is no file, the tool that failed and its code), else its text.
std::string detail_of(const tol::Error& error) { return error.subject().empty() ? error.text() : error.subject(); }
}  // namespace

std::vector<std::string> image_mount_points() {
  std::vector<std::string> points;
  for (auto& image : tol::attached_images()) points.insert(points.end(), image.mount_points.begin(), image.mount_points.end());
  return points;
}

std::expected<UsedDisc, Fail> use_disc(const std::string& path) {
  CheckedCopy copy = TRY(check_copy(path));
  // Stored as full paths (the settings keep no path that hangs on this run's folder),
  // merged into the settings as they are once the image is mounted.
  std::error_code ec;
  std::filesystem::path root = std::filesystem::absolute(copy.path, ec);
  if (ec) root = copy.path;
  tol::Settings disc;
  std::vector<std::string> keys{"discPath"};
  std::optional<std::string> mounted;
  if (copy.image) {
    const std::vector<std::string> before = image_mount_points();
    // A stop of the run (cli/stop.h) undoes an attach under way.
    auto attached = tol::attach_image(root, run_stop());
    if (!attached)
      return std::unexpected(Fail{Exit::GameCopy, fmt::format("could not mount {}: {}", path, attached.error()), "mount",
                                  detail_of(attached.error()), std::string(tol::kind_name(attached.error().kind()))});
    disc.discImage = tol::s(root);
    keys.push_back("discImage");
    root = *attached;
    if (std::ranges::find(before, tol::s(root)) == before.end()) mounted = tol::s(root);
  }
  disc.discPath = tol::s(root);
  // The window words a file that is no file by its path, the error's subject.
  if (auto saved = tol::change_settings_strictly(disc, keys); !saved)
    return std::unexpected(Fail{Exit::Build, fmt::format("could not save the settings: {}", saved.error()), "save",
                                detail_of(saved.error()), std::string(tol::kind_name(saved.error().kind()))});
  return UsedDisc{tol::s(root), std::move(mounted)};
}

}  // namespace ostrevane
