#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "app/command_table.h"
#include "core/app_config.h"
#include "core/commands.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/process.h"
#include "install/rebuild.h"
#include "update/sources.h"
#include "standin_port.h"
#include "testkit.h"

using namespace tol;
namespace fs = std::filesystem;

namespace {

int sh(const std::string& script) { return std::system(("set -e; " + script).c_str()); }
std::string q(const fs::path& p) { return shell_quote(p.string()); }
const std::string kId = "-c user.name=t -c user.email=t@localhost";

// Runs the pull to its end: its exit code and what it printed on standard error.
std::pair<int, std::string> run_pull(const fs::path& port) {
  SpawnOptions opts = pull_command(port);
  opts.out = Stream::Null;
  auto run = capture(opts);
  if (!run) return {-1, run.error().text()};
  return {run->code, run->err};
}

// origin (a bare repository made from the stand-in port), a clone of it as the port
// folder, and a second clone that pushes a new commit touching tools/.
struct Repos {
  testkit::TempDir tmp;
  fs::path bare = tmp / "bare.git", port = tmp / "port", other = tmp / "other";
  Repos() {
    auto origin = testkit::make_standin_port(tmp / "origin", {.tag = "v0.0.1"});
    EXPECT_EQ(sh("git clone -q --bare " + q(origin) + " " + q(bare) + "; git clone -q " + q(bare) + " " + q(port) +
                 "; git clone -q " + q(bare) + " " + q(other)),
              0);
  }
  void push_newer() {
    EXPECT_EQ(sh("cd " + q(other) + "; echo x >> tools/NEWS; git add tools/NEWS; GIT_COMMITTER_DATE=@4000000000 git " +
                 kId + " commit -qm 'newer tools'; git tag v9.0.0; git push -q --tags origin HEAD"),
              0);
  }
};

}  // namespace

TEST(UpdateSources, PlainFolderAndCheckoutWithoutUpstream) {
  testkit::TempDir tmp;
  fs::create_directories(tmp / "plain");
  for (bool online : {false, true}) EXPECT_EQ(update::sources(tmp / "plain", online), update::Sources{});

  auto port = testkit::make_standin_port(tmp / "port");
  ASSERT_EQ(sh("cd " + q(port) + "; echo a >> tools/rebuild.sh; echo b >> tools/install.sh; echo c > untracked"), 0);
  for (bool online : {false, true}) {
    auto src = update::sources(port, online);
    EXPECT_TRUE(src.git);
    EXPECT_FALSE(src.branch.empty());
    EXPECT_EQ(src.commit, update::git(port, {"rev-parse", "--short", "HEAD"}));
    EXPECT_EQ(src.subject, "stand-in port");
    EXPECT_GT(src.commitTime, 0u);
    EXPECT_EQ(src.sourcesTime, src.commitTime);
    EXPECT_EQ(src.dirty, 2u);
    EXPECT_EQ(src.upstream, "");
    EXPECT_EQ(src.behind + src.ahead, 0u);
    EXPECT_FALSE(src.fetched);
    EXPECT_EQ(src.error, std::nullopt);
  }
  EXPECT_EQ(update::git(tmp / "plain", {"rev-parse", "HEAD"}), std::nullopt);
}

TEST(UpdateSources, CountsBeforeAndAfterTheFetch) {
  Repos r;
  r.push_newer();
  ASSERT_EQ(sh("cd " + q(r.port) + "; echo mine > MINE; git add MINE; git " + kId + " commit -qm mine"), 0);

  auto offline = update::sources(r.port, false);  // the remote-tracking ref as last fetched
  EXPECT_EQ(offline.upstream.substr(0, 7), "origin/");
  EXPECT_EQ(offline.ahead, 1u);
  EXPECT_EQ(offline.behind, 0u);
  EXPECT_FALSE(offline.fetched);

  auto online = update::sources(r.port, true);
  EXPECT_TRUE(online.fetched);
  EXPECT_EQ(online.error, std::nullopt);
  EXPECT_EQ(online.ahead, 1u);
  EXPECT_EQ(online.behind, 1u);
  EXPECT_EQ(update::git(r.port, {"tag", "--list", "v9.0.0"}), "v9.0.0");
}

