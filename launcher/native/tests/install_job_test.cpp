#include <gtest/gtest.h>

#include <signal.h>

#include "cli/start.h"
#include "cli/tracked.h"
#include "core/process.h"
#include "core/app_config.h"
#include "core/git.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/state.h"
#include "install/install_job.h"
#include "install/lock.h"
#include "install/ports.h"
#include "install/rebuild.h"
#include "job_bench.h"
#include "standin_port.h"
#include "testkit.h"

using namespace tol;
namespace fs = std::filesystem;

namespace {

using Bench = testkit::JobBench;

// `kill(pid, 0)` still succeeds for a zombie, so the state letter in `/proc/<pid>/stat` is read
// too. It sits two characters after the last ')', found with rfind because the command name in
// parentheses may hold ')' itself. For "123 (sh) Z 1", close is 7 and the letter at 9 is "Z", so
// the result is false; a stat without ')' counts as alive.
bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  auto stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) != "Z";
}

// A std::string copy of the venv block, so it can be joined with the literal pieces of an expected
// script.
const std::string kVenv(tol::kVenvBlock);

}  // namespace

// Each case's whole script is compared, so any change to the script's wording, order or quoting
// must be made here too.
TEST(InstallScript, GoldenTextsWithEveryOutsideValueQuoted) {
  struct Case {
    const char* name;
    InstallPlan plan;
    std::string script;
  };
  // The gits of the clone, as the one git helper writes them: the address after "--".
  const fs::path partial = "/d/it's $(touch x)/src.partial";
  // The clone runs under the policy built from the partial folder's parent, because the partial
  // folder does not exist yet; the gits after it use the policy for the cloned folder itself.
  auto clone = [](const fs::path& dir, std::vector<std::string> args) {
    return git_shell_line(git_command(git_policy_outside(dir), GitWork::Download, args));
  };
  auto git = [](const fs::path& dir, std::vector<std::string> args) {
    return git_shell_line(git_command(git_policy_made(dir), GitWork::Download, args));
  };
  // The three plans: clone and then run the installer; a port that has tools/install.sh runs it
  // directly; a port with only a bootstrap gets deps, the toolkit, the venv block and then the
  // remaining rebuild steps. A plain path such as /p/x stays unquoted, while '/p/a "b" `c`' is
  // single-quoted whole.
  const Case cases[] = {
      {"clone, hostile folder and address",
       {.src = "/d/it's $(touch x)/src", .url = "--upload-pack=touch x", .tag = "v0.4.5"},
       "set -e\n"
       "echo '==> sources (the port, from GitHub)'\n"
       "SRC='/d/it'\\''s $(touch x)/src'\n"
       "if [ ! -f \"$SRC/tools/install.sh\" ]; then\n"
       "  rm -rf \"$SRC.partial\"\n"
       "  mkdir -p \"${SRC:h}\"\n"
       "  err=$(mktemp)\n"
       "  code=0\n"
       "  " + clone(partial.parent_path(), {"clone", "--quiet", "--", "--upload-pack=touch x", partial.string()}) +
           " 2>\"$err\" || code=$?\n"
           "  cat \"$err\" >&2\n"
           "  if [ \"$code\" -ne 0 ]; then\n"
           "    msg=$(tr '[:upper:]' '[:lower:]' <\"$err\")\n"
           "    rm -f \"$err\"\n" +
           clone_cause_lines() +
           "    echo \"ERROR: the port's sources could not be cloned: $why\" >&2\n"
           "    exit 1\n"
           "  fi\n"
           "  rm -f \"$err\"\n"
           "  br=$(" + git(partial, {"rev-parse", "--abbrev-ref", "HEAD"}) + ")\n"
           "  " + git(partial, {"checkout", "--quiet", "-B"}) +
           " \"$br\" v0.4.5 2>/dev/null && echo \"  at v0.4.5\" || echo '  "
           "(no tag v0.4.5: the newest sources)'\n"
           "  rm -rf \"$SRC\"\n"
           "  mv \"$SRC.partial\" \"$SRC\"\n"
           "fi\n"
           "cd \"$SRC\"\n"
           "exec tools/install.sh\n"},
      {"port with its installer", {.port = "/p/a \"b\" `c`", .has_install_sh = true},
       "set -e\ncd '/p/a \"b\" `c`'\nexec tools/install.sh\n"},
      {"port without an installer: the full rebuild, setup first", {.port = "/p/x", .has_bootstrap = true},
       "set -e\ncd /p/x\necho '==> deps'\ntools/bootstrap_deps.sh\ntools/rebuild.sh toolkit\n" + kVenv +
           "PY=$PWD/.venv/bin/python exec tools/rebuild.sh decrypt analyse lift spu build\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(install_script(c.plan), c.script);
  }
  // A version that is not plain text stays one quoted word everywhere.
  auto odd = install_script({.src = "/s", .url = "u", .tag = "v1'$(x)"});
  // Inside the single-quoted echo text, the quoted tag is spliced in by closing the outer quote
  // and reopening it after the tag, so "v1'$(x)" stays literal in every place it appears.
  EXPECT_NE(odd.find("-B \"$br\" 'v1'\\''$(x)' 2>/dev/null && echo \"  at \"'v1'\\''$(x)' || echo '  (no tag "
                     "''v1'\\''$(x)'': the newest sources)'\n"),
            std::string::npos)
      << odd;
}

// A failed clone is worded by git's message: a full disk and a path too long are no
// network matter; the command line's exit code follows the words.
TEST(InstallScript, CloneFailuresWordedByGitsCause) {
  // One clone failure: git's stderr text, its exit code, a part of the expected ERROR words, and
  // the exit class the launcher should give it.
  struct Case {
    const char* git_says;
    int code;
    std::string words;  // a part of the ERROR line's words
    ostrevane::Exit exit;
  };
  // A message with no known cause falls back to naming git's exit code. This happens for a missing
  // repository and for an empty message with 137, and both are classed as network failures.
  const Case cases[] = {
      {"fatal: write error: No space left on device", 128, "the disk is full", ostrevane::Exit::Disk},
      {"error: unable to write file: Disk quota exceeded", 128, "the disk is full", ostrevane::Exit::Disk},
      {"fatal: '/d/aaaa/src.partial/.git' too big", 128, "path is too long for git", ostrevane::Exit::Build},
      {"fatal: could not create work tree dir 'x': File name too long", 128, "path is too long for git",
       ostrevane::Exit::Build},
      {"fatal: unable to access 'https://h/r.git/': Could not resolve host: h", 128, "internet connection",
       ostrevane::Exit::Network},
      {"fatal: the remote end hung up unexpectedly\nfatal: early EOF", 128, "internet connection",
       ostrevane::Exit::Network},
      {"fatal: could not create leading directories of 'x': Permission denied", 128, "cannot be written",
       ostrevane::Exit::Build},
      {"fatal: repository '/x/nowhere.git' does not exist", 128, "git ended with exit 128 (its message is above)",
       ostrevane::Exit::Network},
      {"", 137, "git ended with exit 137", ostrevane::Exit::Network},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.git_says);
    // The script's own lines, given git's message and exit code as the clone leaves them.
    const std::string script = "msg=$(printf '%s' \"$1\" | tr '[:upper:]' '[:lower:]'); code=$2\n" + clone_cause_lines() +
                               "printf 'ERROR: the port'\\''s sources could not be cloned: %s' \"$why\"\n";
    // `/bin/sh -c` receives "sh" as $0, git's message as $1 and the code as $2, matching the `msg`
    // and `code` variables the real script sets before the cause lines.
    auto said = tol::command_stdout({.program = "/bin/sh", .args = {"-c", script, "sh", c.git_says, std::to_string(c.code)}});
    ASSERT_TRUE(said);
    EXPECT_NE(said->find(c.words), std::string::npos) << *said;
    // None of the causes may fall back to a download wording.
    EXPECT_EQ(said->find("could not download"), std::string::npos) << *said;
    // The classifier sees git's message and the ERROR line together, as the sources step leaves
    // them on stderr.
    EXPECT_EQ(ostrevane::classify_failure(std::string(c.git_says) + "\n" + *said, "sources"), c.exit) << *said;
  }
}

