#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/command_table.h"
#include "core/app_config.h"
#include "core/commands.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/process.h"
#include "install/jobs.h"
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
  auto pull = pull_command(port);
  if (!pull) return {-1, pull.error().text()};
  SpawnOptions opts = *pull;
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
    EXPECT_EQ(src.commit, update::git(*git_policy(port), {"rev-parse", "--short", "HEAD"}));
    EXPECT_EQ(src.subject, "stand-in port");
    EXPECT_GT(src.commitTime, 0u);
    EXPECT_EQ(src.sourcesTime, src.commitTime);
    EXPECT_EQ(src.dirty, 2u);
    EXPECT_EQ(src.upstream, "");
    EXPECT_EQ(src.behind + src.ahead, 0u);
    EXPECT_FALSE(src.fetched);
    EXPECT_EQ(src.error, std::nullopt);
  }
  EXPECT_EQ(update::git(*git_policy(tmp / "plain"), {"rev-parse", "HEAD"}), std::nullopt);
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
  EXPECT_EQ(update::git(*git_policy(r.port), {"tag", "--list", "v9.0.0"}), "v9.0.0");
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
      R"("ahead":0,"dirty":0,"sourcesTime":0,"fetched":false,"error":null,"problem":null,"problemSubject":null},"rebuildNeeded":false,"builtAt":0,)"
      R"("app":{"current":"","checked":false,"latest":null,"newer":false,"url":null,"notes":null,"pubDate":null,)"
      R"("disabled":false,"error":null,"errorKind":null,"installBlocker":null,"installedPending":null,"updatedFrom":null}})");
  EXPECT_EQ(table["check_updates"].fault_answer, fault);
  EXPECT_EQ(fault.dump(), table["check_updates"].fault_answer->dump());  // the key order too
}

TEST(GitPolicy, EveryKeyACloneAPullAndACommitLeaveIsAllowed) {
  // Made with the git of this machine: a clone, a pull, a branch that tracks a remote one,
  // a second remote, the player's own identity and commit, and a repository of the other
  // object format.
  Repos r;
  r.push_newer();
  ASSERT_EQ(sh("cd " + q(r.port) + "; git pull -q --ff-only; b=$(git branch --show-current); git checkout -q -b work --track origin/$b; git remote add mine " +
               q(r.other) + "; git fetch -q mine; git branch -q -u mine/$(git -C " + q(r.other) + " branch --show-current); git config user.name Player; git config "
               "user.email p@localhost; echo x > MINE; git add MINE; git commit -qm mine; git init -q --object-format=sha256 " +
               q(r.tmp / "wide") + " 2>/dev/null || git init -q " + q(r.tmp / "wide")),
            0);
  for (const fs::path& repo : {r.port, r.tmp / "wide"}) {
    auto listed = capture(SpawnOptions{.program = "git", .args = {"-C", repo.string(), "config", "--local", "--list",
                                                                   "--name-only"}, .out = Stream::Pipe});
    ASSERT_TRUE(listed && listed->code == 0);
    std::istringstream keys(listed->out);
    for (std::string key; std::getline(keys, key);) EXPECT_TRUE(git_key_allowed(key)) << key;
    auto policy = git_policy(repo);
    EXPECT_TRUE(policy) << policy.error();
  }
  EXPECT_TRUE(git_key_allowed("remote.origin.url"));
  EXPECT_TRUE(git_key_allowed("branch.feature/ação.merge"));
}

