#include "reports/triage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "core/commands.h"
#include "core/errors.h"
#include "core/fileio.h"
#include "core/text.h"
#include "reports/folders.h"

namespace report {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> kErrorWords{"error", "fail", "fatal", "abort",
                                                      "panic", "exception", "crash", "assert"};
constexpr std::array<std::string_view, 6> kWarningWords{"warn", "stub", "unimplemented",
                                                        "missing", "unresolved", "not found"};
constexpr std::string_view kFpsMarker = "[RSX FPS] display=";

bool has_any(std::string_view lower, auto const& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return lower.find(w) != std::string_view::npos; });
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A frame-rate piece, when the whole of it is a number.
std::optional<double> fps_number(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  if (piece.size() > 1 && piece[0] == '+' && piece[1] != '-') piece.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  // Infinity is no frame rate (and has no JSON form); not-a-number fails the 0.5 test.
  if (ec != std::errc() || end != piece.data() + piece.size() || std::isinf(v)) return std::nullopt;
  return v;
}

// The longest frame-rate piece read as a number; a longer one is none.
constexpr std::size_t kMaxFpsPiece = 1024;
// What a piece keeps of the line before it: enough for a word or the marker to straddle
// two pieces (the marker is the longest).
constexpr std::size_t kCarry = kFpsMarker.size() - 1;
// The title is decoded this many bytes at a time, until it is complete.
constexpr std::size_t kTitleSlice = 4096;

// An issue title as the characters of a problem line arrive: digit runs and 0x-hex runs
// become "#", white space is trimmed at both ends, at most 200 characters are kept.
// Complete once a character that is not white space follows the 200th.
class Title {
 public:
  void put(char32_t c) {
    if (hex_) {
      if (c < 0x80 && tol::is_hex_digit(static_cast<char>(c))) return;
      hex_ = false;
    }
    if (zero_) {
      zero_ = false;
      if (c == 'x' || c == 'X') {
        keep('#');
        number_ = hex_ = true;
        return;
      }
      digit();
    }
    if (c == '0') zero_ = true;
    else if (c >= '1' && c <= '9') digit();
    else {
      keep(c);
      number_ = false;
    }
  }
  bool complete() const { return more_; }
  std::string finish() {
    if (zero_) digit();
    zero_ = false;
    if (!more_) text_.resize(kept_);
    return text_;
  }

 private:
  void digit() {
    if (!number_) keep('#');
    number_ = true;
  }
  void keep(char32_t c) {
    const bool blank = tol::is_unicode_space(c);
    if (text_.empty() && blank) return;
    if (chars_ == 200) {
      more_ = more_ || !blank;
      return;
    }
    tol::append_utf8(text_, c);
    ++chars_;
    if (!blank) kept_ = text_.size();
  }
  std::string text_;
  std::size_t chars_ = 0, kept_ = 0;  // kept_: bytes up to the last character that is not white space
  bool number_ = false, zero_ = false, hex_ = false, more_ = false;
};

// Where bytes can be cut so that decoding each side gives what decoding the whole does:
// before the last byte that starts a character still missing some of its bytes.
std::size_t decodable(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if (c < 0x80) return bytes.size();
    if (c >= 0xC0) return bytes.size() - back;
  }
  return bytes.size();
}

// One line of the log as it arrives in pieces, however long: whether it holds an error
// or warning word or the frame-rate marker, the piece after the marker, and its title.
// Memory stays bounded by the largest piece. The title is made only for a problem line:
// a line's last piece waits for title() (it stays in the read buffer until the line is
// told), an earlier piece is taken into the title as it passes.
class LineScan {
 public:
  void feed(std::string_view piece, bool last) {
    if (piece.empty()) return;
    open_ = true;
    scan_words(piece);
    if (last) last_ = piece;
    else if (!title_.complete()) feed_title(piece);
  }
  bool open() const { return open_; }
  // Ready for the next line; the buffers keep their room.
  void reset() {
    window_.clear();
    carry_.clear();
    fps_.clear();
    undecoded_.clear();
    title_ = Title();
    last_ = {};
    open_ = marker_ = error_ = warning_ = fps_done_ = fps_long_ = false;
  }
  bool sample_line() const { return marker_; }
  std::optional<double> sample() const { return fps_long_ ? std::nullopt : fps_number(fps_); }
  bool error() const { return error_; }
  bool warning() const { return warning_; }
  std::string title() {
    feed_title(last_);
    feed_title_end();
    return title_.finish();
  }

