/*
 * Follows a setup or menus job through its output and turns that into progress and, on failure, an
 * exit code and a message. run_tracked spawns the job, ties it to the run's stop token, and has
 * the pump thread hand each output line to a Tracker and a TailLines ring under one mutex. The
 * Tracker reads "==>" step markers and "[n/m]" counters into a weighted fraction of the bar. When
 * the job ends, the last step and the tail feed classify_failure and failure_message.
 * build_online_menus chains all of this for the v1.7 menus and checks afterwards that the build
 * really appeared.
 */
#include "cli/tracked.h"

#include <algorithm>
#include <chrono>
#include <array>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include <fcntl.h>

#include "cli/stop.h"
#include "core/errors.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "install/jobs.h"
#include "install/ports.h"
#include "install/rebuild.h"
#include "launch/update_files.h"

namespace ostrevane {

namespace {

// An unsigned decimal number of 64 bits, blanks around it and a leading "+" allowed.
std::optional<std::uint64_t> number(std::string_view raw) {
  // Only blanks and one leading "+" are allowed around the digits. Any other character, a sign
  // such as "-", or nothing left makes the whole number invalid.
  std::string_view v = tol::trim_view(raw);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Refuses a value that would wrap past 64 bits: "18446744073709551616" fails here when its
    // last digit is added.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}


}  // namespace

// Only a counter at the very start counts, and anything after "]" is ignored: "[3/10] compiling"
// gives (3, 10). "[0/0]" and "[5/3]" are refused, so m is never 0 where it is used as a divisor.
std::optional<std::pair<std::uint64_t, std::uint64_t>> counter(std::string_view text) {
  if (!text.starts_with('[')) return std::nullopt;
  auto slash = text.find('/', 1);
  if (slash == std::string_view::npos) return std::nullopt;
  auto close = text.find(']', slash + 1);
  if (close == std::string_view::npos) return std::nullopt;
  auto n = number(text.substr(1, slash - 1));
  auto m = number(text.substr(slash + 1, close - slash - 1));
  if (!n || !m || *m < 1 || *n > *m) return std::nullopt;
  return std::pair{*n, *m};
}

bool Tracker::feed(std::string_view raw, double t) {
  std::string scratch;
  return feed_clean(strip_esc(raw, scratch), t);
}

bool Tracker::feed_clean(std::string_view clean, double t) {
  const std::string_view v = tol::trim_end_view(clean);
  if (v.starts_with("==>")) {
    std::string_view r = tol::trim_view(v.substr(3));
    // The 11 characters of the prefix are dropped, so a menus line "==> v1.7 menus: [2/4]" reads
    // as a plain counter.
    if (r.starts_with("v1.7 menus:")) r = tol::trim_view(r.substr(11));
    if (auto c = counter(r)) {
      // Floating arithmetic: a counter of [0/M] counts as nothing done, not as a wrap.
      double n = static_cast<double>(c->first), m = static_cast<double>(c->second);
      // A marker counter [n/M] means step n has begun, so n - 1 steps are done: [3/10] gives 0.2.
      // Because of the max, the fraction never goes back.
      step_fraction = std::max(step_fraction, std::max(n - 1, 0.0) / m);
      return false;
    }
    std::size_t len = 0;
    while (len < r.size() && r[len] >= 'a' && r[len] <= 'z') ++len;
    std::string_view word = r.substr(0, len);
    if (word == "done") {
      done = true;
      return false;
    }
    auto it = std::find_if(steps.begin(), steps.end(), [&](const Step& s) { return s.name == word; });
    // Unknown words, and markers with no leading lowercase word, leave the tracker unchanged.
    if (it == steps.end() || word.empty()) return false;
    auto index = static_cast<std::size_t>(it - steps.begin());
    // Steps only move forward. A repeated or earlier marker does not reset the progress already
    // shown.
    if (current && index <= *current) return false;
    current = index;
    step_fraction = 0;
    step_start = t;
    last_count = 0;
    pass = 0;
    done = false;
    // Returning true makes the caller show the new step's label at once, even when the bar has
    // hardly moved.
    return true;
  }
  // Only inside the "build" step do plain output counters count. The line is trimmed only at its
  // end, so an indented counter is not read.
  if (current && steps[*current].name == "build") {
    if (auto c = counter(v)) {
      // A counter smaller than the last one starts a new pass. With passes = 2, [50/100] gives
      // 0.25 in the first pass and 0.75 after the count drops back.
      if (c->first < last_count) ++pass;
      last_count = c->first;
      double share = (static_cast<double>(c->first) / static_cast<double>(c->second) + pass) /
                     std::max<std::uint32_t>(passes, 1);
      // Held at 0.98 so the step never looks finished before "==> done" comes.
      step_fraction = std::max(step_fraction, std::min(share, 0.98));
    }
  }
  return false;
}

double Tracker::fraction(double t) const {
  if (!current) return 0;
  double total = 0, before = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    total += steps[i].weight;
    if (i < *current) before += steps[i].weight;
  }
  // With no steps or all weights at 0 there is nothing to measure, and the bar stays at 0.
  if (total <= 0) return 0;
  double p = 1;
  if (!done) {
    double e = std::max(t - step_start, 0.0);
    // Without counters, time alone moves the step forward, slower and slower: 120 s gives 0.5 and
    // 360 s gives 0.75, never more than 0.9.
    p = std::max(step_fraction, std::min(e / (e + 120), 0.9));
  }
  return std::clamp((before + steps[*current].weight * p) / total, 0.0, 1.0);
}

std::string_view Tracker::label() const { return current ? steps[*current].label : std::string_view(default_label); }

std::optional<std::string> Tracker::step_name() const {
  if (!current) return std::nullopt;
  return std::string(steps[*current].name);
}

Tracker install_tracker() { return Tracker(kInstallSteps, "Starting the install", 2); }
Tracker online_menus_tracker() { return Tracker(kOnlineMenusSteps, "Starting the online menus' build", 1); }

Exit classify_failure(std::string_view tail, const std::optional<std::string>& step) {
  struct Rule {
    std::initializer_list<std::string_view> phrases;
    Exit code;
  };
  static const Rule rules[] = {
      {{"No space left on device", "not enough free disk space"}, Exit::Disk},
      {{"another install is already running"}, Exit::Running},
      // A clone the data folder refused (install/install_job.h): no network matter.
      {{"path is too long for git", "the data folder cannot be written"}, Exit::Build},
      {{"could not download", "Could not resolve host", "Failed to connect", "unable to access", "Connection timed out",
        "Network is unreachable", "Check the internet connection"},
       Exit::Network},
      {{"the disc is not mounted"}, Exit::GameCopy},
  };
  // The match ignores case and colour codes. Rules are tried in order, so a disk phrase wins over
  // a network phrase in the same tail.
  const std::string text = tol::ascii_lower(strip_esc(tail));
  for (const Rule& rule : rules)
    for (auto phrase : rule.phrases)
      if (text.find(tol::ascii_lower(phrase)) != std::string::npos) return rule.code;
  // With no known phrase, a failure in any named step except "sources" is a build failure. A
  // failure in "sources", or with no step seen, is put down to the network.
  return step && *step != "sources" ? Exit::Build : Exit::Network;
}

std::string failure_message(std::string_view what, int code, const std::optional<std::string>& step,
                            std::string_view tail, const std::filesystem::path& log) {
  std::string suffix = step ? fmt::format(" in its {} step", *step) : "";
  std::optional<std::string> error;
  std::size_t pos = 0;
  // The <= test still reads an empty tail once. A later "ERROR:" line replaces an earlier one, so
  // the last one is used.
  while (pos <= tail.size()) {
    auto nl = tail.find('\n', pos);
    std::string_view raw = tail.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Coloured lines begin with an escape sequence: the test is made on the cleaned text.
    std::string line = strip_esc(raw);
    if (line.ends_with('\r')) line.pop_back();
    if (line.starts_with("ERROR:")) error = std::move(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (!error) return fmt::format("{} stopped{} (exit {}); its log: {}", what, suffix, code, tol::s(log));
  std::string text = *error;
  // Strips repeated prefixes: "ERROR: ERROR: no port" gives "no port".
  for (;;) {
    std::string t = tol::trim(text);
    if (!std::string_view(t).starts_with("ERROR:")) break;
    text = t.substr(6);
  }
  return fmt::format("{} stopped{} (exit {}): {}", what, suffix, code, tol::trim(text));
}

namespace {

// The last kTailLines lines, each slot's text reused for the next line it takes.
class TailLines {
 public:
  void push(std::string_view line) {
    lines_[next_].assign(line);
    next_ = (next_ + 1) % kTailLines;
    count_ = std::min(count_ + 1, kTailLines);
  }
  // Oldest first, joined with line feeds.
  std::string joined() const {
    std::string out;
    for (std::size_t i = 0; i < count_; ++i) {
      if (i) out += '\n';
      // The oldest line sits count_ slots behind next_. Once the ring is full, that is the slot
      // next_ itself points to.
      out += lines_[(next_ + kTailLines - count_ + i) % kTailLines];
    }
    return out;
  }

 private:
  std::array<std::string, kTailLines> lines_;
  std::size_t next_ = 0, count_ = 0;
};

}  // namespace

tol::Result<Tracked> run_tracked(double start, double span, Out& out, tol::JobLaunch job, Tracker tracker) {
  using Clock = std::chrono::steady_clock;
  struct Shared {
    explicit Shared(double from, Tracker t) : out(from), at(from), tracker(std::move(t)) {}
    Clock::time_point t0 = Clock::now();
    Out out;
    std::mutex mutex;  // the tail, the tracker and `at`
    double at;         // out.at(), read without taking its lock for every line
    TailLines tail;
    Tracker tracker;
  };
  // Shared lives in a shared_ptr because on_line holds a copy of it on the pump's thread.
  auto shared = std::make_shared<Shared>(out.at(), std::move(tracker));

  tol::Child child = TRY(tol::spawn_job(job));
  // Made only after the spawn succeeds, so a stop has a process group to end.
  const EndOnStop end_on_stop(job, child.pid);  // a stop of the run ends the job's group

  // Called on the pump's thread; the colour codes are removed once for the echo and
  // the tracker both.
  auto on_line = [shared, start, span](std::string_view line) {
    thread_local std::string scratch;
    const std::string_view clean = strip_esc(line, scratch);
    Out::clean_line(clean);
    double t = std::chrono::duration<double>(Clock::now() - shared->t0).count();
    std::lock_guard l(shared->mutex);
    // The tail keeps the raw line; classify_failure and failure_message remove the colour codes
    // themselves.
    shared->tail.push(line);
    bool began = shared->tracker.feed_clean(clean, t);
    double value = start + span * shared->tracker.fraction(t);
    // Progress is written only when a step begins or the bar has moved at least 0.005 of the
    // whole, which keeps chatty jobs from flooding the output.
    if (began || value - shared->at >= 0.005) {
      shared->out.progress(value, shared->tracker.label());
      shared->at = shared->out.at();
    }
  };
  int code = tol::pump_child(std::move(child), std::move(on_line), std::move(job.log)).join();
  // The caller's Out takes up the position where this job left the bar.
  out.store(shared->out.at());

  Tracked result;
  result.code = code;
  std::lock_guard l(shared->mutex);
  result.step = shared->tracker.step_name();
  result.tail = shared->tail.joined();
  return result;
}

bool online_menus_pending(const tol::Settings& settings, const std::filesystem::path& port) {
  // Pending means the v1.7 update has been downloaded but the menus have not yet been built from
  // it.
  return tol::is_file(tol::online_update_eboot(settings)) && !tol::resolve_builds(port).ebootV17;
}

std::expected<void, Fail> build_online_menus(double start, double span, Out& out, const tol::JobHold& lock,
                                             const tol::UserGameHold& build, std::string_view digest) {
  auto build_fail = [](std::string message) { return std::unexpected(Fail::make(Exit::OnlineBuild, std::move(message))); };
  const tol::Settings settings = tol::load_settings_file();
  auto job = tol::online_menus_job(settings, digest);
  if (!job) return build_fail(job.error().text());
  const std::string first = job->first_line;
  out.progress(start, "Building the online menus from the game's v1.7 update (once, a few minutes)");
  Out::line(first);

  const std::filesystem::path log_path = tol::data_root() / "online-menus.log";
  // If the log cannot be created, the job keeps whatever log it already had.
  if (auto fd = tol::create_for_writing(log_path)) job->log = std::move(*fd);
  job->lock_file = lock;
  job->run_build = &build;
  auto run = run_tracked(start, span, out, std::move(*job), online_menus_tracker());
  if (!run) return build_fail(run.error().text());

  if (run->code == 0) {
    auto port = tol::port_root(settings);
    if (!port) return std::unexpected(Fail::make(Exit::NotInstalled, "no port folder"));
    auto v17 = tol::resolve_builds(*port).ebootV17;
    // An exit code of 0 alone is not trusted; the v1.7 build has to be found.
    if (!v17)
      return build_fail(fmt::format("the online menus' build finished, but {} has no build/{}_eboot_v17", tol::s(*port),
                                    tol::kTitleId));
    Out::line(fmt::format("the online menus: {}", tol::s(*v17)));
    return {};
  }
  // With no step seen, "build" is assumed so that an unmatched tail is not taken for a network
  // failure; the message itself still names only a step that was seen.
  Exit code = classify_failure(run->tail, run->step ? run->step : std::optional<std::string>("build"));
  std::string message = failure_message("the online menus' build", run->code, run->step, run->tail, log_path);
  if (code != Exit::Network && code != Exit::Running && code != Exit::Disk) code = Exit::OnlineBuild;
  return std::unexpected(Fail::make(code, std::move(message)));
}

}  // namespace ostrevane