TEST(InstallScript, SourcesAddress) {
  struct Case {
    std::optional<std::string> env;
    std::string url;
  };
  const std::string fallback = "https://github.com/tolvarinde-recomp/tolvarinde-recomp.git";
  // An unset variable, one that is only spaces, and one holding a lone 0xff byte all fall back to
  // the default address. A value with content is kept as given, spaces included.
  const Case cases[] = {{std::nullopt, fallback}, {"  ", fallback}, {"\xff", fallback}, {" /r.git ", " /r.git "}};
  for (const auto& c : cases) {
    testkit::ScopedEnv env("TOL_SOURCES_URL", c.env);
    EXPECT_EQ(sources_url(), c.url);
  }
}

TEST(StartInstall, ClonesIntoTheDataFolderAndRunsTheInstaller) {
  // A data folder whose path would run code if it were pasted unquoted; the sources come
  // from a local bare repository, with and without the launcher's tag.
  for (bool tagged : {true, false}) {
    SCOPED_TRACE(tagged);
    testkit::TempDir tmp;
    std::string tag = fmt::format("v{}", app_config::kVersion);
    auto port = testkit::make_standin_port(tmp / "port", {.tag = tagged ? std::optional(tag) : std::nullopt});
    fs::path bare = tmp / "bare.git";
    // The bare clone is the remote that TOL_SOURCES_URL points the install at.
    ASSERT_EQ(std::system(("git clone --quiet --bare '" + port.string() + "' '" + bare.string() + "'").c_str()), 0);
    Bench b;
    // The quote and `$(touch pwned)` in the data folder's name are there to break any unquoted
    // use; the checks at the end look for a stray "pwned" file.
    fs::path data = b.tmp / "it's $(touch pwned)";
    testkit::ScopedEnv data_env("TOL_LAUNCHER_DATA", data.string());
    testkit::ScopedEnv url("TOL_SOURCES_URL", bare.string());
    testkit::ScopedEnv count("STANDIN_COUNT", "1");
    // An empty port folder is passed, so `start_install` has to clone into the data folder.
    b.settings("", true);

    auto answer = b.call("start_install");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json((data / "src").string()));
    ASSERT_TRUE(b.fake.wait_event("rebuild-exit", std::chrono::seconds(60)));
    EXPECT_EQ(b.fake.events().back().payload, Json(0));
    auto lines = b.lines();
    ASSERT_GE(lines.size(), 3u);
    // The first streamed line is the command and its folder, written before the script's own
    // output.
    EXPECT_EQ(lines[0], "$ tools/install.sh   # in " + (data / "src").string());
    EXPECT_EQ(lines[1], "==> sources (the port, from GitHub)");
    EXPECT_EQ(lines[2], tagged ? "  at " + tag : "  (no tag " + tag + ": the newest sources)");
    EXPECT_EQ(lines.back(), "==> done");
    EXPECT_TRUE(fs::is_regular_file(data / "src/build/ZQPL36052/TolvarindeRecomp"));
    // A finished clone leaves no partial folder behind, because it was renamed to src.
    EXPECT_FALSE(fs::exists(data / "src.partial"));
    EXPECT_FALSE(fs::exists(b.tmp / "pwned"));
    EXPECT_FALSE(fs::exists(data / "pwned"));
  }
}