TEST(UpdateSources, TheFetchNamesTheRemoteBeforeTheFirstSlashAndReportsItsFailure) {
  Repos r;
  // An upstream whose branch holds a slash, on a remote named "upstream".
  ASSERT_EQ(sh("cd " + q(r.port) + "; git remote add upstream " + q(r.bare) +
               "; git push -q upstream HEAD:refs/heads/feature/x; git fetch -q upstream;"
               " git branch -q -u upstream/feature/x"),
            0);
  r.push_newer();  // to origin only: fetching "upstream" sees nothing new
  auto src = update::sources(r.port, true);
  EXPECT_EQ(src.upstream, "upstream/feature/x");
  EXPECT_TRUE(src.fetched);
  EXPECT_EQ(src.behind, 0u);

  // The remote is gone: the fetch fails with git's last line; the rest is still filled.
  fs::rename(r.bare, r.tmp / "gone.git");
  auto failed = update::sources(r.port, true);
  EXPECT_FALSE(failed.fetched);
  ASSERT_TRUE(failed.error);
  EXPECT_NE(*failed.error, "");
  EXPECT_EQ(failed.error->find('\n'), std::string::npos);
  EXPECT_EQ(failed.upstream, "upstream/feature/x");
  EXPECT_FALSE(failed.commit.empty());
}

TEST(CheckUpdates, RebuildNeededAndTheReleaseSwitch) {
  Repos r;
  testkit::DataRoot d;
  testkit::ScopedEnv home("HOME", (d.tmp / "home").string()), root("TOL_ROOT", std::nullopt);
  fs::create_directories(d.tmp / "home");
  r.push_newer();
  ASSERT_EQ(sh("cd " + q(r.port) + "; git pull -q --ff-only"), 0);
  auto time = update::sources(r.port, false).sourcesTime;
  ASSERT_EQ(time, 4000000000u);
  fs::path eboot = r.port / "build/ZQPL36052/TolvarindeRecomp";
  testkit::write_file(eboot, "");

  struct Case {
    std::string port;
    std::int64_t built;  // eboot's time relative to the sources
    std::optional<std::string> no_check;
    bool rebuild;
    bool disabled;
  };
  const Case cases[] = {
      {r.port.string(), 0, std::nullopt, false, false}, {r.port.string(), -1, "0", true, false},
      {r.port.string(), 0, "", false, false},           {r.port.string(), 0, "00", false, true},
      {"", 0, "no", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.built);
    Settings st;
    st.portDir = c.port;
    ASSERT_TRUE(write_settings(st));
    fs::last_write_time(eboot, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
                                   std::chrono::seconds(static_cast<std::int64_t>(time) + c.built))));
    testkit::ScopedEnv env("TOL_NO_UPDATE_CHECK", c.no_check);
    Json info = check_updates(d.fake.app, load_settings_file(), false);
    EXPECT_EQ(info["rebuildNeeded"], c.rebuild);
    EXPECT_EQ(info["builtAt"], c.port.empty() ? 0u : time + c.built);
    EXPECT_EQ(info["sources"]["git"], !c.port.empty());
    EXPECT_EQ(info["app"]["disabled"], c.disabled);
    EXPECT_EQ(info["app"]["current"], std::string(app_config::kVersion));
    EXPECT_EQ(info["app"]["checked"], false);
  }
}

TEST(CheckUpdates, ShapeAndFaultAnswer) {
  auto table = command_table();
  ASSERT_TRUE(table.contains("check_updates"));
  EXPECT_EQ(table["check_updates"].on, RunOn::Pool);
  const Json fault = Json::parse(
      R"({"sources":{"git":false,"branch":"","commit":"","subject":"","commitTime":0,"upstream":"","behind":0,)"
      R"("ahead":0,"dirty":0,"sourcesTime":0,"fetched":false,"error":null,"problem":null},"rebuildNeeded":false,"builtAt":0,)"
      R"("app":{"current":"","checked":false,"latest":null,"newer":false,"url":null,"notes":null,"pubDate":null,)"
      R"("disabled":false,"error":null,"errorKind":null,"installBlocker":null,"installedPending":null,"updatedFrom":null}})");
  EXPECT_EQ(table["check_updates"].fault_answer, fault);
  EXPECT_EQ(fault.dump(), table["check_updates"].fault_answer->dump());  // the key order too
}

