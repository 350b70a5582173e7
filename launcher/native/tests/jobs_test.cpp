#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <mutex>

#include "core/bridge.h"
#include "core/errors.h"
#include "core/text.h"
#include "install/jobs.h"
#include "install/lock.h"
#include "platform/job_shell.h"
#include "standin_port.h"
#include "testkit.h"

using namespace tol;
using testkit::TempDir;
namespace fs = std::filesystem;

namespace {

// Lines handed to a pump_child callback, from both readers.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> seen;
  LineCallback callback() {
    return [this](std::string_view line) {
      std::lock_guard l(mutex);
      seen.emplace_back(line);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard l(mutex);
    return seen;
  }
  bool has(const std::string& line) {
    auto all = get();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
};

Child start_sh(const std::string& script, const std::optional<fs::path>& cwd = std::nullopt) {
  auto child = spawn({.program = "/bin/sh", .args = {"-c", script}, .cwd = cwd ? std::optional(cwd->string()) : std::nullopt,
                      .out = Stream::Pipe, .err = Stream::Pipe, .own_group = true});
  EXPECT_TRUE(child) << child.error();
  return std::move(*child);
}

UniqueFd open_log(const fs::path& path) { return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)); }

// Alive and not a zombie.
bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  auto stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) != "Z";
}

std::vector<std::string> texts(const std::vector<testkit::FakeApp::Event>& events) {
  std::vector<std::string> out;
  for (auto& e : events) out.push_back(e.payload.is_string() ? e.payload.get<std::string>() : e.payload.dump());
  return out;
}

}  // namespace

// ---- lines ------------------------------------------------------------------------------

TEST(JobLines, SplitAtLineFeedsThroughARealPipe) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"abc\r\n", {"abc"}},                   // one carriage return before the line feed goes
      {"a\rb\n", {"a\rb"}},                   // one elsewhere stays
      {"x\r\r\n", {"x\r"}},                   // only one is removed
      {"one\n\ntwo", {"one", "", "two"}},     // an empty line; a last line without a line feed
      {"\n", {""}},
      {"tail\r", {"tail\r"}},                 // no line feed: nothing is removed
      {"", {}},
      {"é ü\n中\n", {"é ü", "中"}},
  };
  TempDir dir;
  for (auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    testkit::write_file(dir / "out", c.bytes);
    Lines lines;
    auto wait = pump_child(start_sh("cat out", dir.path), lines.callback(), open_log(dir / "log"));
    EXPECT_EQ(wait.join(), 0);
    EXPECT_EQ(lines.get(), c.lines);
    std::string log;
    for (auto& l : c.lines) log += l + "\n";
    EXPECT_EQ(testkit::read_file(dir / "log"), log);
  }
}