TEST(StartInstall, ARelativeDataFolderIsOnePlaceFromTheStart) {
  // TOL_LAUNCHER_DATA relative to the folder the launcher was started in. The install
  // works inside the data folder; it must still clone into that one folder, where the
  // port is then found, so that the next install builds those sources instead of cloning.
  testkit::TempDir tmp;
  auto port = testkit::make_standin_port(tmp / "port");
  fs::path bare = tmp / "bare.git";
  ASSERT_EQ(std::system(("git clone --quiet --bare '" + port.string() + "' '" + bare.string() + "'").c_str()), 0);
  Bench b;
  testkit::ScopedEnv url("TOL_SOURCES_URL", bare.string());
  const fs::path started_in = b.tmp / "started in", data = started_in / "rel data";
  fs::create_directories(data);
  // The working folder becomes "started in", so "rel data" resolves against it.
  testkit::InFolder cwd(started_in);
  testkit::ScopedEnv data_env("TOL_LAUNCHER_DATA", "rel data");

  int code = run({"/usr/bin/tolvarinde-launcher"}, nullptr, [&](WindowStart) {
    b.settings("", true);
    // The second round must find the port saved by the first and build it rather than clone again.
    for (int i = 0; i < 2; ++i) {
      auto answer = b.call("start_install");
      EXPECT_EQ(answer ? *answer : Json(answer.error().text()), Json((data / "src").string()));
      EXPECT_TRUE(testkit::eventually([&] { return b.fake.events_named("rebuild-exit").size() == i + 1u; },
                                      std::chrono::seconds(60)));
      EXPECT_EQ(b.fake.events().back().payload, Json(0));
      // The saved port is the absolute folder, so a later change of working folder does not move
      // it.
      EXPECT_EQ(port_root(load_settings_file()), data / "src");
    }
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::is_regular_file(data / "src/build/ZQPL36052/TolvarindeRecomp"));
  // A nested "rel data" would mean the relative path was resolved a second time from inside the
  // data folder.
  EXPECT_FALSE(fs::exists(data / "rel data"));
  auto lines = b.lines();
  // The "(no tag" line is printed only by the clone's checkout, since this port has no tag, so it
  // must appear exactly once.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("  (no tag "); }), 1)
      << "cloned more than once";
}

TEST(StartInstall, StreamsLogsHoldsTheLockAndCancelEndsTheWholeGroup) {
  Bench b;
  auto port = testkit::make_standin_port(b.tmp / "port");
  b.settings(port.string(), true, 8);
  const fs::path lock_path = b.data / "install.lock";
  std::optional<bool> slot_empty_at_exit, lock_free_at_exit;
  // The emitter is wrapped so that, at the moment `rebuild-exit` is sent, the test records whether
  // the Job slot is already free and whether the lock can be taken.
  b.fake.app.emit = [&, inner = b.fake.app.emit](const std::string& name, const Json& payload) {
    if (name == "rebuild-exit") {
      slot_empty_at_exit = !b.fake.app.state->activity.busy(Slot::Job);
      lock_free_at_exit = try_lock_file(lock_path).value().has_value();
    }
    inner(name, payload);
  };

  // Held in the lift step: the lock is taken, a second start is refused, cancel ends it.
  {
    testkit::ScopedEnv hold("STANDIN_HOLD_AT", "lift");
    testkit::ScopedEnv count("STANDIN_COUNT", "1");
    ASSERT_EQ(b.call("start_install"), Answer(Json(port.string())));
  }
  pid_t held = 0;
  ASSERT_TRUE(testkit::eventually([&] {
    for (auto& line : b.lines())
      if (line.starts_with("  holding in lift (pid ")) held = std::stoi(line.substr(23));
    return held > 0;
  }, std::chrono::seconds(60)));
  // While the install runs, it holds install.lock against other takers.
  EXPECT_FALSE(try_lock_file(lock_path).value().has_value());
  EXPECT_EQ(b.call("start_install"), Answer(err("an install or a rebuild is already running")));
  EXPECT_EQ(b.call("start_rebuild", {{"req", {{"steps", Json::array()}}}}), Answer(err("a rebuild is already running")));
  EXPECT_EQ(b.call("cancel_rebuild"), Answer(Json(nullptr)));
  ASSERT_TRUE(b.fake.wait_event("rebuild-exit", std::chrono::seconds(60)));
  // A cancelled install reports -1 as its exit.
  EXPECT_EQ(b.fake.events().back().payload, Json(-1));
  EXPECT_EQ(slot_empty_at_exit, true);
  EXPECT_EQ(lock_free_at_exit, true);
  // The held step's process must be fully gone and not left as a zombie.
  EXPECT_TRUE(testkit::eventually([&] { return !alive(held); }));

  // To the end: every line in order on the page and in install.log, after its first line.
  testkit::FakeApp& fake = b.fake;
  fake.events();  // the recorder keeps everything; start from a clean list below
  std::size_t before = fake.events().size();
  {
    testkit::ScopedEnv count("STANDIN_COUNT", "2");
    ASSERT_EQ(b.call("start_install"), Answer(Json(port.string())));
  }
  ASSERT_TRUE(testkit::eventually([&] { return fake.events_named("rebuild-exit").size() == 2; },
                                  std::chrono::seconds(60)));
  auto events = fake.events();
  std::vector<std::string> lines;
  // Every event after `before` except the last must be a log line; `i + 1 < size` leaves out the
  // final `rebuild-exit`.
  for (std::size_t i = before; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i].name, "rebuild-line");
    lines.push_back(events[i].payload.get<std::string>());
  }
  EXPECT_EQ(events.back().name, "rebuild-exit");
  EXPECT_EQ(events.back().payload, Json(0));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "$ tools/install.sh   # in " + port.string());
  EXPECT_EQ(lines.back(), "==> done");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[2/2] lifting function block 2"), lines.end());
  std::string log;
  for (auto& l : lines) log += l + "\n";
  // install.log holds exactly the lines the page received, one per line.
  EXPECT_EQ(testkit::read_file(b.data / "install.log"), log);
  EXPECT_EQ(slot_empty_at_exit, true);
  EXPECT_EQ(lock_free_at_exit, true);
  EXPECT_FALSE(fs::exists(port / "pwned"));
  EXPECT_FALSE(fs::exists(b.data / "pwned"));
}