TEST(GitGuard, NothingTheRepositoryNamesRunsInAChecksOrAPull) {
  // Each case arms the port's own repository with a program that leaves a mark. The check
  // (online, so the fetch runs too) and a pull must leave no mark; git run as anyone would
  // run it does, which shows that each case really arms something.
  struct Case {
    const char* name;
    std::string arm;      // shell, run in the port folder; $MARK is the marking program
    std::string unguarded;  // the plain git command that runs the armed program
    const char* mark = "marked";  // what the armed program leaves, under the test's folder
  };
  const std::string signed_head =
      "git cat-file commit HEAD | sed '/^committer /a gpgsig -----BEGIN PGP SIGNATURE-----\\n  x\\n -----END PGP "
      "SIGNATURE-----' > c; git reset -q --soft $(git hash-object -t commit -w c); rm c; ";
  const Case cases[] = {
      {"fsmonitor", "git config core.fsmonitor \"$MARK\"", "git status"},
      {"hooks in the repository",
       "for h in reference-transaction post-merge post-checkout post-rewrite; do cp \"$MARK\" .git/hooks/$h; done",
       "git pull -q --ff-only"},
      {"a hooks folder", "mkdir ../hooks; cp \"$MARK\" ../hooks/reference-transaction; git config core.hooksPath ../hooks",
       "git fetch -q origin"},
      {"the remote's upload-pack", "git config remote.origin.uploadpack \"$MARK\"", "git fetch -q origin"},
      {"filter drivers",
       "echo '* filter=x' > .git/info/attributes; git config filter.x.clean \"$MARK\"; git config filter.x.smudge "
       "\"$MARK\"; git config filter.x.required true; touch -d @1 tools/rebuild.sh",
       "git status"},
      {"filter drivers from an included file",
       "echo '* filter=y' > .git/info/attributes; printf '[filter \"y\"]\\n\\tclean = %s\\n' \"$MARK\" > ../inc; git "
       "config include.path ../../inc; touch -d @1 tools/rebuild.sh",
       "git status"},
      {"a filter driver whose name is not UTF-8",
       "printf '* filter=x\\377y\\n' > .git/info/attributes; printf '[filter \"x\\377y\"]\\n\\tclean = %s\\n' \"$MARK\" "
       ">> .git/config; touch -d @1 tools/rebuild.sh",
       "git status"},
      {"a proxy command", "git config remote.origin.url git://127.0.0.1:9/x; git config core.gitProxy \"$MARK\"",
       "git fetch -q origin"},
      {"the ext transport", "git config remote.origin.url \"ext::$MARK\"; git config protocol.ext.allow always",
       "git fetch -q origin"},
      {"an ssh command", "git config remote.origin.url ssh://example.invalid/x; git config core.sshCommand \"$MARK\"",
       "git fetch -q origin"},
      {"signature programs", signed_head + "git config log.showSignature true; git config gpg.program \"$MARK\"",
       "git log -1 --format=%s"},
      {"a filter driver whose name holds \"=\"",
       "echo '* filter=a=b' > .git/info/attributes; printf '[filter \"a=b\"]\\n\\tclean = %s\\n\\tsmudge = %s\\n' \"$MARK\" "
       "\"$MARK\" >> .git/config; touch -d @1 tools/rebuild.sh",
       "git status"},
      {"the upload-pack of a partial clone's lazy fetch",
       // The objects loose, the root tree of HEAD gone: reading it fetches it from the promisor.
       "git config core.repositoryformatversion 1; git config extensions.partialClone origin; git config "
       "remote.origin.promisor true; git config remote.origin.uploadpack \"$MARK\"; for p in .git/objects/pack/*.pack; do "
       "[ -f \"$p\" ] || continue; mv \"$p\" ../all.pack; rm -f .git/objects/pack/*; git unpack-objects -q < ../all.pack; "
       "done; tree=$(git rev-parse HEAD^{tree}); "
       "rm .git/objects/$(echo $tree | cut -c1-2)/$(echo $tree | cut -c3-)",
       "git status"},
      {"a remote helper named by a path", "mkdir git-remote-x; cp \"$MARK\" git-remote-x/y; git config remote.origin.vcs x/y",
       "git fetch -q origin"},
      {"a work tree elsewhere", "mkdir ../elsewhere; git config core.worktree ../../elsewhere", "git pull -q --ff-only",
       "elsewhere/tools/NEWS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool guarded : {false, true}) {
      Repos r;
      r.push_newer();
      testkit::write_script(r.tmp / "bin", "ssh", "#!/bin/sh\nexit 255\n");
      testkit::write_script(r.tmp / "bin", "mark", "#!/bin/sh\ntouch " + q(r.tmp / "marked") + "\nexit 1\n");
      testkit::PathFirst first(r.tmp / "bin");
      ASSERT_EQ(sh("cd " + q(r.port) + "; MARK=" + q(r.tmp / "bin/mark") + "; " + c.arm), 0);
      if (!guarded) {
        (void)sh("cd " + q(r.port) + "; " + c.unguarded + " >/dev/null 2>&1 </dev/null || true");
        EXPECT_TRUE(fs::exists(r.tmp / c.mark)) << "the case arms nothing";
        continue;
      }
      auto got = update::sources(r.port, true);
      EXPECT_TRUE(got.git);
      auto [code, err] = run_pull(r.port);
      EXPECT_FALSE(fs::exists(r.tmp / c.mark)) << err;
    }
  }
}

