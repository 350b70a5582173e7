/*
 * Builds the page's record of a report folder, and the report commands on top of it. info()
 * assembles an Info from the folder's files, the head and tail of its events.tsv, its triage.json
 * and the archive beside it. list() and by_id() find folders under the reports root.
 * current_report() and report_dir_of() use them to resolve which session a command means. The
 * shared state is only copied: the report slot is read under its lock. capture_live holds the
 * capture lock across the file work, so captures run one at a time.
 */
#include "reports/info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/app.h"
#include "core/errors.h"
#include "core/fileio.h"
#include "core/state.h"
#include "core/text.h"
#include "core/times.h"
#include "platform/crash_reports.h"
#include "platform/system_facts.h"
#include "reports/folders.h"
#include "reports/pack.h"
#include "system/file_times.h"
#include "system/memory.h"

namespace report {

namespace {

// True when a is strictly earlier than b, comparing seconds first, then nanoseconds; equal stamps
// are not older.
bool older(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool exists_any(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Size by path, following links, or 0 when it cannot be stated, so an unreadable file adds nothing
// to a total.
std::uint64_t length(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// events.tsv gains one short line every 2 seconds: its "start" comes first, and its
// "stop", "exit" and last time close it. A summary reads only its head and its tail, whole
// lines of each, so a damaged file of any length costs what a long healthy one does.
constexpr std::uint64_t kEventsHead = 64u << 10;
constexpr std::uint64_t kEventsTail = 256u << 10;

// Reads the whole file when it fits in head plus tail (320 KiB). Otherwise it reads the first 64
// KiB, cut back to its last newline, and the last 256 KiB, with everything up to its first newline
// dropped. For example, a 1 MiB file is read at bytes 0..65535 and from byte 786432 on. Any
// failure to open, stat, seek or read yields nullopt.
std::optional<std::string> events_text(const fs::path& folder) {
  // A link the game left in its name is not followed.
  auto fd = tol::open_file(folder / "events.tsv", tol::Links::Refuse);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size <= kEventsHead + kEventsTail) {
    auto all = tol::read_fd(fd->get(), kEventsHead + kEventsTail, size);
    return all ? std::optional(std::move(*all)) : std::nullopt;
  }
  auto head = tol::read_fd(fd->get(), kEventsHead, kEventsHead);
  // The tail starts at size minus 256 KiB, which lies past the head because size exceeds 320 KiB,
  // so the two never overlap.
  if (!head || ::lseek(fd->get(), static_cast<off_t>(size - kEventsTail), SEEK_SET) < 0) return std::nullopt;
  auto tail = tol::read_fd(fd->get(), kEventsTail, kEventsTail);
  if (!tail) return std::nullopt;
  const auto head_end = head->rfind('\n');
  head->resize(head_end == std::string::npos ? 0 : head_end + 1);
  const auto tail_start = tail->find('\n');
  tail->erase(0, tail_start == std::string::npos ? tail->size() : tail_start + 1);
  return *head + *tail;
}

// The first five tab-separated fields of a line; `count` how many it has (up to five).
struct Fields {
  std::string_view f[5];
  std::size_t count = 0;
};

// Splits at tabs into at most five fields. The fifth stops at the next tab and anything after it
// is dropped; a line without tabs is a single field.
Fields fields(std::string_view line) {
  Fields out;
  while (out.count < 5) {
    const auto at = line.find('\t');
    out.f[out.count++] = line.substr(0, at);
    if (at == std::string_view::npos) break;
    line.remove_prefix(at + 1);
  }
  return out;
}

// A readable, valid UTF-8 events.tsv marks the folder as a debug session even if no line parses.
// Comment lines, and lines whose second field is not a number, are skipped. Every parsed line,
// whatever its event, moves the last time used for the duration.
void read_events(const fs::path& folder, Info& i) {
  auto text = events_text(folder);
  if (!text || !tol::valid_utf8(*text)) return;
  i.debug = true;
  std::optional<std::uint64_t> start_ms, last_ms;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const Fields f = fields(line);
    if (f.count < 2) continue;
    const auto ms = platform::parse_unsigned(f.f[1]);
    if (!ms) continue;
    if (f.count >= 4) {
      // A later exit line overrides an earlier one, and an exit line without a fifth field clears
      // it.
      if (f.f[3] == "stop") i.stopped = true;
      else if (f.f[3] == "exit") i.exit = f.count >= 5 ? std::optional<std::string>(f.f[4]) : std::nullopt;
      else if (f.f[3] == "start") start_ms = *ms;
    }
    last_ms = *ms;
  }
  // Seconds from the start line's time to the last line's time, or 0 if the clock went back. For
  // example, 1000 and 7500 ms give 6.5. With two start lines, the later one counts.
  if (start_ms) i.duration = static_cast<double>(*last_ms >= *start_ms ? *last_ms - *start_ms : 0) / 1000.0;
}

// A missing, unreadable, over-4-MiB or unparsable triage.json leaves i.triage empty.
void read_triage(const fs::path& folder, Info& i) {
  // A triage.json holds at most 30 issues of 200 characters each.
  auto text = tol::read_bytes(folder / "triage.json", 4u << 20, tol::Links::Refuse);
  if (!text) return;
  auto t = parse_triage(*text);
  if (!t) return;
  struct stat log {}, js {};
  // Stale when triage.json was last modified before game.log, so the log changed after the triage
  // was made. If either file cannot be stated, it is not stale.
  t->stale = ::stat((folder / "game.log").c_str(), &log) == 0 && ::stat((folder / "triage.json").c_str(), &js) == 0 &&
             older(tol::sys::mtime_of(js), tol::sys::mtime_of(log));
  i.triage = std::move(*t);
}

// Only ASCII letters, digits, '-' and '_', never empty. Such an id cannot hold a separator or
// "..", so joining it to the reports root stays one level under it.
bool plain_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace

void to_json(tol::Json& j, const Info& i) {
  j = tol::Json{{"dir", i.dir},
                {"id", i.id},
                {"live", i.live},
                {"debug", i.debug},
                {"captures", i.captures},
                {"pending", i.pending},
                {"passes", i.passes},
                {"bytes", i.bytes},
                {"logBytes", i.logBytes},
                {"duration", tol::or_null(i.duration)},
                {"exit", tol::or_null(i.exit)},
                {"stopped", i.stopped},
                {"crashReport", i.crashReport},
                {"zip", tol::or_null(i.zip)},
                {"zipBytes", i.zipBytes},
                {"triage", i.triage ? tol::Json(*i.triage) : tol::Json(nullptr)}};
}

// Each part reads the disk on its own and nothing is locked, so a live session can change files
// between these steps.
Info info(const fs::path& folder, bool live) {
  Info i;
  const auto all = files(folder);
  const fs::path zip = zip_path(folder);
  if (struct stat st {}; ::stat(zip.c_str(), &st) == 0) {
    i.zip = tol::s(zip);
    i.zipBytes = static_cast<std::uint64_t>(st.st_size);
  }
  read_events(folder, i);
  i.dir = tol::s(folder);
  i.id = tol::s(folder.filename());
  i.captures = count_captures(folder);
  // A dump was asked for (.dump-now exists) but the game has not yet written passes/passes.txt.
  i.pending = exists_any(folder / ".dump-now") && !exists_any(folder / "passes" / "passes.txt");
  for (const fs::path& f : all) {
    const auto ext = f.extension();
    // Only .ppm and .pgm files whose parent folder is named passes count as passes; every walked
    // file adds its size to bytes.
    if (f.parent_path().filename() == "passes" && (ext == ".ppm" || ext == ".pgm")) ++i.passes;
    i.bytes += length(f);
  }
  i.logBytes = length(folder / "game.log");
  std::error_code ec;
  i.crashReport = fs::is_regular_file(folder / "crash.ips", ec);
  read_triage(folder, i);
  i.live = live;
  return i;
}

Listing list(const fs::path& reports, std::size_t limit) {
  Listing out;
  std::error_code ec;
  fs::directory_iterator it(reports, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The name's own bytes: a name that is not UTF-8 must not pass as its text form.
    const std::string name = it->path().filename().native();
    // Names are checked as raw bytes: first for a leading ASCII digit, then, for real directories,
    // plain_id. A name that fails plain_id is counted as unlisted rather than listed.
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    // Only real folders: a link in their place would bring an outside folder in.
    std::error_code kind;
    if (it->symlink_status(kind).type() != fs::file_type::directory) continue;
    if (plain_id(name)) out.folders.push_back(it->path());
    else ++out.unlisted;
  }
  auto& folders = out.folders;
  // Descending path order, which stands as newest first for stamp-named folders. For example, 45
  // folders with limit 40 keep the first 40 and report 5 as older.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) > 0; });
  if (folders.size() > limit) {
    out.older = folders.size() - limit;
    folders.resize(limit);
  }
  return out;
}

tol::Result<fs::path> by_id(const fs::path& reports, std::string_view id, tol::Links links) {
  // The id is checked before it is joined to the path, and a bad id and a missing folder give the
  // same error.
  if (!plain_id(id) || !tol::is_dir(reports / std::string(id), links)) return tol::err("no report {}", tol::quoted_name(id));
  return reports / std::string(id);
}

tol::Result<void> remove(const fs::path& reports, std::string_view id) {
  // A link in a session's place is never listed nor packed, but it may go (as a link).
  const fs::path folder = TRY(by_id(reports, id, tol::Links::Follow));
  std::error_code ec;
  // A failure to remove the archive is not reported: remove_all overwrites ec, and only its
  // failure is returned.
  fs::remove(zip_path(folder), ec);
  // remove_all never follows links: a linked folder loses its link, the target stays.
  fs::remove_all(folder, ec);
  if (ec) return tol::err(tol::file_error(folder, ec));
  return {};
}

}  // namespace report

namespace tol {

// The slot is copied and the lock released before any disk access. Without a session slot, the
// newest listed folder is used, and never as live.
std::optional<CurrentReport> current_report(AppState& state) {
  std::optional<ReportSlot> slot;
  {
    auto g = lock(state.report);
    slot = *g;
  }
  if (slot) return CurrentReport{slot->folder, slot->live};
  auto newest = report::list(reports_dir(), 1).folders;
  if (newest.empty()) return std::nullopt;
  return CurrentReport{newest.front(), false};
}

namespace {

// Milliseconds since the epoch; a clock set before the epoch gives 0.
std::uint64_t now_millis() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Compared as paths, component by component, without touching the disk.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) { return a.compare(b) == 0; }

bool live_one(const std::optional<CurrentReport>& current, const std::filesystem::path& folder) {
  return current && current->live && same_path(current->folder, folder);
}

}  // namespace

// With an id, returns that folder, live only when it is the live session's own path. Without an
// id, returns the current report or an error.
Result<CurrentReport> report_dir_of(AppState& state, const std::optional<std::string>& id) {
  const auto current = current_report(state);
  if (id) {
    auto folder = TRY(report::by_id(reports_dir(), *id));
    return CurrentReport{folder, live_one(current, folder)};
  }
  if (!current) return err("no report yet: start the game in debug mode first");
  return *current;
}

Result<report::Info> capture_live(AppState& state, const CaptureFiles& files) {
  // Needs both a game holding the game slot and a live report slot; the two are read at slightly
  // different moments.
  const bool game = state.activity.holder(Slot::Game) == Work::Game;
  std::filesystem::path folder;
  {
    auto r = lock(state.report);
    if (!*r || !(*r)->live || !game) return err("the game was not started in debug mode");
    folder = (*r)->folder;
  }
  // Held over the file work and the info() that follows, so two captures never interleave. The
  // report lock is already released, so nothing that takes it waits here.
  auto in_turn = lock(state.capture);
  const std::uint64_t ms = now_millis();
  // The UTC text is built from whole seconds, while the exact milliseconds are passed along too.
  TRY(files(folder, utc_text(ms / 1000), ms));
  return report::info(folder, true);
}

void register_reports_commands(CommandTable& t) {
  // What the system lacks to leave its crash report in a session's folder.
  add_command(
      t, "crash_reports", RunOn::Pool,
      [](App&, const Json&) -> Answer { return Json{{"missing", or_null(platform::crash_reports_missing())}}; },
      Json{{"missing", nullptr}});
  add_command(t, "report_info", RunOn::Pool, [](App& app, const Json&) -> Answer {
    auto current = current_report(*app.state);
    // Returns null, not an error, when there is no report at all.
    if (!current) return Json(nullptr);
    return Json(report::info(current->folder, current->live));
  });
  add_command(
      t, "report_list", RunOn::Pool,
      [](App& app, const Json&) -> Answer {
        const auto current = current_report(*app.state);
        // At most 40 sessions, each given a full info() read. The unlisted and older counts let
        // the page say that some folders were left out.
        const auto listing = report::list(reports_dir(), 40);
        Json sessions = Json::array();
        for (const auto& folder : listing.folders)
          sessions.push_back(Json(report::info(folder, live_one(current, folder))));
        return Json{{"sessions", std::move(sessions)}, {"unlisted", listing.unlisted}, {"older", listing.older}};
      },
      Json{{"sessions", Json::array()}, {"unlisted", 0}, {"older", 0}});
  add_command(t, "report_triage", RunOn::Pool, [](App& app, const Json& args) -> Answer {
    // id is required here, while report_zip takes it as optional.
    auto id = TRY(arg<std::string>(args, "report_triage", "id"));
    auto where = TRY(report_dir_of(*app.state, id));
    TRY(report::summarise(where.folder));
    return Json(report::info(where.folder, where.live));
  });
  add_command(t, "report_capture", RunOn::Pool, [](App& app, const Json&) -> Answer {
    return Json(TRY(capture_live(*app.state, report::capture)));
  });
  add_command(t, "report_zip", RunOn::Pool, [](App& app, const Json& args) -> Answer {
    auto id = TRY(opt_arg<std::string>(args, "report_zip", "id"));
    auto notes = TRY(opt_arg<std::string>(args, "report_zip", "notes"));
    auto where = TRY(report_dir_of(*app.state, id));
    if (notes) {
      // Notes are trimmed; blank notes write nothing and leave any earlier notes.txt in place.
      const std::string text = trim(*notes);
      if (!text.empty()) TRY(report::write(where.folder, "notes.txt", text + "\n"));
    }
    (void)report::summarise(where.folder);
    auto packed = report::pack(where.folder, report::zip_path(where.folder), report::player());
    sys::give_back_free_memory();  // what the archive's threads freed
    // The pack's failure is returned only after memory is given back, so the memory is returned
    // either way.
    TRY(packed);
    return Json(report::info(where.folder, where.live));
  });
  add_command(t, "report_delete", RunOn::Pool, [](App& app, const Json& args) -> Answer {
    auto id = TRY(arg<std::string>(args, "report_delete", "id"));
    auto where = TRY(report_dir_of(*app.state, id));
    // A running session is refused before anything is removed.
    if (where.live) return err("that session is still running");
    TRY(report::remove(reports_dir(), id));
    return Json(nullptr);
  });
}

}  // namespace tol