TEST(JobLines, LongLinesArriveInPiecesOfAtMostTheCap) {
  const std::string a(kMaxLine, 'a');
  struct Case {
    std::string name;
    std::vector<std::string> feeds;
    std::vector<std::size_t> sizes;  // of the lines delivered
    std::vector<bool> ends;          // whether each ends its line
  };
  const Case cases[] = {
      {"exactly the cap", {a + "\n"}, {kMaxLine}, {true}},
      {"the cap and a carriage return", {a + "\r\n"}, {kMaxLine}, {true}},
      {"the carriage return before its line feed in the next read", {a + "\r", "\n"}, {kMaxLine}, {true}},
      {"one past the cap", {a + "b\r\n"}, {kMaxLine, 1}, {false, true}},
      {"unterminated, at the end", {a + "bc"}, {kMaxLine, 2}, {false, true}},
      {"a character across the cut", {a.substr(1) + "é!\n"}, {kMaxLine - 1, 3}, {false, true}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineSplitter split;
    std::vector<std::string> got;
    std::vector<bool> ends;
    auto emit = [&](std::string_view l, bool end) {
      got.emplace_back(l);
      ends.push_back(end);
    };
    for (auto& f : c.feeds) split.feed(f, emit);
    split.finish(emit);
    std::vector<std::size_t> sizes;
    for (auto& l : got) {
      sizes.push_back(l.size());
      EXPECT_TRUE(valid_utf8(l));
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(ends, c.ends);
  }
}

TEST(JobLines, TheLinesDoNotDependOnWhereTheReadsEnd) {
  // Short and empty lines, carriage returns, a line over the cap and one without an end,
  // read whole and then cut at every step of a few sizes: the same lines and pieces, with
  // and without cuts at redraws.
  const std::string text = "one\r\n\ntwo\rstill two\n" + std::string(kMaxLine + 5, 'x') + "\r\n" +
                           std::string(kMaxLine - 1, 'y') + "é\nlast\r";
  for (auto [redraws, pieces] : {std::pair{false, 8u}, std::pair{true, 10u}}) {
    SCOPED_TRACE(redraws);
    auto run = [&](std::size_t step) {
      LineSplitter split(redraws);
      std::vector<std::pair<std::string, bool>> got;
      auto emit = [&](std::string_view l, bool ends) { got.emplace_back(l, ends); };
      for (std::size_t at = 0; at < text.size(); at += step) split.feed(std::string_view(text).substr(at, step), emit);
      split.finish(emit);
      return got;
    };
    const auto whole = run(text.size());
    ASSERT_EQ(whole.size(), pieces);
    for (std::size_t step : {1ul, 2ul, 3ul, 7ul, 4096ul, kMaxLine - 1, kMaxLine + 1}) {
      SCOPED_TRACE(step);
      EXPECT_EQ(run(step), whole);
    }
  }
}

TEST(JobLines, ProgressRedrawnWithoutLineFeedsStaysBoundedAndLosesNothing) {
  // A progress bar redrawn with carriage returns for 40 caps' worth of bytes, read a
  // buffer at a time: pieces leave while it is read, none above the cap, all bytes kept.
  std::string progress;
  for (int i = 0; progress.size() < 40 * kMaxLine; ++i) progress += "\r[" + std::to_string(i % 100) + "%] ####";
  LineSplitter split;
  std::string joined;
  std::size_t pieces = 0, largest = 0;
  auto emit = [&](std::string_view l, bool) {
    joined += l;
    ++pieces;
    largest = std::max(largest, l.size());
  };
  for (std::size_t at = 0; at < progress.size(); at += kReadBuffer)
    split.feed(std::string_view(progress).substr(at, kReadBuffer), emit);
  EXPECT_GE(pieces, 39u);  // before the stream ends
  split.feed("\ndone\n", emit);
  split.finish(emit);
  EXPECT_LE(largest, kMaxLine);
  EXPECT_EQ(joined, progress + "done");
}

TEST(JobLines, RedrawsAsThePageSeesThem) {
  // Each feed is one read. The pieces cut at redraws join into the stream as it was (line
  // ends as "\n"), and the page gets what a terminal would show: by Latest once per read at
  // most, by Last once per line, its last state (the read's texts are gone after each read).
  struct Case {
    std::string name;
    std::vector<std::string> feeds;
    std::vector<std::string> latest, last;
  };
  const Case cases[] = {
      {"redraws in one read show the last", {"a\rb\rc\n"}, {"c"}, {"c"}},
      // A carriage return ending a read waits for the next (its line feed may follow).
      {"the latest redraw of each read", {"10%\r20%\r", "30%\r", "done\n"}, {"10%", "20%", "done"}, {"done"}},
      {"a repeated redraw shows once", {"50%\r", "50%\r", "50%\r\n"}, {"50%"}, {"50%"}},
      {"a line ending right after its redraw", {"x\ry\r\r\n"}, {"y"}, {"y"}},
      {"a line ending in a later read right after its redraws", {"1%\r2%\r", "3%\r", "\n"}, {"1%", "2%", "3%"}, {"3%"}},
      {"the stream ending in a redraw", {"a\rb\r"}, {"a", "b"}, {"b"}},
      {"a carriage return then its line feed in the next read", {"ok\r", "\nnext\n"}, {"ok", "next"}, {"ok", "next"}},
      {"plain and empty lines pass", {"plain\n\n", "tail"}, {"plain", "", "tail"}, {"plain", "", "tail"}},
      {"the next line starts afresh", {"1\r1\n1\n"}, {"1", "1"}, {"1", "1"}},
      {"each line of git's progress by its last state",
       {"remote: Counting:  50% (1/2)   \rremote: Counting: 100% (2/2), done.   \nReceiving:  10% (1/9)\r",
        "Receiving:  55% (5/9), 1 KiB | 1 KiB/s\r", "Receiving: 100% (9/9), done.\nfatal: broken\n"},
       {"remote: Counting: 100% (2/2), done.   ", "Receiving:  10% (1/9)", "Receiving: 100% (9/9), done.", "fatal: broken"},
       {"remote: Counting: 100% (2/2), done.   ", "Receiving: 100% (9/9), done.", "fatal: broken"}},
  };
  for (auto& c : cases)
    for (bool last : {false, true}) {
      SCOPED_TRACE(c.name + (last ? " / last" : " / latest"));
      LineSplitter split(true);
      RedrawView view;
      std::vector<std::string> page;
      std::string joined, stream;
      std::deque<std::string> read;  // the pieces of one read, kept until its end
      auto emit = [&](std::string_view piece, bool ends) {
        joined += piece;
        if (ends) joined += '\n';
        if (auto shown = view.piece(read.emplace_back(piece), ends)) page.emplace_back(*shown);
      };
      auto end_read = [&] {
        if (!last) {
          if (auto shown = view.flush()) page.emplace_back(*shown);
        } else {
          view.keep();
        }
        for (auto& piece : read) piece.assign(piece.size(), '#');  // what a view of it would now show
        read.clear();
      };
      for (auto& f : c.feeds) {
        stream += f;
        split.feed(f, emit);
        end_read();
      }
      split.finish(emit);
      end_read();
      EXPECT_EQ(page, last ? c.last : c.latest);
      std::string expected = stream;
      for (std::size_t at = 0; (at = expected.find("\r\n", at)) != std::string::npos; ++at) expected.erase(at, 1);
      if (!expected.ends_with('\n')) expected += '\n';
      EXPECT_EQ(joined, expected);
    }
}

TEST(JobRunner, AProgressBarReachesThePageAsItsLatestRedrawWhileTheLogKeepsEveryByte) {
  // 8 MB of one redrawn bar without a line feed, then a line: a few page lines, not 8 MB.
  TempDir dir;
  testkit::FakeApp fake;
  auto child = start_sh("yes '[ 42%] ####' | tr '\\n' '\\r' | head -c 8000000; echo 'the end'");
  stream_child_logged(fake.app, std::move(child), "rebuild", testkit::occupy(fake.app.state->activity, Work::Rebuild),
                      open_log(dir / "log"), nullptr);
  ASSERT_TRUE(fake.wait_event("rebuild-exit", std::chrono::seconds(60)));
  auto lines = texts(fake.events_named("rebuild-line"));
  EXPECT_EQ(lines.front(), "[ 42%] ####");
  EXPECT_EQ(lines.back(), "[ 42%] #the end");  // the bar's cut redraw, finished by the line
  EXPECT_LE(lines.size(), 3u);
  std::string all;
  while (all.size() < 8000000) all += "[ 42%] ####\r";
  all.resize(8000000);
  EXPECT_TRUE(testkit::read_file(dir / "log") == all + "the end\n");
}

// ---- exit codes, invalid text, background holders ---------------------------------------

TEST(JobRunner, ExitCodes) {
  const std::pair<const char*, int> cases[] = {
      {"echo hi", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", -1}, {"kill -KILL $$", -1}};
  for (auto& [script, code] : cases) {
    SCOPED_TRACE(script);
    Lines lines;
    EXPECT_EQ(pump_child(start_sh(script), lines.callback(), std::nullopt).join(), code);
  }
}

TEST(JobRunner, ATimeLimitEndsTheWholeGroup) {
  // Past its limit the child's group is ended: one that ignores TERM too, and one whose
  // outputs are closed; its background process goes with it. A child within its limit
  // keeps its own code.
  const char* stalls[] = {"sleep 60 & echo $! > bg; wait", "trap '' TERM; sleep 60 & echo $! > bg; wait; wait",
                          "exec >/dev/null 2>&1; sleep 60 & echo $! > bg; wait"};
  for (const char* script : stalls) {
    SCOPED_TRACE(script);
    testkit::TempDir dir;
    Lines lines;
    EXPECT_EQ(pump_child(start_sh(script, dir.path), lines.callback(), std::nullopt, {.limit = std::chrono::seconds(3)}).join(),
              kJobTimedOut);
    auto bg = std::stoi(testkit::read_file(dir / "bg"));
    EXPECT_TRUE(testkit::eventually([&] { return !alive(bg); }));
  }
  Lines lines;
  EXPECT_EQ(pump_child(start_sh("exit 3"), lines.callback(), std::nullopt, {.limit = std::chrono::seconds(30)}).join(), 3);
}

TEST(JobRunner, TheCodeComesAfterTheReadersFinish) {
  // The callback holds its first line until the child has ended; the lines still
  // waiting in the pipe must all be delivered before join gives the code.
  Lines lines;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  auto slow = [&, cb = lines.callback()](std::string_view l) {
    open.wait();
    cb(l);
  };
  Child child = start_sh("for i in 1 2 3 4 5 6 7 8 9 10; do echo line $i; done; exit 6");
  const pid_t pid = child.pid;
  auto wait = pump_child(std::move(child), slow, std::nullopt);
  std::thread opener([&] {
    testkit::eventually([&] { return !alive(pid); });
    gate.set_value();
  });
  EXPECT_EQ(wait.join(), 6);
  EXPECT_EQ(lines.get().size(), 10u);
  opener.join();
}

TEST(JobRunner, InvalidTextIsReplacedAndTheStreamGoesOn) {
  // A tool prints a Latin-1 line, then its error and a line far longer than a pipe holds: every
  // line reaches the callback and the log alike, each bad byte as U+FFFD, and the child
  // exits by itself (a closed pipe would have killed it with SIGPIPE).
  TempDir dir;
  Lines lines;
  auto wait = pump_child(start_sh("echo before; printf 'caf\\351 ol\\351\\n'; echo 'ERROR: it broke';"
                                  "head -c 1000000 /dev/zero | tr '\\0' 'x'; echo; echo after;"
                                  "printf 'err \\377\\n' >&2; echo survived >&2; exit 7"),
                         lines.callback(), open_log(dir / "log"));
  EXPECT_EQ(wait.join(), 7);
  const std::string latin1 = "caf\xEF\xBF\xBD ol\xEF\xBF\xBD";
  for (const std::string line : {"before", latin1.c_str(), "ERROR: it broke", "after", "err \xEF\xBF\xBD", "survived"})
    EXPECT_TRUE(lines.has(line)) << line;
  auto log = testkit::read_file(dir / "log");
  EXPECT_TRUE(valid_utf8(log));
  EXPECT_NE(log.find("before\n" + latin1 + "\nERROR: it broke\n"), std::string::npos);
  // The overlong line reached the callback in pieces, and the log whole: the two streams
  // meet in the log read by read, so the other stream's lines may stand between its
  // pieces; taken out, standard output's bytes are all there in order.
  std::string out_only = log;
  for (std::string_view other : {"err \xEF\xBF\xBD\n", "survived\n"}) {
    auto at = out_only.find(other);
    ASSERT_NE(at, std::string::npos) << other;
    out_only.erase(at, other.size());
  }
  EXPECT_NE(out_only.find("\n" + std::string(1000000, 'x') + "\nafter\n"), std::string::npos);
}

TEST(JobRunner, ABackgroundHolderOfThePipesDelaysTheExitOnlyByTheGrace) {
  // The job leaves a process that holds both outputs and prints once the test says so; it
  // has left the job's group before the job ends (what stays in the group ends with it).
  TempDir dir;
  testkit::FakeApp fake;
  auto child = start_sh("setsid sh -c 'while [ ! -e go ]; do sleep 0.05; done; echo late; echo late-err >&2' &"
                        " until [ \"$(cut -d' ' -f6 /proc/$!/stat)\" = $! ]; do sleep 0.01; done;"
                        " echo bg $!; exit 0",
                        dir.path);
  Held job = testkit::occupy(fake.app.state->activity, Work::Rebuild, static_cast<std::uint32_t>(child.pid));
  stream_child_logged(fake.app, std::move(child), "rebuild", std::move(job), std::nullopt, nullptr);
  ASSERT_TRUE(fake.wait_event("rebuild-exit", std::chrono::seconds(60)));
  EXPECT_FALSE(fake.app.state->activity.busy(Slot::Job));
  auto before = texts(fake.events());
  EXPECT_EQ(before.back(), "0");
  EXPECT_EQ(std::count(before.begin(), before.end(), "late"), 0);
  testkit::write_file(dir / "go", "");
  // Lines of the outliving reader still arrive, after the exit event.
  ASSERT_TRUE(testkit::eventually([&] {
    auto all = texts(fake.events_named("rebuild-line"));
    return std::count(all.begin(), all.end(), "late") == 1 && std::count(all.begin(), all.end(), "late-err") == 1;
  }));
  auto events = fake.events();
  EXPECT_EQ(events[before.size() - 1].name, "rebuild-exit");
  EXPECT_EQ(fake.events_named("rebuild-exit").size(), 1u);
}

TEST(JobRunner, TwoJobsAtOnceEndSeparatelyWithTheirOwnCodes) {
  // The later child must not hold the earlier one's pipes: each pump's readers are done
  // (their shares of the callback released) when its join returns, with the other running.
  TempDir dir;
  Lines first_lines, second_lines;
  auto first_share = std::make_shared<int>(0), second_share = std::make_shared<int>(0);
  auto with_share = [](Lines& lines, std::shared_ptr<int> share) {
    return [cb = lines.callback(), share](std::string_view l) { cb(l); };
  };
  Child first = start_sh("echo first; while [ ! -e go-first ]; do sleep 0.05; done; exit 4", dir.path);
  Child second = start_sh("echo second; while [ ! -e go-second ]; do sleep 0.05; done; exit 5", dir.path);
  auto first_wait = pump_child(std::move(first), with_share(first_lines, first_share), std::nullopt);
  auto second_wait = pump_child(std::move(second), with_share(second_lines, second_share), std::nullopt);
  std::weak_ptr<int> first_weak = first_share, second_weak = second_share;
  first_share.reset();
  second_share.reset();

  testkit::write_file(dir / "go-first", "");
  EXPECT_EQ(first_wait.join(), 4);
  EXPECT_TRUE(first_weak.expired());
  EXPECT_FALSE(second_weak.expired());  // still running
  testkit::write_file(dir / "go-second", "");
  EXPECT_EQ(second_wait.join(), 5);
  EXPECT_TRUE(second_weak.expired());
  EXPECT_EQ(first_lines.get(), std::vector<std::string>{"first"});
  EXPECT_EQ(second_lines.get(), std::vector<std::string>{"second"});
}

TEST(JobRunner, AFloodReachesALatePageAsTheNewestLinesAndAMarkWhileTheLogKeepsAll) {
  // The job prints about 10 MiB of lines, its step marker and its error inside them, while
  // the page takes nothing: the bridge's queue stays about its size; then the page gets
  // marks counting what it missed, the marker, the error and the newest lines, in order.
  TempDir dir;
  testkit::FakeApp fake;
  std::vector<std::string> batches;
  std::vector<std::function<void()>> acks;
  BridgeHooks hooks;
  hooks.post_main = fake.app.run_main;
  hooks.deliver = [&](std::string_view batch, std::function<void()> done) {
    batches.emplace_back(batch);
    acks.push_back(std::move(done));
  };
  auto bridge = Bridge::make(CommandTable{}, hooks);
  std::mutex mutex;
  std::size_t most = 0;
  std::atomic<bool> ended{false};
  App app = fake.app;
  app.emit = [&](const std::string& name, const Json& payload) {
    bridge->emit(name, payload);
    if (name == "rebuild-exit") ended = true;
  };
  app.emit_lines = [&](const std::string& name, std::span<const PageLine> lines) {
    bridge->emit_lines(name, lines);
    std::lock_guard l(mutex);
    most = std::max(most, bridge->queued_bytes());
  };
  const std::string pad(100, '.');
  auto child = start_sh("seq 1 50000 | sed 's/$/ " + pad + "/'; echo '==> build'; seq 50001 90000 | sed 's/$/ " + pad +
                        "/'; echo 'ERROR: it broke'; seq 90001 100000; exit 3");
  stream_child_logged(app, std::move(child), "rebuild", testkit::occupy(fake.app.state->activity, Work::Rebuild),
                      open_log(dir / "log"), nullptr);
  ASSERT_TRUE(testkit::eventually([&] { return ended.load(); }, std::chrono::seconds(60)));
  EXPECT_LE(most, Bridge::kQueueBytes + 2 * Bridge::kBatchBytes);

  bridge->receive(app, R"({"ready":true})", true, [](std::string) {});
  std::vector<Json> seen;
  for (std::size_t taken = 0; seen.empty() || seen.back()[0] != "rebuild-exit";) {
    fake.drain();
    ASSERT_LT(taken, batches.size());
    Json batch = *parse_strict(batches[taken]);
    for (auto& e : batch) seen.push_back(e);
    acks[taken++]();
  }
  std::uint64_t missed = 0;
  std::vector<std::string> lines;
  for (auto& e : seen) {
    if (e[0] != "rebuild-line") continue;
    if (e[1].is_object()) missed += e[1]["notShown"].get<std::uint64_t>();
    else lines.push_back(e[1].get<std::string>());
  }
  EXPECT_GT(missed, 0u);
  EXPECT_EQ(lines.size() + missed, 100002u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "==> build"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ERROR: it broke"), 1);
  EXPECT_EQ(lines.back(), "100000");
  EXPECT_EQ(seen.back(), Json::array({"rebuild-exit", 3}));

  std::string all;
  for (int i = 1; i <= 100000; ++i) {
    all += std::to_string(i);
    all += i <= 90000 ? " " + pad + "\n" : "\n";
    if (i == 50000) all += "==> build\n";
    if (i == 90000) all += "ERROR: it broke\n";
  }
  auto log = testkit::read_file(dir / "log");
  EXPECT_TRUE(log == all) << "the log differs from the job's output: " << log.size() << " bytes of " << all.size();
}

// ---- the window's runner with the stand-in port -------------------------------------------

TEST(JobRunner, StreamsTheStandinPortsJobThenClearsItsSlotThenSendsTheExit) {
  struct Case {
    std::string name;
    Work work;
    std::string script;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    bool with_lock;
    int code;
    std::vector<std::string> lines;  // after the first line
  };
  const Case cases[] = {
      {"rebuild", Work::Rebuild, "while [ ! -e go ]; do sleep 0.05; done; tools/rebuild.sh toolkit lift",
       {{"STANDIN_COUNT", "2"}}, true, 0,
       {"==> toolkit", "  ps3recomp toolkit ready", "==> lift", "[1/2] lifting function block 1",
        "[2/2] lifting function block 2"}},
      {"rebuild", Work::Pull, "true", {}, false, 0, {}},  // nothing printed: the first line, then the exit
      {"setup", Work::Setup, "tools/bootstrap_deps.sh", {{"STANDIN_FAIL_AT", "deps"}, {"STANDIN_ERROR", "no space"}},
       false, 1, {"ERROR: no space"}},
  };
  TempDir dir;
  auto port = testkit::make_standin_port(dir / "port");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FakeApp fake;
    auto& state = *fake.app.state;
    const Slot mine = slot_of(c.work);
    const Slot other = mine == Slot::Job ? Slot::Setup : Slot::Job;
    Held other_job = testkit::occupy(state.activity, other == Slot::Job ? Work::Rebuild : Work::Setup, 99);
    const fs::path lock_path = dir / "data/install.lock";

    // What the page sees at the exit event.
    std::optional<bool> slot_empty_at_exit, lock_free_at_exit;
    App app = fake.app;
    app.emit = [&, inner = fake.app.emit](const std::string& name, const Json& payload) {
      if (name == c.name + "-exit") {
        slot_empty_at_exit = !state.activity.busy(mine);
        lock_free_at_exit = try_lock_file(lock_path).value().has_value();
      }
      inner(name, payload);
    };

    JobHold lock_file;
    if (c.with_lock) {
      auto taken = try_lock_file(lock_path);
      ASSERT_TRUE(taken && taken->has_value());
      lock_file = std::make_shared<const JobLock>(std::move(**taken));
    }
    auto env = environment_with(c.env);
    env.push_back("TOL_DEPS=" + (dir / "deps").string());
    std::string first = "$ cd " + port.string() + " && " + c.script;
    auto started = start_job(app, c.name, testkit::occupy(state.activity, c.work, std::nullopt), [&]() -> Result<JobLaunch> {
      JobLaunch job = script_job(c.script);
      job.command.cwd = port.string();
      job.command.env = env;
      job.first_line = first;
      job.lock_file = std::move(lock_file);
      return job;
    });
    ASSERT_TRUE(started) << started.error();
    if (c.with_lock) {
      // Held while the job runs (it waits for "go" first).
      EXPECT_FALSE(try_lock_file(lock_path).value().has_value());
      testkit::write_file(port / "go", "");
    }
    ASSERT_TRUE(fake.wait_event(c.name + "-exit", std::chrono::seconds(60)));

    auto events = fake.events();
    ASSERT_EQ(events.size(), c.lines.size() + 2);
    EXPECT_EQ(events.front().payload, Json(first));
    std::vector<std::string> lines;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].name, c.name + "-line");
      lines.push_back(events[i].payload.get<std::string>());
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(events.back().payload, Json(c.code));
    EXPECT_EQ(slot_empty_at_exit, true);
    EXPECT_EQ(lock_free_at_exit, true);
    EXPECT_EQ(state.activity.pid(other), 99u);
  }
}

TEST(JobStart, FailuresFreeTheSlotAndCloseTheFiles) {
  TempDir dir;
  testkit::FakeApp fake;
  const fs::path lock_path = dir / "install.lock";
  auto job_with_files = [&](std::string program) -> Result<JobLaunch> {
    JobLaunch job = script_job("true");
    job.command.program = std::move(program);
    job.program_name = "bash";
    job.first_line = "$ never";
    job.log = UniqueFd(::open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    job.lock_file = std::make_shared<const JobLock>(std::move(*try_lock_file(lock_path).value()));
    return job;
  };
  Activity& activity = fake.app.state->activity;
  auto setup = [&] { return testkit::occupy(activity, Work::Setup, std::nullopt); };

  // A start failure names the shell that was to run, whatever program stood in front.
  EXPECT_EQ(start_job(fake.app, "setup", setup(), [&] { return job_with_files(dir / "missing"); }),
            std::unexpected(std::string("bash: No such file or directory")));
  EXPECT_FALSE(activity.busy(Slot::Setup));
  EXPECT_TRUE(try_lock_file(lock_path).value().has_value());  // released again
  // The job's own checks answer; the slot is freed.
  EXPECT_EQ(start_job(fake.app, "setup", setup(), []() -> Result<JobLaunch> { return err("no port folder"); }),
            std::unexpected(std::string("no port folder")));
  EXPECT_FALSE(activity.busy(Slot::Setup));
  EXPECT_TRUE(fake.events().empty());
}

TEST(JobRunner, CancelEndsTheJobAndItsGrandchildren) {
  TempDir dir;
  auto port = testkit::make_standin_port(dir / "port", {.built = true});
  testkit::FakeApp fake;
  SpawnOptions opts = script_job("tools/rebuild.sh toolkit lift build").command;
  opts.cwd = port.string();
  opts.env = environment_with({{"STANDIN_HOLD_AT", "lift"}});
  auto child = spawn(opts);
  ASSERT_TRUE(child) << child.error();
  Held job = testkit::occupy(fake.app.state->activity, Work::Rebuild, static_cast<std::uint32_t>(child->pid));
  stream_child_logged(fake.app, std::move(*child), "rebuild", std::move(job), std::nullopt, nullptr);

  pid_t held = 0;
  ASSERT_TRUE(testkit::eventually([&] {
    for (auto& line : texts(fake.events_named("rebuild-line")))
      if (line.starts_with("  holding in lift (pid ")) held = std::stoi(line.substr(23));
    return held > 0;
  }));
  ASSERT_TRUE(alive(held));
  // The cancel: TERM to the group of whatever the slot holds.
  EXPECT_TRUE(fake.app.state->activity.signal(Slot::Job, false));
  ASSERT_TRUE(fake.wait_event("rebuild-exit", std::chrono::seconds(60)));
  EXPECT_EQ(fake.events().back().payload, Json(-1));
  EXPECT_TRUE(testkit::eventually([&] { return !alive(held); }));
  auto lines = texts(fake.events_named("rebuild-line"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "==> build"), 0);
}

// ---- install.lock -------------------------------------------------------------------------

TEST(JobLock, ExclusiveNeverWaitedForAndNotHeldByChildren) {
  TempDir dir;
  const fs::path path = dir / "data/install.lock";
  auto first = try_lock_file(path);
  ASSERT_TRUE(first && first->has_value()) << (first ? "" : first.error());
  auto second = try_lock_file(path);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());  // held: nothing, at once

  // A child started while the lock is held does not keep it.
  auto child = spawn({.program = "/bin/sleep", .args = {"30"}, .own_group = true});
  ASSERT_TRUE(child);
  first->reset();
  auto third = try_lock_file(path);
  EXPECT_TRUE(third && third->has_value());
  kill_tree(static_cast<std::uint32_t>(child->pid), true);
  child->wait_exit();

  {
    testkit::ScopedEnv data("TOL_LAUNCHER_DATA", (dir / "other").string());
    auto lock = install_lock();
    ASSERT_TRUE(lock && lock->has_value());
    EXPECT_TRUE(fs::is_regular_file(dir / "other/install.lock"));
  }
}

TEST(JobLock, FolderAndFileErrorsNameTheirPath) {
  TempDir dir;
  testkit::write_file(dir / "file", "");
  // A file where the folder should be; a folder where the file should be.
  auto in_file = try_lock_file(dir / "file/sub/install.lock");
  ASSERT_FALSE(in_file);
  EXPECT_TRUE(in_file.error().text().starts_with((dir / "file/sub").string() + ": ")) << in_file.error();
  fs::create_directories(dir / "isdir");
  auto on_dir = try_lock_file(dir / "isdir");
  ASSERT_FALSE(on_dir);
  EXPECT_EQ(on_dir.error(), (dir / "isdir").string() + ": " + sys_error(EISDIR));
}

// ---- the job shell ------------------------------------------------------------------------

TEST(JobShell, ChoiceAndCommandLine) {
  struct Case {
    bool apple;
    std::vector<std::string> installed;
    std::string shell;
  };
  const Case cases[] = {
      {true, {}, "/bin/zsh"},
      {false, {"/bin/zsh", "/bin/bash"}, "/bin/zsh"},
      {false, {"/usr/bin/zsh", "/bin/bash"}, "/usr/bin/zsh"},
      {false, {"/bin/bash"}, "/bin/bash"},
      {false, {}, "/bin/bash"},
  };
  for (auto& c : cases) {
    auto has = [&](std::string_view p) { return std::find(c.installed.begin(), c.installed.end(), p) != c.installed.end(); };
    EXPECT_EQ(platform::job_shell_from(c.apple, has), c.shell);
  }
  EXPECT_EQ(platform::job_argv("/bin/zsh", "set -e\necho hi"),
            (std::vector<std::string>{"/usr/bin/nice", "-n", "10", "/bin/zsh", "-c", "set -e\necho hi"}));

  // The real command runs the script in the chosen shell, at nice 10, in its own group.
  Lines lines;
  auto child = spawn(script_job("echo $((6 * 7)); cut -d' ' -f19 /proc/$$/stat; cut -d' ' -f5 /proc/$$/stat; echo $$").command);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(pump_child(std::move(*child), lines.callback(), std::nullopt).join(), 0);
  auto got = lines.get();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "42");
  EXPECT_EQ(got[1], std::to_string(std::min(19, ::getpriority(PRIO_PROCESS, 0) + 10)));
  EXPECT_EQ(got[2], got[3]);  // the shell leads its group
}