 private:
  void scan_words(std::string_view piece) {
    window_.assign(carry_);
    window_.append(piece);
    carry_.assign(window_, window_.size() - std::min(window_.size(), kCarry), kCarry);
    if (marker_) return feed_fps(piece);
    if (auto at = window_.find(kFpsMarker); at != std::string::npos) {
      marker_ = true;
      // The marker is longer than the carry, so what follows it lies in this piece.
      return feed_fps(std::string_view(window_).substr(at + kFpsMarker.size()));
    }
    for (char& c : window_) c = tol::ascii_lower(c);
    error_ = error_ || has_any(window_, kErrorWords);
    warning_ = warning_ || has_any(window_, kWarningWords);
  }
  // The first blank-separated piece after the marker.
  void feed_fps(std::string_view rest) {
    for (char c : rest) {
      if (fps_done_) return;
      if (is_blank(c)) {
        fps_done_ = !fps_.empty() || fps_long_;
      } else if (fps_.size() < kMaxFpsPiece) {
        fps_ += c;
      } else {
        fps_long_ = true;
      }
    }
  }
  void feed_title(std::string_view piece) {
    while (!piece.empty() && !title_.complete()) {
      undecoded_.append(piece.substr(0, kTitleSlice));
      piece.remove_prefix(std::min(piece.size(), kTitleSlice));
      const std::size_t cut = decodable(undecoded_);
      decode(std::string_view(undecoded_).substr(0, cut));
      undecoded_.erase(0, cut);
    }
  }
  void feed_title_end() {
    if (!title_.complete()) decode(undecoded_);
    undecoded_.clear();
  }
  void decode(std::string_view bytes) {
    const std::string text = tol::s(bytes);
    for (std::size_t i = 0; i < text.size() && !title_.complete();) title_.put(tol::next_char(text, i));
  }

  std::string window_, carry_, fps_, undecoded_;
  std::string_view last_;
  Title title_;
  bool open_ = false, marker_ = false, error_ = false, warning_ = false, fps_done_ = false, fps_long_ = false;
};

std::string fmt_issue_title(std::string_view title) {
  std::string out;
  for (char c : title) {
    if (c == '|') out += "\\|";
    else if (c == '`') out += '\'';
    else out += c;
  }
  return out;
}

// Running state of one triage; lines arrive one at a time so the log is never held whole.
struct Tally {
  Triage t;
  std::vector<Issue> issues;
  std::unordered_map<std::string, std::size_t> by_title;
  std::size_t tracked_errors = 0, tracked_warnings = 0;
  double fps_sum = 0;
  std::uint64_t fps_kept = 0;

  void line(LineScan& scan) {
    ++t.lines;
    if (scan.sample_line()) {
      if (auto v = scan.sample(); v && *v > 0.5) {
        fps_sum += *v;
        ++fps_kept;
        t.fpsMin = t.fpsMin ? std::min(*t.fpsMin, *v) : *v;
      }
      return;
    }
    std::string_view severity;
    if (scan.error()) {
      ++t.errors;
      severity = "error";
    } else if (scan.warning()) {
      ++t.warnings;
      severity = "warning";
    } else {
      return;
    }
    std::string title = scan.title();
    // Each class has its own room: a flood of distinct warnings never keeps an error out.
    std::size_t& tracked = severity == "error" ? tracked_errors : tracked_warnings;
    if (auto it = by_title.find(title); it != by_title.end()) {
      ++issues[it->second].count;
    } else if (tracked < kMaxTrackedIssues) {
      ++tracked;
      by_title.emplace(title, issues.size());
      issues.push_back(Issue{std::string(severity), std::move(title), 1, t.lines});
    }
  }

  Triage finish(const fs::path& folder) {
    std::sort(issues.begin(), issues.end(), [](const Issue& a, const Issue& b) {
      const bool ea = a.severity == "error", eb = b.severity == "error";
      if (ea != eb) return ea;
      if (a.count != b.count) return a.count > b.count;
      return a.firstLine < b.firstLine;
    });
    if (issues.size() > 30) issues.resize(30);
    t.top = std::move(issues);
    if (fps_kept > 0) t.fpsAvg = fps_sum / static_cast<double>(fps_kept);
    else t.fpsMin.reset();
    t.md = tol::s(folder / "triage.md");
    return t;
  }
};

std::string markdown(const fs::path& folder, const Triage& t, std::uint64_t samples) {
  std::string md = fmt::format("# Session {}\n\n- log lines: {}\n- error lines: {}\n- warning lines: {}\n",
                               tol::s(folder.filename()), t.lines, t.errors, t.warnings);
  if (t.fpsAvg && t.fpsMin)
    md += fmt::format("- frame rate: {:.1f} fps on average, {:.1f} at the lowest ({} samples)\n", *t.fpsAvg,
                      *t.fpsMin, samples);
  md += "\n| severity | count | first line | message |\n|---|---|---|---|\n";
  for (const Issue& i : t.top)
    md += fmt::format("| {} | {} | {} | `{}` |\n", i.severity, i.count, i.firstLine, fmt_issue_title(i.title));
  return md;
}

}  // namespace

