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
#include "core/fileio.h"
#include "core/text.h"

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

// The first blank-separated piece after the marker, when the whole of it is a number.
std::optional<double> fps_sample(std::string_view line) {
  std::string_view rest = line.substr(line.find(kFpsMarker) + kFpsMarker.size());
  std::size_t a = 0;
  while (a < rest.size() && is_blank(rest[a])) ++a;
  std::size_t b = a;
  while (b < rest.size() && !is_blank(rest[b])) ++b;
  if (a == b) return std::nullopt;
  std::string_view piece = rest.substr(a, b - a);
  if (piece.size() > 1 && piece[0] == '+' && piece[1] != '-') piece.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  // Infinity is no frame rate (and has no JSON form); not-a-number fails the 0.5 test.
  if (ec != std::errc() || end != piece.data() + piece.size() || std::isinf(v)) return std::nullopt;
  return v;
}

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
  double fps_sum = 0;
  std::uint64_t fps_kept = 0;

  void line(std::string_view bytes) {
    ++t.lines;
    const std::string text = tol::s(bytes);
    if (text.find(kFpsMarker) != std::string::npos) {
      if (auto v = fps_sample(text); v && *v > 0.5) {
        fps_sum += *v;
        ++fps_kept;
        t.fpsMin = t.fpsMin ? std::min(*t.fpsMin, *v) : *v;
      }
      return;
    }
    std::string lower = text;
    for (char& c : lower) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string_view severity;
    if (has_any(lower, kErrorWords)) {
      ++t.errors;
      severity = "error";
    } else if (has_any(lower, kWarningWords)) {
      ++t.warnings;
      severity = "warning";
    } else {
      return;
    }
    std::string title = normalise(text);
    if (auto it = by_title.find(title); it != by_title.end()) {
      ++issues[it->second].count;
    } else if (issues.size() < kMaxTrackedIssues) {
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
  std::string out;
  bool number = false;
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '0' && i + 1 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
      i += 2;
      while (i < line.size() && tol::is_hex_digit(line[i])) ++i;
      out += '#';
      number = true;
    } else if (c >= '0' && c <= '9') {
      if (!number) out += '#';
      number = true;
      ++i;
    } else {
      out += c;
      number = false;
      ++i;
    }
  }
  std::string trimmed = tol::trim(out);
  // At most 200 characters, not bytes.
  std::size_t pos = 0;
  for (int n = 0; n < 200 && pos < trimmed.size(); ++n) tol::next_char(trimmed, pos);
  trimmed.resize(pos);
  return trimmed;
}

tol::Result<Triage> summarise(const fs::path& folder) {
  const fs::path log = folder / "game.log";
  // The log is read in blocks and handled line by line, so a log of any size costs one
  // block and one (bounded) line of memory.
  auto file = tol::open_file(log);
  if (!file) return tol::file_err(log, file.error().code());
  const int fd = file->get();
  Tally tally;
  std::string pending;
  bool pending_cut = false;  // the current line passed kMaxTriageLine; its rest is skipped
  std::vector<char> block(1 << 20);
  auto take_line = [&] {
    if (!pending.empty() && pending.back() == '\r') pending.pop_back();
    tally.line(pending);
    pending.clear();
    pending_cut = false;
  };
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return tol::file_err(log, errno);
    }
    if (n == 0) break;
    std::string_view data(block.data(), static_cast<std::size_t>(n));
    while (!data.empty()) {
      const auto nl = data.find('\n');
      std::string_view part = data.substr(0, nl);
      if (!pending_cut) {
        const std::size_t room = kMaxTriageLine + 1 - std::min(pending.size(), kMaxTriageLine + 1);
        pending.append(part.substr(0, room));
        if (part.size() > room) pending_cut = true;
      }
      if (nl == std::string_view::npos) break;
      take_line();
      data.remove_prefix(nl + 1);
    }
  }
  if (!pending.empty() || pending_cut) take_line();
  const std::uint64_t samples = tally.fps_kept;
  Triage t = tally.finish(folder);
  if (auto w = tol::write_bytes(folder / "triage.md", markdown(folder, t, samples)); !w) return std::unexpected(w.error());
  if (auto w = tol::write_bytes(folder / "triage.json", tol::dump(tol::Json(t), 2)); !w) return std::unexpected(w.error());
  return t;
}

}  // namespace report