TEST(GitPolicy, AnyOtherKeyRefusesTheRepositoryAndNamesIt) {
  struct Case {
    const char* config;  // appended to .git/config
    std::string keys;    // what the refusal names
  };
  const Case cases[] = {
      {"[filter \"\"]\n\tclean = m\n\tsmudge = m\n", "filter..clean, filter..smudge"},
      {"[credential \"\"]\n\thelper = !m\n", "credential..helper"},
      {"[credential]\n\thelper = !m\n", "credential.helper"},
      {"[diff \"\"]\n\ttextconv = m\n", "diff..textconv"},
      {"[merge \"\"]\n\tdriver = m\n", "merge..driver"},
      {"[http]\n\tcookieFile = ../../launcher.json\n\tsaveCookies = true\n", "http.cookiefile, http.savecookies"},
      {"[url \"ext::m\"]\n\tinsteadOf = https://\n", "url.ext::m.insteadof"},
      {"[include]\n\tpath = ../../elsewhere\n", "include.path"},
      {"[includeIf \"gitdir:/\"]\n\tpath = ../../elsewhere\n", "includeif.gitdir:/.path"},
      {"[core]\n\tfsmonitor = m\n", "core.fsmonitor"},
      {"[core]\n\tworktree = ../../elsewhere\n", "core.worktree"},
      {"[core]\n\thooksPath = ../../hooks\n", "core.hookspath"},
      {"[core]\n\tsshCommand = m\n\tgitProxy = m\n", "core.sshcommand, core.gitproxy"},
      {"[remote \"origin\"]\n\tuploadpack = m\n\treceivepack = m\n\tvcs = m\n\tproxy = m\n",
       "remote.origin.uploadpack, remote.origin.receivepack, remote.origin.vcs, remote.origin.proxy"},
      {"[remote \"origin\"]\n\tpromisor = true\n[extensions]\n\tpartialClone = origin\n\tworktreeConfig = true\n",
       "remote.origin.promisor, extensions.partialclone, extensions.worktreeconfig"},
      {"[FILTER \"X\"]\n\tCLEAN = m\n[Core]\n\tFsMonitor = m\n[Credential \"\"]\n\tHelper = m\n",
       "filter.X.clean, core.fsmonitor, credential..helper"},
      {"[remote \"\"]\n\turl = m\n[branch \"a b\"]\n\tmerge = m\n[remote \"-o\"]\n\tfetch = m\n[branch \"x\\\"y\"]\n\tremote = m\n",
       "remote..url, branch.a b.merge, remote.-o.fetch, branch.x\"y.remote"},
      {"[remote \"origin\"]\n\tpushurl = m\n[gc]\n\tauto = 0\n[user]\n\tsigningKey = k\n",
       "remote.origin.pushurl, gc.auto, user.signingkey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    testkit::TempDir tmp;
    auto port = testkit::make_standin_port(tmp / "port");
    std::ofstream(port / ".git/config", std::ios::app) << c.config;
    auto policy = git_policy(port);
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error().kind(), ErrorKind::GitRefused);
    EXPECT_EQ(policy.error().subject(), c.keys);
    EXPECT_NE(policy.error().text().find(c.keys), std::string::npos) << policy.error();
    auto got = update::sources(port, true);
    EXPECT_EQ(got.problem, ErrorKind::GitRefused);
    EXPECT_EQ(got.problemSubject, c.keys);
    EXPECT_FALSE(got.git);
  }
}

TEST(GitPolicy, ARepositoryThatUsesFilesElsewhereIsRefused) {
  struct Case {
    const char* name;
    std::string arm;   // shell in the port folder
    std::string what;  // the file named
  };
  const Case cases[] = {
      {".git a link", "mv .git ../real.git; ln -s ../real.git .git", ".git"},
      {".git a file naming another repository", "mv .git ../real.git; echo 'gitdir: ../real.git' > .git", ".git"},
      {"borrowed objects", "echo ../../../other/.git/objects > .git/objects/info/alternates",
       ".git/objects/info/alternates"},
      {"a common folder elsewhere", "echo ../../other/.git > .git/commondir", ".git/commondir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repos r;
    ASSERT_EQ(sh("cd " + q(r.port) + "; " + c.arm), 0);
    auto policy = git_policy(r.port);
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error().kind(), ErrorKind::GitElsewhere);
    EXPECT_EQ(policy.error().subject(), c.what);
    EXPECT_EQ(update::sources(r.port, false).problem, ErrorKind::GitElsewhere);
  }
}