TEST(StartInstall, Refusals) {
  testkit::TempDir ports;
  auto built = testkit::make_standin_port(ports / "built", {.built = true});
  auto bare = testkit::make_standin_port(ports / "bare");
  fs::path no_rebuild = ports / "plain";
  fs::create_directories(no_rebuild);
  testkit::TempDir empty_bin;

  struct Case {
    const char* name;
    std::string port;
    bool disc;
    std::function<void(Bench&)> arrange;
    std::string answer;
  };
  // The other lock holder and the occupied activity live outside the cases so that they outlive
  // `arrange` until the call is made; both are released after each case.
  std::optional<UniqueFd> other_holder;
  Held occupied;
  const Case cases[] = {
      {"updating", built.string(), true,
       [&](Bench& b) { occupied = testkit::occupy(b.fake.app.state->activity, Work::Update, std::nullopt); },
       "the launcher is installing its update: wait for it to finish"},
      {"the game runs", built.string(), true,
       [&](Bench& b) { occupied = testkit::occupy(b.fake.app.state->activity, Work::Game, 77); },
       "the game is running: close it first"},
      {"another process holds install.lock", built.string(), true,
       [&](Bench& b) { other_holder = std::move(*try_lock_file(b.data / "install.lock").value()); },
       std::string(kInstallRunningElsewhere)},
      {"no developer tools, no disc either", bare.string(), false, [](Bench&) {}, "clt"},
      {"no disc and nothing decrypted", bare.string(), false, [](Bench&) {}, "no-disc"},
      {"a port folder without tools/rebuild.sh", no_rebuild.string(), false, [](Bench&) {}, "no-disc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.settings(c.port, c.disc);
    c.arrange(b);
    std::optional<testkit::ScopedEnv> path;
    // An empty PATH hides the developer tools, giving the "clt" refusal.
    if (c.answer == "clt") path.emplace("PATH", empty_bin.path.string());
    EXPECT_EQ(testkit::error_of(b.call("start_install")), c.answer) << "the page reads the text";
    path.reset();
    other_holder.reset();
    // A refused start leaves the Job slot free and sends no events.
    EXPECT_FALSE(b.fake.app.state->activity.busy(Slot::Job));
    occupied.release();
    EXPECT_TRUE(b.fake.events().empty());
    // The lock is free again (or was never taken).
    EXPECT_TRUE(try_lock_file(b.data / "install.lock").value().has_value());
    // A port folder that is not one is forgotten, even when the install stops.
    EXPECT_EQ(load_settings_file().portDir, c.port == no_rebuild.string() ? "" : c.port);
  }
}

TEST(StartInstall, ADecryptedPortNeedsNoDisc) {
  Bench b;
  auto port = testkit::make_standin_port(b.tmp / "port", {.built = true});
  b.settings(port.string(), false);
  // The job is only built here and not run; building it already starts install.log with the
  // command line.
  auto job = install_job(load_settings_file());
  ASSERT_TRUE(job.has_value()) << job.error();
  auto& env = *job->job.command.env;
  // Without a disc, the environment gets neither PS3_VFS_ROOT nor JOBS.
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](auto& e) { return e.starts_with("PS3_VFS_ROOT="); }), 0);
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](auto& e) { return e.starts_with("JOBS="); }), 0);
  EXPECT_EQ(testkit::read_file(install_log_path()), "$ tools/install.sh   # in " + port.string() + "\n");
}