TEST(GitGuard, APullStillFastForwardsThroughItsGuard) {
  Repos r;
  r.push_newer();
  auto [code, err] = run_pull(r.port);
  EXPECT_EQ(code, 0) << err;
  EXPECT_TRUE(fs::exists(r.port / "tools/NEWS"));
}

TEST(GitGuard, TheEnvironmentNamesNoRepository) {
  Repos r;
  r.push_newer();  // "other" is a commit ahead of the port
  const auto own = update::git(r.port, {"rev-parse", "--short", "HEAD"});
  testkit::ScopedEnv dir("GIT_DIR", (r.other / ".git").string()), tree("GIT_WORK_TREE", r.other.string()),
      index("GIT_INDEX_FILE", (r.other / ".git/index").string());
  EXPECT_EQ(update::sources(r.port, false).commit, own);
  auto [code, err] = run_pull(r.port);
  EXPECT_EQ(code, 0) << err;
  EXPECT_TRUE(fs::exists(r.port / "tools/NEWS"));
}

TEST(GitGuard, WhyACheckShowsNothing) {
  testkit::TempDir tmp;
  auto port = testkit::make_standin_port(tmp / "port");
  fs::create_directories(tmp / "plain");
  ASSERT_EQ(sh("chown -R 4242:4242 " + q(port) + " " + q(tmp / "plain")), 0);
  // git will not read another user's checkout: the check says why.
  auto theirs = update::sources(port, false);
  EXPECT_FALSE(theirs.git);
  EXPECT_EQ(theirs.problem, "notOwned");
  // Another user's folder that is no checkout is only that.
  EXPECT_EQ(update::sources(tmp / "plain", false), update::Sources{});

  testkit::DataRoot d;
  testkit::ScopedEnv home("HOME", (d.tmp / "home").string()), root("TOL_ROOT", std::nullopt);
  fs::create_directories(d.tmp / "home");
  ASSERT_TRUE(write_settings(Settings{}));
  Json info = check_updates(d.fake.app, load_settings_file(), false);
  EXPECT_EQ(info["sources"]["problem"], "noPort");
  EXPECT_EQ(info["sources"]["git"], false);
}

TEST(GitGuard, AConfigurationThatNamesAFifoStopsAtTheLimit) {
  // A FIFO nobody writes blocks the git that opens it for ever: each ends at the limit
  // instead, its whole group with it, and says so.
  const std::string arms[] = {
      "git config include.path ../../fifo",
      "git config core.attributesFile ../fifo",
      "git config core.excludesFile ../fifo",
  };
  testkit::ScopedEnv limit("TOL_GIT_LIMIT_SECONDS", "1");
  for (const auto& arm : arms) {
    SCOPED_TRACE(arm);
    Repos r;
    r.push_newer();
    ASSERT_EQ(sh("mkfifo " + q(r.tmp / "fifo") + "; cd " + q(r.port) + "; " + arm), 0);
    auto got = update::sources(r.port, true);
    EXPECT_EQ(got.problem, "stopped");
    auto [code, err] = run_pull(r.port);
    EXPECT_EQ(code, kGitStopped) << err;
    EXPECT_NE(err.find("git stopped: "), std::string::npos) << err;
  }
}