void to_json(tol::Json& j, const Issue& i) {
  j = tol::Json{{"severity", i.severity}, {"title", i.title}, {"count", i.count}, {"firstLine", i.firstLine}};
}

void to_json(tol::Json& j, const Triage& t) {
  j = tol::Json{{"errors", t.errors},   {"warnings", t.warnings}, {"lines", t.lines},
                {"fpsAvg", tol::or_null(t.fpsAvg)}, {"fpsMin", tol::or_null(t.fpsMin)},
                {"stale", t.stale},     {"md", t.md},             {"top", t.top}};
}

namespace {

template <class T>
tol::Result<void> field(const tol::Json& o, const char* key, T& into) {
  auto it = o.find(key);
  if (it == o.end()) return {};
  try {
    if constexpr (std::is_same_v<T, std::optional<double>>) {
      if (it->is_null()) into.reset();
      else if (it->is_number()) into = it->get<double>();
      else return tol::err("invalid type: {}, expected f64", tol::type_name(*it));
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
      // A count: a whole number from 0 up (not -3, not 3.0).
      into = TRY(tol::decode_json<std::uint64_t>(*it));
    } else {
      into = it->get<T>();
    }
  } catch (const tol::Json::exception& e) {
    return tol::err("{}", e.what());
  }
  return {};
}

tol::Result<Issue> issue_of(const tol::Json& j) {
  if (!j.is_object()) return tol::err("invalid type: {}, expected struct Issue", tol::type_name(j));
  Issue i;
  TRY(field(j, "severity", i.severity));
  TRY(field(j, "title", i.title));
  TRY(field(j, "count", i.count));
  TRY(field(j, "firstLine", i.firstLine));
  return i;
}

}  // namespace

tol::Result<Triage> parse_triage(std::string_view text) {
  auto j = TRY(tol::parse_strict(text));
  if (!j.is_object()) return tol::err("invalid type: {}, expected struct Triage", tol::type_name(j));
  Triage t;
  TRY(field(j, "errors", t.errors));
  TRY(field(j, "warnings", t.warnings));
  TRY(field(j, "lines", t.lines));
  TRY(field(j, "fpsAvg", t.fpsAvg));
  TRY(field(j, "fpsMin", t.fpsMin));
  TRY(field(j, "stale", t.stale));
  TRY(field(j, "md", t.md));
  if (auto it = j.find("top"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return tol::err("invalid type: {}, expected a sequence", tol::type_name(*it));
    for (const auto& e : *it) t.top.push_back(TRY(issue_of(e)));
  }
  return t;
}

std::string normalise(std::string_view line) {
  Title title;
  const std::string text = tol::s(line);
  for (std::size_t i = 0; i < text.size() && !title.complete();) title.put(tol::next_char(text, i));
  return title.finish();
}

tol::Result<Triage> summarise(const fs::path& folder) {
  const fs::path log = folder / "game.log";
  // The log is read in blocks and each line handled as its pieces pass, so a log of any
  // size, and a line of any length, costs one block and a little more. It is read and the
  // triage written through the folder's descriptor, never through a link.
  const tol::UniqueFd dir = TRY(open_folder(folder));
  const tol::UniqueFd file = TRY(open_in(dir.get(), folder, "game.log"));
  const int fd = file.get();
  Tally tally;
  LineScan scan;
  bool cr = false;  // a carriage return ended the last block: part of the line unless a line feed follows
  std::vector<char> block(1 << 20);
  const int failed = tol::read_pieces(fd, block, [&](std::string_view data) {
    while (!data.empty()) {
      const auto nl = data.find('\n');
      std::string_view part = data.substr(0, nl);
      if (cr && nl != 0) scan.feed("\r", false);
      cr = false;
      if (part.ends_with('\r')) {
        part.remove_suffix(1);
        cr = nl == std::string_view::npos;
      }
      scan.feed(part, nl != std::string_view::npos);
      if (nl == std::string_view::npos) break;
      tally.line(scan);
      scan.reset();
      data.remove_prefix(nl + 1);
    }
    return true;
  });
  if (failed) return tol::file_err(log, failed);
  if (cr) scan.feed("\r", true);
  if (scan.open()) tally.line(scan);
  const std::uint64_t samples = tally.fps_kept;
  Triage t = tally.finish(folder);
  TRY(write_in(dir.get(), folder, "triage.md", markdown(folder, t, samples)));
  TRY(write_in(dir.get(), folder, "triage.json", tol::dump(tol::Json(t), 2)));
  return t;
}

}  // namespace report