TEST(GitPolicy, NothingTheRepositoryNamesRunsInTheCheckThePullOrTheWindowsStart) {
  // Each case arms the port's own repository with a program that leaves a mark. The check
  // (online, so a fetch would run too), the pull and the check the page makes at start
  // must leave no mark; git run as anyone would run it does, which shows that each case
  // really arms something.
  struct Case {
    const char* name;
    std::string arm;        // shell, run in the port folder; $MARK is the marking program
    std::string unguarded;  // the plain git command that runs the armed program
    bool refused = true;    // the configuration itself is refused
    const char* mark = "marked";  // what the armed program leaves, under the test's folder
  };
  const std::string attributes = "echo '* filter=' > .git/info/attributes; touch -d @1 tools/rebuild.sh; ";
  const Case cases[] = {
      {"a filter without a name", attributes + "printf '[filter \"\"]\\n\\tclean = %s\\n' \"$MARK\" >> .git/config",
       "git status"},
      {"an upper-case filter section",
       "echo '* filter=x' > .git/info/attributes; touch -d @1 tools/rebuild.sh; printf '[FILTER \"x\"]\\n\\tCLEAN = %s\\n' "
       "\"$MARK\" >> .git/config",
       "git status"},
      {"a filter from an included file",
       attributes + "printf '[filter \"\"]\\n\\tclean = %s\\n' \"$MARK\" > ../inc; git config include.path ../../inc",
       "git status"},
      {"fsmonitor", "git config core.fsmonitor \"$MARK\"", "git status"},
      {"a hooks folder", "mkdir ../hooks; cp \"$MARK\" ../hooks/reference-transaction; git config core.hooksPath ../hooks",
       "git fetch -q origin"},
      {"hooks in the repository",
       "for h in reference-transaction post-merge post-checkout post-rewrite; do cp \"$MARK\" .git/hooks/$h; done",
       "git pull -q --ff-only", false},
      {"the remote's upload-pack", "git config remote.origin.uploadpack \"$MARK\"", "git fetch -q origin"},
      {"the ext transport", "git config remote.origin.url \"ext::$MARK\"; git config protocol.ext.allow always",
       "git fetch -q origin"},
      {"the ext transport named by the address alone", "git config remote.origin.url \"ext::$MARK\"",
       "git -c protocol.ext.allow=always fetch -q origin", false},
      {"a remote helper named by the address alone", "cp \"$MARK\" ../bin/git-remote-mark; git config remote.origin.url mark::x",
       "git fetch -q origin", false},
      {"an ssh command", "git config remote.origin.url ssh://example.invalid/x; git config core.sshCommand \"$MARK\"",
       "git fetch -q origin"},
      {"a work tree elsewhere", "mkdir ../elsewhere; git config core.worktree ../../elsewhere", "git pull -q --ff-only",
       true, "elsewhere/tools/NEWS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool guarded : {false, true}) {
      Repos r;
      r.push_newer();
      testkit::DataRoot d;
      testkit::ScopedEnv home("HOME", (d.tmp / "home").string()), root("TOL_ROOT", std::nullopt);
      fs::create_directories(d.tmp / "home");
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
      EXPECT_EQ(got.problem == ErrorKind::GitRefused, c.refused);
      auto pull = pull_command(r.port);
      EXPECT_EQ(!pull, c.refused);
      if (pull) {
        pull->out = Stream::Null;
        pull->err = Stream::Null;
        (void)capture(*pull);
      } else {
        EXPECT_EQ(pull.error().kind(), ErrorKind::GitRefused);
      }
      Settings st;
      st.portDir = r.port.string();
      ASSERT_TRUE(write_settings(st));
      auto answer = testkit::call_main(d.fake, "check_updates", Json{{"online", true}});
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ((*answer)["sources"]["problem"], c.refused ? Json("git-refused") : Json(nullptr));
      EXPECT_FALSE(fs::exists(r.tmp / c.mark));
    }
  }
}

TEST(GitPolicy, APullStillFastForwards) {
  Repos r;
  r.push_newer();
  auto [code, err] = run_pull(r.port);
  EXPECT_EQ(code, 0) << err;
  EXPECT_TRUE(fs::exists(r.port / "tools/NEWS"));
}

TEST(GitPolicy, TheEnvironmentAndTheFoldersAboveNameNoRepository) {
  Repos r;
  r.push_newer();  // "other" is a commit ahead of the port
  auto policy = git_policy(r.port);
  ASSERT_TRUE(policy);
  const auto own = update::git(*policy, {"rev-parse", "--short", "HEAD"});
  testkit::ScopedEnv dir("GIT_DIR", (r.other / ".git").string()), tree("GIT_WORK_TREE", r.other.string()),
      index("GIT_INDEX_FILE", (r.other / ".git/index").string());
  EXPECT_EQ(update::sources(r.port, false).commit, own);
  auto [code, err] = run_pull(r.port);
  EXPECT_EQ(code, 0) << err;
  EXPECT_TRUE(fs::exists(r.port / "tools/NEWS"));
  // A folder inside the checkout is no checkout of its own.
  EXPECT_EQ(update::sources(r.port / "tools", false), update::Sources{});
}

TEST(GitPolicy, WhyACheckShowsNothing) {
  testkit::TempDir tmp;
  auto port = testkit::make_standin_port(tmp / "port");
  fs::create_directories(tmp / "plain");
  ASSERT_EQ(sh("chown -R 4242:4242 " + q(port) + " " + q(tmp / "plain")), 0);
  // git will not read another user's checkout: the check says why.
  auto theirs = update::sources(port, false);
  EXPECT_FALSE(theirs.git);
  EXPECT_EQ(theirs.problem, ErrorKind::PortNotOwned);
  // Another user's folder that is no checkout is only that.
  EXPECT_EQ(update::sources(tmp / "plain", false), update::Sources{});

  testkit::DataRoot d;
  testkit::ScopedEnv home("HOME", (d.tmp / "home").string()), root("TOL_ROOT", std::nullopt);
  fs::create_directories(d.tmp / "home");
  ASSERT_TRUE(write_settings(Settings{}));
  Json info = check_updates(d.fake.app, load_settings_file(), false);
  EXPECT_EQ(info["sources"]["problem"], "not-installed");
  EXPECT_EQ(info["sources"]["git"], false);
}

TEST(GitPolicy, AConfigurationThatIsAFifoStopsAtTheLimit) {
  // A FIFO nobody writes blocks the git that opens it for ever: the listing ends at the
  // limit instead, its whole group with it, and nothing else runs.
  testkit::ScopedEnv limit("TOL_GIT_LIMIT_SECONDS", "1");
  Repos r;
  ASSERT_EQ(sh("cd " + q(r.port) + "; rm .git/config; mkfifo .git/config"), 0);
  EXPECT_EQ(update::sources(r.port, true).problem, ErrorKind::GitStopped);
  auto pull = pull_command(r.port);
  ASSERT_FALSE(pull);
  EXPECT_EQ(pull.error().kind(), ErrorKind::GitStopped);
}

namespace {
// A server that takes connections and never answers: a remote gone silent.
struct SilentServer {
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;
  SilentServer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd.get(), 16), 0);
    EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &n), 0);
    port = ntohs(a.sin_port);
  }
};
}  // namespace

TEST(GitPolicy, ASilentRemoteEndsTheFetchAndThePull) {
  Repos r;
  SilentServer server;
  // Over HTTP git's own low-speed limit ends the check's fetch, long before its limit.
  ASSERT_EQ(sh("cd " + q(r.port) + "; git remote set-url origin http://127.0.0.1:" + std::to_string(server.port) + "/x.git"),
            0);
  auto got = update::sources(r.port, true);
  EXPECT_EQ(got.problem, std::nullopt);
  EXPECT_FALSE(got.fetched);
  ASSERT_TRUE(got.error);
  EXPECT_NE(got.error->find("too slow"), std::string::npos) << *got.error;
  // A pull from a git:// remote that never answers is stopped by its pump at the limit.
  ASSERT_EQ(sh("cd " + q(r.port) + "; git remote set-url origin git://127.0.0.1:" + std::to_string(server.port) + "/x"), 0);
  testkit::ScopedEnv limit("TOL_GIT_LIMIT_SECONDS", "1");
  auto pull = pull_command(r.port);
  ASSERT_TRUE(pull) << pull.error();
  auto child = spawn(*pull);
  ASSERT_TRUE(child);
  EXPECT_EQ(pump_child(std::move(*child), [](std::string_view) {}, std::nullopt, pull_limit()).join(), kJobStopped);
}
