#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <thread>
#include <sstream>

#include "app/command_table.h"
#include "core/app_config.h"
#include "core/commands.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/settings_testing.h"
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
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}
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

// The scene of a test that arms a program to run: the repositories (the origin a commit
// ahead of the port), a data folder with a home of its own, and bin/mark, which leaves
// the file "marked" in the test's folder.
struct Armed {
  Repos r;
  testkit::DataRoot d;
  testkit::ScopedEnv home{"HOME", (d.tmp / "home").string()}, root{"TOL_ROOT", std::nullopt};
  fs::path mark = r.tmp / "bin/mark";
  Armed() {
    r.push_newer();
    fs::create_directories(d.tmp / "home");
    testkit::write_script(r.tmp / "bin", "mark", "#!/bin/sh\ntouch " + q(r.tmp / "marked") + "\nexit 1\n");
  }
  // The check the page makes at start, with the port (or `port`) as the settings' port folder.
  Json page_check(const fs::path& port = {}) {
    Settings st;
    st.portDir = (port.empty() ? r.port : port).string();
    EXPECT_TRUE(write_settings(st));
    auto answer = testkit::call_main(d.fake, "check_updates", Json{{"online", true}});
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json();
  }
};

// The check (online), the page's check at start and the pull each refuse the port's
// repository naming `subject`, a file below the port folder with another name, `outside`,
// which still holds `was`.
void expect_linked_refused(Armed& a, const std::string& subject, const fs::path& outside, const std::string& was) {
  auto got = update::sources(a.r.port, true);
  EXPECT_EQ(got.problem, ErrorKind::GitElsewhere);
  EXPECT_EQ(got.problemSubject, subject);
  EXPECT_EQ(a.page_check()["sources"]["problemSubject"], subject);
  auto [code, err] = run_pull(a.r.port);
  EXPECT_EQ(code, -1);
  EXPECT_NE(err.find("git is not run there: its " + subject + " has another name elsewhere"), std::string::npos) << err;
  EXPECT_EQ(testkit::read_file(outside), was);
}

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
  EXPECT_EQ(git_policy(tmp / "plain").error().kind(), ErrorKind::NotACheckout);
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

// An ssh that leaves a process holding git's standard error (a connection-sharing master
// does) once the fetch is done: the fetch has its result when git exits, not at its limit.
TEST(UpdateSources, AFetchOverAnSshThatLeavesAHolderEndsWithGit) {
  Armed a;
  Repos& r = a.r;
  const fs::path holder = r.tmp / "holder";
  // The last argument is the command to run on the far side, here.
  testkit::write_script(r.tmp / "bin", "holding-ssh",
                        "#!/bin/sh\nsetsid sleep 300 & echo $! > " + q(holder) +
                            "\nfor last; do :; done\nexec sh -c \"$last\"\n");
  testkit::ScopedEnv ssh("GIT_SSH", (r.tmp / "bin/holding-ssh").string());
  testkit::ScopedEnv limit("TOL_GIT_LIMIT_SECONDS", "20");
  ASSERT_EQ(sh("git -C " + q(r.port) + " remote set-url origin ssh://example.invalid" + r.bare.string()), 0);
  auto got = update::sources(r.port, true);
  ASSERT_TRUE(fs::exists(holder)) << "the stand-in ssh did not run";
  const pid_t held = std::stoi(testkit::read_file(holder));
  ::kill(held, SIGKILL);
  EXPECT_EQ(got.problem, std::nullopt);
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_TRUE(got.fetched);
  EXPECT_EQ(got.behind, 1u);
}

TEST(UpdateSources, TheFetchNamesTheBranchsOwnRemoteAndReportsItsFailure) {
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

TEST(GitPolicy, WhatOrdinaryUseWritesKeepsTheCheckAndThePull) {
  // Each case makes the port folder with this machine's git as a player would ($BARE is the
  // origin, $PORT the folder to make, $SUB a second repository, $OTHER the clone that
  // pushes the next commit); the check then sees the
  // port's own commit and the commit waiting upstream, and the pull brings it.
  struct Case {
    const char* name;
    std::string make;  // shell, run in the test's folder
    std::string key;   // one key it leaves
  };
  const std::string clone = "git clone -q \"$BARE\" \"$PORT\"; ";
  const Case cases[] = {
      {"a clone, a pull, a tracking branch, a second remote, the player's commit",
       clone + "cd \"$PORT\"; b=$(git branch --show-current); git checkout -q -b work --track origin/$b; "
               "git branch -q -u origin/$b; git remote add mine \"$SUB\"; git config user.name Player; "
               "git config user.email p@localhost",
       "branch.work.merge"},
      {"a partial clone", "git -C \"$BARE\" config uploadpack.allowFilter true; git clone -q --filter=blob:none "
                          "\"file://$BARE\" \"$PORT\"",
       "remote.origin.partialclonefilter"},
      {"a sparse clone", "git clone -q --sparse \"$BARE\" \"$PORT\"; git -C \"$PORT\" sparse-checkout set tools",
       "extensions.worktreeconfig"},
      {"a clone with its submodules",
       "git clone -q \"$BARE\" with; cd with; "
       "git -c protocol.file.allow=always submodule add -q \"$SUB\" sub; git " + kId + " commit -qm sub; "
       "git push -q origin HEAD; git -C \"$OTHER\" pull -q --ff-only; cd ..; "
       "git -c protocol.file.allow=always clone -q --recurse-submodules \"$BARE\" \"$PORT\"",
       "submodule.active"},
      {"git maintenance register", clone + "git -C \"$PORT\" maintenance register", "maintenance.strategy"},
      {"git gc and git maintenance run", clone + "cd \"$PORT\"; git gc -q; git maintenance run --quiet; "
                                          "git maintenance run --quiet --task=commit-graph --task=loose-objects; git fetch -q",
       "remote.origin.url"},
      {"VS Code and gh", clone + "cd \"$PORT\"; b=$(git branch --show-current); "
                                 "git config branch.$b.vscode-merge-base origin/$b; git config remote.origin.gh-resolved base",
       "remote.origin.gh-resolved"},
      {"the settings of ordinary git use",
       clone + "cd \"$PORT\"; git remote set-url --push origin git@example.invalid:x.git; "
               "for kv in gc.auto=0 pack.threads=1 rerere.enabled=true diff.tool=meld merge.tool=meld "
               "merge.conflictstyle=diff3 push.default=simple push.autoSetupRemote=true rebase.autoStash=true "
               "advice.detachedHead=false color.ui=auto core.untrackedCache=true core.quotePath=false "
               "core.longpaths=true fetch.writeCommitGraph=true fetch.parallel=2 feature.manyFiles=true "
               "index.version=4 status.showUntrackedFiles=no commit.gpgsign=true lfs.repositoryformatversion=0 "
               "remote.origin.mirror=false; do git config \"${kv%%=*}\" \"${kv#*=}\"; done",
       "remote.origin.pushurl"},
      {"the usual fixes for failed clones and the settings of git's own and its tools' commands",
       clone + "cd \"$PORT\"; for kv in http.postBuffer=524288000 http.version=HTTP/1.1 core.compression=9 "
               "core.packedGitLimit=512m core.bigFileThreshold=1m core.splitIndex=true core.whitespace=trailing-space "
               "core.fsmonitor=true diff.submodule=log diff.algorithm=histogram diff.colorMoved=zebra merge.ff=false "
               "merge.renameLimit=9999 rebase.autoSquash=true rebase.updateRefs=true log.date=iso tag.sort=-v:refname "
               "branch.sort=-committerdate branch.autoSetupMerge=simple submodule.recurse=true protocol.version=2 "
               "remote.pushDefault=origin lfs.https://example.invalid/x.git/info/lfs.access=basic gui.wmstate=zoomed "
               "gitflow.branch.master=main gitflow.prefix.feature=feature/; do git config \"${kv%%=*}\" \"${kv#*=}\"; done",
       "gitflow.prefix.feature"},
      {"a remote whose name holds a slash", clone + "git -C \"$PORT\" remote rename origin team/port",
       "remote.team/port.url"},
      {"a team's hooks, editor, pager, aliases, signing and the settings of commands the launcher never runs",
       clone + "cd \"$PORT\"; for kv in core.hooksPath=.husky/_ core.editor='code --wait' core.pager='delta' "
               "pager.log=false alias.co=checkout alias.lg='!git log --graph' commit.template=.gitmessage "
               "tag.gpgSign=true user.signingKey=ABCD gpg.format=ssh interactive.singleKey=true "
               "blame.ignoreRevsFile=.git-blame-ignore-revs submodule.libs.branch=main submodule.libs.update=rebase "
               "core.sharedRepository=group; do git config \"${kv%%=*}\" \"${kv#*=}\"; done",
       "submodule.libs.update"},
      {"git's own hints on a pull and the line endings",
       clone + "cd \"$PORT\"; git config pull.rebase true; git config pull.ff only; git config fetch.prune true; "
               "git config core.autocrlf input; git config core.eol lf; b=$(git branch --show-current); "
               "git config branch.$b.rebase merges; git config branch.$b.pushRemote origin",
       "pull.rebase"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repos r;
    testkit::ScopedEnv home("HOME", (r.tmp / "home").string());
    fs::create_directories(r.tmp / "home");
    fs::remove_all(r.port);
    ASSERT_EQ(sh("cd " + q(r.tmp.path) + "; git init -q sub; git -C sub " + kId + " commit -q --allow-empty -m s; " +
                 "BARE=" + q(r.bare) + " PORT=" + q(r.port) + " SUB=" + q(r.tmp / "sub") + " OTHER=" + q(r.other) + "; " + c.make),
              0);
    auto keys = capture(SpawnOptions{.program = "git", .args = {"-C", r.port.string(), "config", "--local", "--list",
                                                                 "--name-only"}, .out = Stream::Pipe});
    ASSERT_TRUE(keys);
    EXPECT_NE(keys->out.find(c.key + "\n"), std::string::npos) << keys->out;
    auto policy = git_policy(r.port);
    ASSERT_TRUE(policy) << policy.error();
    const std::string own = *update::git(*policy, {"rev-parse", "--short", "HEAD"});
    r.push_newer();
    auto got = update::sources(r.port, true);
    EXPECT_EQ(got.problem, std::nullopt);
    EXPECT_EQ(got.commit, own);
    EXPECT_TRUE(got.fetched) << got.error.value_or("");
    EXPECT_EQ(got.behind, 1u);
    auto [code, err] = run_pull(r.port);
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(update::sources(r.port, false).behind, 0u);
  }
}

TEST(GitPolicy, WhatAKeyCanDoDecidesIt) {
  struct Case {
    std::string_view key;
    std::optional<std::string_view> value;
    bool allowed;
  };
  const Case cases[] = {
      {"pull.rebase", "true", true},         {"pull.rebase", "merges", true},
      {"pull.rebase", std::nullopt, true},   {"pull.rebase", "interactive", false},
      {"pull.rebase", "I", false},           {"branch.main.rebase", "i", false},
      {"branch.main.rebase", "false", true}, {"branch.main.merge", "interactive", true},
      {"pull.twohead", "ours", false},       {"pull.octopus", "x", false},
      {"branch.main.mergeoptions", "-s x", false},
      {"branch.feature/ação.merge", "refs/heads/x", true},
      {"remote.origin.promisor", "true", true},
      {"remote.origin.partialclonefilter", "blob:none", true},
      {"submodule.active", ".", true},       {"submodule.libs/x.url", "../x", true},
      {"submodule.x.update", "!m", false},   {"submodule.x.update", " !m", false},
      {"submodule.x.active", "true", true},
      {"submodule.url", "x", false},         {"remote.url", "x", false},
      {"core.excludesfile", "/x", false},    {"core.attributesfile", "/x", false},
      {"core.askpass", "m", false},          {"sequence.editor", "m", false},
      {"diff.external", "m", false},
      {"url.x.insteadof", "y", false},       {"url.x.pushinsteadof", "y", false},
      {"includeif.onbranch:x.path", "y", false},
      {"extensions.worktreeconfig", "true", true},
      {"index.sparse", "true", true},        {"core.sparsecheckout", "true", true},
      {"maintenance.auto", "false", true},   {"maintenance.strategy", "incremental", true},
      {"maintenance.repo", "/x", false},     {"fetch.prune", "true", true},
      {"core", std::nullopt, false},         {"", std::nullopt, false},
      // What the editors, gh and ordinary git use write; whole sections of flags and words.
      {"branch.main.vscode-merge-base", "origin/main", true}, {"remote.origin.gh-resolved", "base", true},
      {"remote.origin.pushurl", "git@x:y", true}, {"remote.origin.mirror", "true", true},
      {"gc.auto", "0", true},                {"gc.refs/remotes/*.reflogexpire", "never", true},
      {"pack.threads", "1", true},           {"rerere.enabled", "true", true},
      {"diff.tool", "meld", true},           {"merge.tool", "meld", true},
      {"merge.conflictstyle", "zdiff3", true}, {"push.default", "simple", true},
      {"push.autosetupremote", "true", true}, {"rebase.autostash", "true", true},
      {"advice.detachedhead", "false", true}, {"color.ui", "auto", true},
      {"color.status.added", "green", true}, {"core.untrackedcache", "true", true},
      {"core.quotepath", "false", true},     {"core.longpaths", "true", true},
      {"fetch.writecommitgraph", "true", true}, {"fetch.parallel", "2", true},
      {"feature.manyfiles", "true", true},   {"index.version", "4", true},
      {"status.showuntrackedfiles", "no", true}, {"commit.gpgsign", "true", true},
      {"lfs.repositoryformatversion", "0", true},
      // A branch follows a remote by its name, never an address; "." is the repository.
      {"branch.main.remote", "origin", true}, {"branch.main.remote", ".", true},
      {"branch.main.pushremote", "origin", true}, {"branch.main.remote", "../elsewhere", false},
      {"branch.main.remote", "https://x/y", false}, {"branch.main.remote", std::nullopt, false},
      // Next to them, what names a program, a file or another address stays refused.
      {"branch.main.mergeoptions", "-s x", false}, {"remote.origin.proxy", "http://x", false},
      {"remote.origin.vcs", "m", false},     {"remote.origin.uploadpack", "m", false},
      {"remote.origin.receivepack", "m", false}, {"gc.recentobjectshook", "m", false},
      {"fetch.bundleuri", "https://x", false}, {"fetch.fsck.skiplist", "/x", false},
      {"lfs.url", "https://x", false},
      {"merge.x.driver", "m", false},        {"mergetool.meld.cmd", "m", false},
      {"difftool.meld.cmd", "m", false},     {"diff.external", "m", false},
      {"rebase.instructionformat", "x", false}, {"status.x", "y", true},
      {"core.sshcommand", "m", false},
      // What a player's tools write, beside their neighbours that name a program, a path git
      // reads or writes, or another place.
      {"http.postbuffer", "524288000", true}, {"http.version", "HTTP/1.1", true},
      {"http.https://x/y.postbuffer", "1", true}, {"http.sslcainfo", "/x", false},
      {"http.https://x/y.sslcert", "/x", false}, {"http.proxy", "http://x", false},
      {"http.cookiefile", "/x", false},      {"http.curloptresolve", "x:443:10.0.0.1", false},
      {"http.followredirects", "true", false}, {"http.extraheader", "x", false},
      {"core.compression", "9", true},       {"core.packedgitlimit", "512m", true},
      {"core.bigfilethreshold", "1m", true}, {"core.splitindex", "true", true},
      {"core.whitespace", "trailing-space", true},
      {"core.fsmonitor", "true", true},      {"core.fsmonitor", "false", true},
      {"core.fsmonitor", std::nullopt, true}, {"core.alternaterefscommand", "m", false},
      {"diff.submodule", "log", true},       {"diff.algorithm", "histogram", true},
      {"diff.colormoved", "zebra", true},    {"diff.orderfile", "/x", false},
      {"diff.x.command", "m", false},        {"merge.ff", "false", true},
      {"merge.renamelimit", "9999", true},
      {"rebase.autosquash", "true", true},   {"rebase.updaterefs", "true", true},
      {"log.date", "iso", true},
      {"tag.sort", "-v:refname", true},      {"branch.sort", "-committerdate", true},
      {"branch.autosetupmerge", "simple", true}, {"submodule.recurse", "true", true},
      {"protocol.version", "2", true},       {"protocol.mark.allow", "always", false},
      {"remote.pushdefault", "origin", true},
      {"remote.pushdefault", "https://x/y", false},
      {"lfs.https://x/y.git/info/lfs.access", "basic", true}, {"lfs.pushurl", "https://x", false},
      {"lfs.https://x/y.git/info/lfs.url", "https://x", false},
      {"gui.wmstate", "zoomed", true},       {"gui.recentrepo", "/x", true},
      {"gitflow.branch.master", "main", true}, {"gitflow.path.hooks", "/x", true},
      {"guitool.x.cmd", "m", false},         {"init.templatedir", "/x", false},
      {"trace2.eventtarget", "/x", false},
      // A remote's name as git remote add takes it, slashes included; never a path or address.
      {"branch.main.remote", "team/port", true}, {"branch.main.pushremote", "team/port", true},
      {"branch.main.remote", "team/../port", false}, {"branch.main.remote", "team/.port", false},
      {"branch.main.remote", "/abs", false}, {"branch.main.remote", "a:b", false},
      {"branch.main.remote", "team/", false}, {"branch.main.remote", "x.lock", false},
      // Set on every git's command line, which wins: whatever the repository says.
      {"core.hookspath", "../../hooks", true}, {"core.editor", "m", true},
      {"core.fsmonitor", "/x/daemon", true},   {"core.fsmonitor", "rs-git-fsmonitor", true},
      {"core.sharedrepository", "0777", true}, {"core.sharedrepository", "all", true},
      {"log.showsignature", "true", true},     {"merge.verifysignatures", "true", true},
      {"protocol.allow", "always", true},      {"submodule.recurse", "true", true},
      // No git of the launcher's pages (--no-pager).
      {"core.pager", "m", true},               {"pager.log", "m", true},
      {"pager.status", "true", true},
      // Read by no command the launcher runs.
      {"alias.x", "!m", true},                 {"alias.fetch", "!m", true},
      {"commit.template", "/x", true},         {"tag.gpgsign", "true", true},
      {"user.signingkey", "k", true},          {"gpg.format", "ssh", true},
      {"gpg.program", "m", true},              {"gpg.ssh.allowedsignersfile", "/x", true},
      {"interactive.singlekey", "true", true}, {"interactive.difffilter", "m", true},
      {"blame.ignorerevsfile", ".git-blame-ignore-revs", true},
      {"submodule.x.branch", "main", true},    {"submodule.x.update", "rebase", true},
      {"submodule.x.update", "merge", true},   {"submodule.x.update", "none", true},
      // What a git of the launcher's reads and its command line cannot override.
      {"submodule.x.update", "!m", false},     {"credential.helper", "!m", false},
      {"credential.https://x.helper", "m", false}, {"filter.x.clean", "m", false},
      {"url.https://y/.insteadof", "https://x/", false}, {"http.proxy", "http://x", false},
      {"remote.origin.proxy", "http://x", false}, {"core.gitproxy", "m", false},
      {"http.sslcainfo", "/x", false},         {"http.https://x/.sslcert", "/x", false},
      {"core.sshcommand", "m", false},         {"remote.origin.uploadpack", "m", false},
      {"lfs.url", "https://x", false},         {"lfs.pushurl", "https://x", false},
      {"remote.origin.lfsurl", "https://x", false}, {"remote.origin.lfspushurl", "https://x", false},
      {"lfs.https://x/y.git/info/lfs.url", "https://x", false},
      // A setting git prefers to the launcher's own: an address's own stall limits, a
      // protocol's own permission.
      {"http.lowspeedlimit", "0", true},       {"http.lowspeedtime", "86400", true},
      {"http.https://x/y.lowspeedlimit", "0", false}, {"http.https://x/y.lowspeedtime", "86400", false},
      {"http.http://*.0.0.1/.lowspeedlimit", "0", false}, {"http.https://x/y.postbuffer", "1", true},
      {"protocol.file.allow", "always", false}, {"protocol.ext.allow", "always", false},
  };
  for (const auto& c : cases) EXPECT_EQ(git_key_allowed(c.key, c.value), c.allowed) << c.key << " " << c.value.value_or("");
}

TEST(GitPolicy, ABranchTrackingOneOfItsOwnRepositoryHasNothingToFetch) {
  // `git branch --track work master`: the branch's remote is "." and nothing is fetched;
  // the check says so in its own words where git would say "." is no repository, and the
  // pull joins master as git does.
  Armed a;
  Repos& r = a.r;
  ASSERT_EQ(sh("cd " + q(r.port) + "; git pull -q --ff-only; git checkout -q -b work --track master; git reset -q --hard "
               "HEAD~1"),
            0);
  auto got = update::sources(r.port, true);
  EXPECT_EQ(got.problem, ErrorKind::LocalUpstream);
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_FALSE(got.fetched);
  EXPECT_EQ(got.upstream, "master");
  EXPECT_EQ(got.behind, 1u);
  const Json page = a.page_check()["sources"];
  EXPECT_EQ(page["problem"], "local-upstream");
  EXPECT_EQ(page["error"], nullptr);
  auto [code, err] = run_pull(r.port);
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(update::sources(r.port, false).behind, 0u);
}

TEST(GitPolicy, AnyOtherKeyRefusesTheRepositoryAndNamesIt) {
  struct Case {
    const char* config;  // appended to .git/config
    std::string keys;    // what the refusal names
    const char* worktree = nullptr;  // the worktree's own file, .git/config.worktree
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
      {"[core]\n\tgitProxy = m\n", "core.gitproxy"},
      {"[core]\n\tworktree = ../../elsewhere\n", "core.worktree"},
      {"[remote \"origin\"]\n\tlfsurl = https://x\n\tlfspushurl = https://x\n",
       "remote.origin.lfsurl, remote.origin.lfspushurl"},
      {"[core]\n\tsshCommand = m\n\tgitProxy = m\n", "core.sshcommand, core.gitproxy"},
      {"[core]\n\teditor = m\n\tpager = m\n\texcludesFile = /x\n\tattributesFile = /x\n",
       "core.excludesfile, core.attributesfile"},
      {"[remote \"origin\"]\n\tuploadpack = m\n\treceivepack = m\n\tvcs = m\n\tproxy = m\n",
       "remote.origin.uploadpack, remote.origin.receivepack, remote.origin.vcs, remote.origin.proxy"},
      {"[submodule \"x\"]\n\turl = ../x\n\tupdate = !m\n[pull]\n\trebase = interactive\n",
       "submodule.x.update, pull.rebase"},
      {"[FILTER \"X\"]\n\tCLEAN = m\n[Core]\n\tFsMonitor = m\n[Credential \"\"]\n\tHelper = m\n",
       "filter.X.clean, credential..helper"},
      {"[remote \"\"]\n\turl = m\n[branch \"a b\"]\n\tmerge = m\n[remote \"-o\"]\n\tfetch = m\n[branch \"x\\\"y\"]\n\tremote = m\n",
       "remote..url, branch.a b.merge, remote.-o.fetch, branch.x\"y.remote"},
      {"[remote \"origin\"]\n\tpushurl = m\n[gc]\n\tauto = 0\n[user]\n\tsigningKey = k\n[http \"https://x/\"]\n\t"
       "lowSpeedTime = 86400\n",
       "http.https://x/.lowspeedtime"},
      {"[gc]\n\trecentObjectsHook = m\n[fetch]\n\tbundleUri = https://x\n[lfs]\n\turl = https://x\n[commit]\n\t"
       "template = /x\n[branch \"x\"]\n\tmergeOptions = -s m\n",
       "gc.recentobjectshook, fetch.bundleuri, lfs.url, branch.x.mergeoptions"},
      // A branch following a remote the configuration gives no address: git would take the
      // name for an address ("host:path" over ssh).
      {"[branch \"x\"]\n\tremote = evil:x\n\tpushRemote = nowhere\n", "branch.x.remote, branch.x.pushremote"},
      // A partial clone whose missing objects would come from another remote than origin,
      // which the stand-in's branch pulls.
      {"[extensions]\n\tpartialClone = elsewhere\n[remote \"elsewhere\"]\n\turl = ../x\n\tpromisor = true\n",
       "extensions.partialclone, remote.elsewhere.promisor"},
      // The worktree's own file, read when the repository enables it, by the same rule.
      {"[extensions]\n\tworktreeConfig = true\n", "core.sshcommand, core.gitproxy",
       "[core]\n\tsparseCheckout = true\n\tfsmonitor = m\n\tsshCommand = m\n\tgitProxy = m\n"},
      {"[extensions]\n\tworktreeConfig\n[core]\n\taskPass = m\n", "core.askpass, core.excludesfile",
       "[core]\n\texcludesFile = /x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    testkit::TempDir tmp;
    auto port = testkit::make_standin_port(tmp / "port");
    std::ofstream(port / ".git/config", std::ios::app) << c.config;
    if (c.worktree) testkit::write_file(port / ".git/config.worktree", c.worktree);
    auto policy = git_policy(port);
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error().kind(), ErrorKind::GitRefused);
    EXPECT_EQ(policy.error().subject(), c.keys);
    EXPECT_NE(policy.error().text().find(c.keys), std::string::npos) << policy.error();
    EXPECT_NE(policy.error().text().find(c.worktree ? "config.worktree" : "config"), std::string::npos) << policy.error();
    auto got = update::sources(port, true);
    EXPECT_EQ(got.problem, ErrorKind::GitRefused);
    EXPECT_EQ(got.problemSubject, c.keys);
    EXPECT_FALSE(got.git);
  }
  // The worktree's file of a repository that does not enable it is read by no git.
  testkit::TempDir tmp;
  auto port = testkit::make_standin_port(tmp / "port");
  std::ofstream(port / ".git/config", std::ios::app) << "[extensions]\n\tworktreeConfig = false\n";
  testkit::write_file(port / ".git/config.worktree", "[core]\n\tsshCommand = m\n");
  EXPECT_TRUE(git_policy(port)) << git_policy(port).error();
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
      {"fsmonitor", "git config core.fsmonitor \"$MARK\"", "git status", false},
      {"a hooks folder", "mkdir ../hooks; cp \"$MARK\" ../hooks/reference-transaction; git config core.hooksPath ../hooks",
       "git fetch -q origin", false},
      {"an editor", "git config core.editor \"$MARK\"", "git " + kId + " commit -q --allow-empty", false},
      {"a signing program", "git config gpg.program \"$MARK\"; git config commit.gpgSign true; git config tag.gpgSign true; "
                            "git config log.showSignature true; git config merge.verifySignatures true",
       "git " + kId + " commit -q --allow-empty -m x", false},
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
      {"fsmonitor in the worktree's own file",
       "git config extensions.worktreeConfig true; git config --worktree core.fsmonitor \"$MARK\"", "git status", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool guarded : {false, true}) {
      Armed a;
      Repos& r = a.r;
      testkit::write_script(r.tmp / "bin", "ssh", "#!/bin/sh\nexit 255\n");
      testkit::PathFirst first(r.tmp / "bin");
      ASSERT_EQ(sh("cd " + q(r.port) + "; MARK=" + q(a.mark) + "; " + c.arm), 0);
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
      EXPECT_EQ(a.page_check()["sources"]["problem"], c.refused ? Json("git-refused") : Json(nullptr));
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

namespace {
// A server that asks for a password on every request: what makes git call its askpass.
struct AskingServer {
  SilentServer* listening;
  std::atomic<bool> done{false};
  std::thread thread;
  explicit AskingServer(SilentServer& s) : listening(&s), thread([this] { serve(); }) {}
  ~AskingServer() {
    done = true;
    thread.join();
  }
  void serve() {
    while (!done) {
      pollfd p{listening->fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      UniqueFd c(::accept4(listening->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c) continue;
      char buf[4096];
      (void)::read(c.get(), buf, sizeof buf);
      const std::string_view answer =
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)write_all(c.get(), answer);
    }
  }
};
}  // namespace

TEST(GitPolicy, NothingInTheLaunchersEnvironmentLiftsAGuard) {
  // Each case sets variables git reads in the launcher's environment, some with the port's
  // remote pointed at a transport that would run a program. The check (online), the pull
  // and the page's check at start leave no mark and the check reports the port's own
  // commit; the same variables given to a plain git do leave the mark, which shows that
  // each case arms something.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> vars;  // "$MARK", "$T" and "$OTHER" replaced
    std::string remote;     // the origin's address, when the case changes it
    std::string unguarded;  // the plain git command the variables make run the mark
    const char* mark = "marked";
  };
  SilentServer asking;
  AskingServer answering(asking);
  const std::string asks = "http://127.0.0.1:" + std::to_string(asking.port) + "/x.git";
  const Case cases[] = {
      {"the allowed protocols", {{"GIT_ALLOW_PROTOCOL", "ext:file:https"}}, "ext::$MARK", "git fetch -q origin"},
      {"configuration by count", {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "core.fsmonitor"}, {"GIT_CONFIG_VALUE_0", "$MARK"}},
       "", "git status"},
      {"configuration by parameters", {{"GIT_CONFIG_PARAMETERS", "'core.fsmonitor'='$MARK'"}}, "", "git status"},
      {"a global configuration file", {{"GIT_CONFIG_GLOBAL", "$T/fsmonitor.cfg"}}, "", "git status"},
      {"a system configuration file", {{"GIT_CONFIG_SYSTEM", "$T/fsmonitor.cfg"}, {"GIT_CONFIG_NOSYSTEM", "0"}}, "",
       "git status"},
      {"git's own programs elsewhere", {{"GIT_EXEC_PATH", "$T/exec"}}, "", "git fetch -q origin"},
      {"a proxy command", {{"GIT_PROXY_COMMAND", "$MARK"}}, "git://example.invalid/x", "git fetch -q origin"},
      {"a password program", {{"GIT_ASKPASS", "$MARK"}}, asks, "git fetch -q origin"},
      {"an editor", {{"GIT_EDITOR", "$MARK"}, {"EDITOR", "$MARK"}, {"VISUAL", "$MARK"}}, "",
       "git " + kId + " commit -q --allow-empty"},
      {"a trace file", {{"GIT_TRACE", "$T/trace"}, {"GIT_TRACE2_EVENT", "$T/trace"}}, "", "git status", "trace"},
      {"another repository", {{"GIT_DIR", "$OTHER/.git"}, {"GIT_WORK_TREE", "$OTHER"}, {"GIT_INDEX_FILE", "$OTHER/.git/index"}},
       "", "git rev-parse --short HEAD > $T/other-head", "other-head"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool guarded : {false, true}) {
      Armed a;
      Repos& r = a.r;
      testkit::write_script(r.tmp / "exec", "git-upload-pack", "#!/bin/sh\ntouch " + q(r.tmp / "marked") + "\nexit 1\n");
      testkit::write_file(r.tmp / "fsmonitor.cfg", "[core]\n\tfsmonitor = " + a.mark.string() + "\n");
      auto fill = [&](std::string v) {
        for (auto [from, to] : {std::pair<std::string, fs::path>{"$MARK", a.mark}, {"$T", r.tmp.path}, {"$OTHER", r.other}})
          for (std::size_t at; (at = v.find(from)) != std::string::npos;) v.replace(at, from.size(), to.string());
        return v;
      };
      ASSERT_EQ(sh("cd " + q(r.port) + "; touch -d @1 tools/rebuild.sh" +
                   (c.remote.empty() ? std::string() : "; git remote set-url origin " + q(fill(c.remote)))),
                0);
      auto own = update::sources(r.port, false).commit;
      ASSERT_FALSE(own.empty());
      std::vector<std::unique_ptr<testkit::ScopedEnv>> set;
      for (const auto& [name, value] : c.vars) set.push_back(std::make_unique<testkit::ScopedEnv>(name, fill(value)));
      if (!guarded) {
        (void)sh("cd " + q(r.port) + "; " + fill(c.unguarded) + " >/dev/null 2>&1 </dev/null || true");
        EXPECT_TRUE(fs::exists(r.tmp / c.mark)) << "the case arms nothing";
        continue;
      }
      auto got = update::sources(r.port, true);
      EXPECT_EQ(got.commit, own);
      EXPECT_EQ(got.problem, std::nullopt);
      auto [code, err] = run_pull(r.port);
      if (c.remote.empty()) {
        EXPECT_TRUE(got.fetched) << got.error.value_or("");
        EXPECT_EQ(code, 0) << err;
        EXPECT_TRUE(fs::exists(r.port / "tools/NEWS"));
      }
      EXPECT_EQ(a.page_check()["sources"]["commit"], update::sources(r.port, false).commit);
      EXPECT_FALSE(fs::exists(r.tmp / c.mark));
    }
  }
}

TEST(GitPolicy, TheFoldersAboveNameNoRepository) {
  Repos r;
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

TEST(GitPolicy, ARepositoryThatUsesFilesElsewhereOrCannotBeReadIsRefusedAtOnce) {
  // A FIFO nobody writes would hold a git that opens it for ever: it is never opened so.
  // Every such file is refused with its own words, long before the limit (left at half an
  // hour here) could stop anything.
  testkit::ScopedEnv limit("TOL_GIT_LIMIT_SECONDS", "1800");
  struct Case {
    const char* name;
    std::string arm;  // shell in the port folder
    ErrorKind kind;
    std::string what;  // the file named
    std::string why;   // in the text for the command line
  };
  const std::string elsewhere = "makes git use files from another place";
  const Case cases[] = {
      {".git a link", "mv .git ../real.git; ln -s ../real.git .git", ErrorKind::GitElsewhere, ".git", elsewhere},
      {".git a file naming another repository", "mv .git ../real.git; echo 'gitdir: ../real.git' > .git",
       ErrorKind::GitElsewhere, ".git", elsewhere},
      {"borrowed objects", "echo ../../../other/.git/objects > .git/objects/info/alternates", ErrorKind::GitElsewhere,
       ".git/objects/info/alternates", elsewhere},
      {"a common folder elsewhere", "echo ../../other/.git > .git/commondir", ErrorKind::GitElsewhere, ".git/commondir",
       elsewhere},
      {"its settings a link", "mv .git/config ../config; ln -s ../../config .git/config", ErrorKind::GitElsewhere,
       ".git/config", ".git/config is a link"},
      {"its settings a FIFO", "rm .git/config; mkfifo .git/config", ErrorKind::GitUnreadable, ".git/config",
       ".git/config cannot be read (it is not a plain file)"},
      {"its settings a folder", "rm .git/config; mkdir .git/config", ErrorKind::GitUnreadable, ".git/config",
       ".git/config cannot be read (it is a folder)"},
      {"no settings git can read", "printf '[core\\n\\tbare = \"\\n' > .git/config", ErrorKind::GitUnreadable,
       ".git/config", ".git/config cannot be read (fatal: bad config line 1 in .git/config)"},
      {"the worktree's own file a FIFO", "git config extensions.worktreeConfig true; mkfifo .git/config.worktree",
       ErrorKind::GitUnreadable, ".git/config.worktree", ".git/config.worktree cannot be read (it is not a plain file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repos r;
    ASSERT_EQ(sh("cd " + q(r.port) + "; " + c.arm), 0);
    auto policy = git_policy(r.port);
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error().kind(), c.kind);
    EXPECT_EQ(policy.error().subject(), c.what);
    EXPECT_NE(policy.error().text().find(c.why), std::string::npos) << policy.error();
    auto got = update::sources(r.port, true);
    EXPECT_EQ(got.problem, c.kind);
    EXPECT_EQ(got.problemSubject, c.what);
    auto pull = pull_command(r.port);
    ASSERT_FALSE(pull);
    EXPECT_EQ(pull.error().kind(), c.kind);
  }
}

// A repository another user can change is not looked at further: their key in its
// configuration would run as the player. The check, the pull and git_policy refuse it,
// naming the place; the same checkout made the player's alone again passes.
TEST(GitPolicy, ARepositoryAnotherUserCanChangeIsRefused) {
  struct Case { const char* name; std::string arm; std::string at; };
  const Case cases[] = {
      {".git 0777", "chmod 0777 .git", ".git"},
      {"its settings 0666", "chmod 0666 .git/config", ".git/config"},
      {"its settings another user's", "chown 4242 .git/config", ".git/config"},
      {"the port folder others may write to", "chmod 0777 .", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repos r;
    ASSERT_EQ(sh("cd " + q(r.port) + "; " + c.arm), 0);
    const std::string at = c.at.empty() ? r.port.string() : (r.port / c.at).string();
    auto policy = git_policy(r.port);
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error().kind(), ErrorKind::NotYours) << policy.error();
    EXPECT_EQ(policy.error().subject(), at);
    EXPECT_NE(policy.error().text().find(at + ": "), std::string::npos) << policy.error();
    EXPECT_EQ(update::sources(r.port, true).problem, ErrorKind::NotYours);
    auto pull = pull_command(r.port);
    ASSERT_FALSE(pull);
    EXPECT_EQ(pull.error().kind(), ErrorKind::NotYours);
    ASSERT_EQ(sh("cd " + q(r.port) + "; chmod 0755 . .git; chmod 0644 .git/config; chown -R $(id -u) .git"), 0);
    EXPECT_TRUE(git_policy(r.port)) << git_policy(r.port).error();
  }
}

TEST(GitPolicy, AFailuresWordsAreItsFirstAndLastLinesCut) {
  const std::string url(100 * 1024, 'u');
  struct Case {
    std::string err;
    std::string words;
  };
  const Case cases[] = {
      {"", ""},
      {"\n  \n", ""},
      {"fatal: one\n", "fatal: one"},
      {"ssh: no host\r\nfatal: Could not read from remote repository.\n\nPlease make sure\nand the repository exists.\n",
       "ssh: no host \u2026 and the repository exists."},
      {"fatal: unable to access '" + url + "': no host\n",
       "fatal: unable to access '" + url.substr(0, 173) + " \u2026 " + url.substr(0, 187) + "': no host"},
      // git's progress (--progress) is no part of them: its redraws, each phase's last state,
      // the pack's summary, the server's as the client's.
      {"remote: Enumerating objects: 5, done.        \nremote: Counting objects:  20% (1/5)        \rremote: Counting "
       "objects: 100% (5/5), done.        \nremote: Total 5 (delta 0), reused 0 (delta 0), pack-reused 0        \n"
       "Receiving objects:  40% (2/5), 1.00 KiB | 12.00 KiB/s\rerror: RPC failed; curl 18 transfer closed with "
       "outstanding read data remaining\nReceiving objects:  40% (2/5), 1.00 KiB | 12.00 KiB/s\nfatal: early EOF\n"
       "Resolving deltas: 100% (1/1), done.\nfatal: index-pack failed\n",
       "error: RPC failed; curl 18 transfer closed with outstanding read data remaining \u2026 fatal: index-pack failed"},
      {"Receiving objects: 100% (3/3), done.\nUpdating files:  45% (45/100)\r", ""},
      {"Recebendo objetos: 100% (3/3), concluído.\nfatal: não foi possível ler\n", "fatal: não foi possível ler"},
      // An error that ends in a number stays.
      {"error: RPC failed; HTTP 500 curl 22 The requested URL returned error: 500\nfatal: expected flush after ref "
       "listing\n",
       "error: RPC failed; HTTP 500 curl 22 The requested URL returned error: 500 \u2026 fatal: expected flush after ref "
       "listing"},
  };
  for (const auto& c : cases) EXPECT_EQ(git_failure_words(c.err), c.words) << c.err.substr(0, 80);
  // A line cut in its middle stays whole characters.
  std::string wide;
  for (int i = 0; i < 1000; ++i) wide += "ação";
  std::string cut = git_failure_words(wide);
  EXPECT_LE(cut.size(), 400u);
  EXPECT_TRUE(valid_utf8(cut));
  EXPECT_EQ(cut.find("\uFFFD"), std::string::npos);

  // A fetch that fails on a remote of a 100 KB address tells the start and the end of it.
  Repos r;
  ASSERT_EQ(sh("cd " + q(r.port) + "; git remote set-url origin " + q("http://127.0.0.1:1/" + url)), 0);
  auto got = update::sources(r.port, true);
  ASSERT_TRUE(got.error);
  EXPECT_LE(got.error->size(), 810u);
  EXPECT_TRUE(got.error->starts_with("fatal: unable to access 'http://127.0.0.1:1/uuu")) << *got.error;
}

TEST(GitPolicy, ASilentRemoteEndsTheFetchAndThePull) {
  Repos r;
  SilentServer server;
  // Over HTTP as over any transport, a remote that sends nothing ends the check's fetch
  // when the silence has lasted its time (short here), long before its limit, whatever
  // limits the repository sets for every address.
  testkit::ScopedEnv stall("TOL_GIT_STALL_SECONDS", "2");
  const std::string address = "http://127.0.0.1:" + std::to_string(server.port) + "/x.git";
  ASSERT_EQ(sh("cd " + q(r.port) + "; git remote set-url origin " + address +
               "; git config http.lowSpeedLimit 0; git config http.lowSpeedTime 86400"),
            0);
  auto got = update::sources(r.port, true);
  EXPECT_EQ(got.problem, ErrorKind::GitStalled);
  EXPECT_FALSE(got.fetched);
  EXPECT_FALSE(got.commit.empty());
  // git:// has no stall limit of git's: the transport is not allowed, so the same silent
  // server over git:// ends the check and the pull at once, saying so, not at their limits
  // (left long here; the bound below only catches a hang).
  ASSERT_EQ(sh("cd " + q(r.port) + "; git remote set-url origin git://127.0.0.1:" + std::to_string(server.port) + "/x"), 0);
  testkit::ScopedEnv limit("TOL_GIT_LIMIT_SECONDS", "600");
  const auto began = std::chrono::steady_clock::now();
  auto plain = update::sources(r.port, true);
  EXPECT_FALSE(plain.fetched);
  ASSERT_TRUE(plain.error);
  EXPECT_NE(plain.error->find("transport 'git' not allowed"), std::string::npos) << *plain.error;
  auto pull = pull_command(r.port);
  ASSERT_TRUE(pull) << pull.error();
  pull->err = Stream::Pipe;
  auto child = spawn(*pull);
  ASSERT_TRUE(child);
  std::string said;
  const int code = pump_child(std::move(*child), [&](std::string_view line) { said += line; }, std::nullopt, pull_bounds()).join();
  EXPECT_NE(code, kJobTimedOut);
  EXPECT_NE(code, kJobStalled);
  EXPECT_NE(code, 0);
  EXPECT_NE(said.find("transport 'git' not allowed"), std::string::npos) << said;
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(300)) << "the check or the pull waited for the silent remote";
}

TEST(GitPolicy, AnSshRemoteThatNeverAnswersEndsTheCheckAndThePullAtTheSilence) {
  // The player's ssh reaches a live server whose git never answers (an ssh that reads what
  // git sends and says nothing): ssh's own keep-alive sees a live host. The check and the
  // pull end when nothing has come for the silence's time (2 s here), with the stall's
  // kind, long before their limit (a minute here), and the ssh goes with their git.
  Armed a;
  Repos& r = a.r;
  const fs::path runs = r.tmp / "ssh-runs";
  testkit::write_script(r.tmp / "bin", "mute-ssh", "#!/bin/sh\necho $$ >> " + q(runs) + "\nexec cat >/dev/null\n");
  testkit::ScopedEnv ssh("GIT_SSH_COMMAND", (r.tmp / "bin/mute-ssh").string());
  testkit::ScopedEnv limit("TOL_GIT_LIMIT_SECONDS", "60");
  testkit::ScopedEnv stall("TOL_GIT_STALL_SECONDS", "2");
  ASSERT_EQ(sh("git -C " + q(r.port) + " remote set-url origin ssh://example.invalid" + r.bare.string()), 0);
  auto ssh_ended = [&] {
    std::istringstream ids(testkit::read_file(runs));
    for (int id; ids >> id;)
      if (::kill(id, 0) == 0) return false;
    return true;
  };

  auto got = update::sources(r.port, true);
  ASSERT_TRUE(fs::exists(runs)) << "the mute ssh did not run";
  EXPECT_EQ(got.problem, ErrorKind::GitStalled);
  EXPECT_FALSE(got.fetched);
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_FALSE(got.commit.empty());
  EXPECT_EQ(a.page_check()["sources"]["problem"], "git-stalled");
  EXPECT_TRUE(testkit::eventually(ssh_ended)) << "the check's ssh outlived its git";

  // The page's pull, through the job pump: its exit says the stall.
  fs::remove(runs);
  auto pull = testkit::send(a.d.fake, "pull_sources");
  auto started = pull.wait(a.d.fake);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(a.d.fake.wait_event("rebuild-exit", std::chrono::seconds(50))) << "the pull waited for its limit";
  EXPECT_EQ(a.d.fake.events_named("rebuild-exit").at(0).payload, kJobStalled);
  EXPECT_TRUE(fs::exists(runs)) << "the pull's ssh did not run";
  EXPECT_TRUE(testkit::eventually(ssh_ended)) << "the pull's ssh outlived its git";
  EXPECT_FALSE(fs::exists(r.port / "tools/NEWS"));
}

TEST(GitPolicy, ATransferThatKeepsComingIsNoStallHoweverLongItTakes) {
  // The remote serves over an ssh that passes on its answer slowly (80 KB a second): the
  // check's fetch and then the pull each receive a commit of a few incompressible objects
  // that take some 6 s to come, twice the silence (3 s here). git tells the objects
  // received as they come, so neither counts as stalled: the check fetches, the pull
  // fast-forwards.
  Armed a;
  Repos& r = a.r;
  testkit::write_script(r.tmp / "bin", "slow-ssh",
                        "#!/bin/sh\nfor last; do :; done\nsh -c \"$last\" | perl -e '$|=1; while (sysread(STDIN, $b, "
                        "4096)) { syswrite(STDOUT, $b); select(undef, undef, undef, 0.05) }'\n");
  testkit::ScopedEnv ssh("GIT_SSH_COMMAND", (r.tmp / "bin/slow-ssh").string());
  testkit::ScopedEnv limit("TOL_GIT_LIMIT_SECONDS", "120");
  testkit::ScopedEnv stall("TOL_GIT_STALL_SECONDS", "3");
  ASSERT_EQ(sh("git -C " + q(r.port) + " remote set-url origin ssh://example.invalid" + r.bare.string()), 0);
  auto push_large = [&](const std::string& name) {
    ASSERT_EQ(sh("cd " + q(r.other) + "; for i in 1 2 3; do head -c 160000 /dev/urandom > " + name +
                 "$i; done; git add .; git " + kId + " commit -qm " + name + "; git push -q origin HEAD"),
              0);
  };
  push_large("first");
  auto got = update::sources(r.port, true);
  EXPECT_EQ(got.problem, std::nullopt);
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_TRUE(got.fetched);
  EXPECT_EQ(got.behind, 2u);

  push_large("second");
  auto pull = pull_command(r.port);
  ASSERT_TRUE(pull) << pull.error();
  auto child = spawn(*pull);
  ASSERT_TRUE(child) << child.error();
  std::string said;
  EXPECT_EQ(pump_child(std::move(*child), [&](std::string_view line) { said += std::string(line) + "\n"; }, std::nullopt,
                       pull_bounds())
                .join(),
            0)
      << said;
  EXPECT_TRUE(fs::exists(r.port / "second3")) << said;
}

TEST(GitPolicy, NoLimitOfTheRepositorysOwnOutranksTheLaunchers) {
  // git prefers a key for one address to the same key for all, wherever each is set: each
  // of these would have the check's fetch from a remote that never answers wait for the
  // whole of its limit (left at a minute here) where the launcher's own limit ends it in
  // half of that. Each is refused, naming it, before any git runs; the pull too.
  SilentServer server;
  const std::string at = "http://127.0.0.1:" + std::to_string(server.port);
  struct Case {
    std::string address, name, value;
  };
  const Case cases[] = {
      {at + "/x.git", "lowSpeedLimit", "0"},
      {at + "/", "lowSpeedTime", "86400"},
      {"http://*.0.0.1:" + std::to_string(server.port), "lowSpeedLimit", "0"},
  };
  testkit::ScopedEnv limit("TOL_GIT_LIMIT_SECONDS", "60");
  for (const auto& c : cases) {
    const std::string key = "http." + c.address + "." + c.name, shown = "http." + c.address + "." + lower(c.name);
    SCOPED_TRACE(key);
    Armed a;
    Repos& r = a.r;
    ASSERT_EQ(sh("cd " + q(r.port) + "; git remote set-url origin " + at + "/x.git; git config " + q(key) + " " + c.value), 0);
    auto got = update::sources(r.port, true);
    EXPECT_EQ(got.problem, ErrorKind::GitRefused);
    EXPECT_EQ(got.problemSubject, shown);
    EXPECT_EQ(a.page_check()["sources"]["problemSubject"], shown);
    auto pull = pull_command(r.port);
    ASSERT_FALSE(pull);
    EXPECT_EQ(pull.error().kind(), ErrorKind::GitRefused);
  }
}


namespace {
// git first on PATH, noting each run's arguments (a line each) before it runs the real
// one: every git the launcher starts.
struct GitRecorder {
  fs::path log;
  std::unique_ptr<testkit::PathFirst> first;
  explicit GitRecorder(const fs::path& tmp) : log(tmp / "git-runs") {
    auto real = find_in_path("git");
    EXPECT_TRUE(real) << "no git on PATH";
    testkit::write_script(tmp / "recorder", "git",
                          "#!/bin/sh\necho \"$*\" >> " + q(log) + "\nexec " + q(real.value_or("git")) + " \"$@\"\n");
    first = std::make_unique<testkit::PathFirst>(tmp / "recorder");
  }
  std::string runs() const { return fs::exists(log) ? testkit::read_file(log) : ""; }
};

// git as the player runs it in `dir`: its output, trimmed.
std::string plain_git(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", dir.string()});
  auto run = capture(SpawnOptions{.program = "git", .args = std::move(args), .out = Stream::Pipe});
  return run ? trim(run->out) : "";
}
}  // namespace

TEST(GitPolicy, ALinkAnywhereInTheRepositoryIsRefusedBeforeAnyGitRuns) {
  // Each entry git reads or writes, made a link to a file (or folder) outside the port: the
  // check (online), the pull and the page's check at start refuse the repository naming
  // that entry, no git runs at all, and what lies outside is as it was. $B is the branch.
  struct Case {
    std::string entry;      // below .git
    const char* make;       // "symlink", "hard link" (a file) or "fifo"
    ErrorKind kind = ErrorKind::GitElsewhere;
  };
  const Case cases[] = {
      {"FETCH_HEAD", "symlink"},
      {"ORIG_HEAD", "symlink"},
      {"logs/HEAD", "symlink"},
      {"logs/refs/remotes/origin/$B", "symlink"},
      {"refs/heads/$B", "symlink"},
      {"packed-refs", "symlink"},
      {"index", "symlink"},
      {"config", "symlink"},
      {"objects/pack", "symlink"},
      {"objects/info", "symlink"},
      {"FETCH_HEAD", "hard link"},
      {"logs/HEAD", "hard link"},
      {"refs/heads/$B", "hard link"},
      {"ORIG_HEAD", "fifo", ErrorKind::GitUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry + " " + c.make);
    Armed a;
    Repos& r = a.r;
    // FETCH_HEAD, ORIG_HEAD and the remote branch's log, as a fetch and a reset leave them.
    ASSERT_EQ(sh("cd " + q(r.port) + "; git fetch -q; git update-ref ORIG_HEAD HEAD"), 0);
    std::string entry = c.entry;
    if (auto at = entry.find("$B"); at != std::string::npos) entry.replace(at, 2, plain_git(r.port, {"branch", "--show-current"}));
    const fs::path inside = r.port / ".git" / entry, outside = r.tmp / "outside";
    ASSERT_TRUE(fs::exists(inside)) << inside;
    const bool folder = fs::is_directory(inside);
    if (folder) fs::rename(inside, outside);
    else testkit::write_file(outside, "the player's own file\n");
    if (!folder) fs::remove(inside);
    if (c.make == std::string("symlink")) fs::create_symlink(outside, inside);
    else if (c.make == std::string("hard link")) fs::create_hard_link(outside, inside);
    else ASSERT_EQ(::mkfifo(inside.c_str(), 0600), 0);
    const auto was = folder ? testkit::names_in(outside) : std::vector<std::string>{testkit::read_file(outside)};

    const std::string subject = ".git/" + entry;
    GitRecorder recorder(r.tmp.path);
    auto policy = git_policy(r.port);
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error().kind(), c.kind);
    EXPECT_EQ(policy.error().subject(), subject);
    EXPECT_NE(policy.error().text().find(r.port.string() + ": git is not run there: its " + subject), std::string::npos)
        << policy.error();
    auto got = update::sources(r.port, true);
    EXPECT_EQ(got.problem, c.kind);
    EXPECT_EQ(got.problemSubject, subject);
    auto pull = pull_command(r.port);
    ASSERT_FALSE(pull);
    EXPECT_EQ(pull.error().kind(), c.kind);
    EXPECT_EQ(a.page_check()["sources"]["problemSubject"], subject);
    EXPECT_EQ(recorder.runs(), "");
    EXPECT_EQ(folder ? testkit::names_in(outside) : std::vector<std::string>{testkit::read_file(outside)}, was);
  }
}

TEST(GitPolicy, AnObjectStoreIsKnownByItsPlaceAlone) {
  // A branch "objects/p" upstream gives the remote branch's log a folder "objects" with the
  // log of origin's HEAD beside it. That log hard-linked to a file of the player's is
  // refused like any other (the control, "zz"): the check (online), the page's check at
  // start and the pull refuse the repository naming it, and the file is as it was, where a
  // fetch would have added a line with the repository's own user.name to it. So is the
  // same inside a submodule's repository.
  struct Case {
    const char* name;
    std::string log;  // below .git, hard-linked to the player's file
  };
  const Case cases[] = {
      {"a branch objects/p", "logs/refs/remotes/origin/objects/p"},
      {"the control, a branch zz", "logs/refs/remotes/origin/zz"},
      {"in a submodule's repository", "modules/sub/logs/refs/remotes/origin/objects/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Armed a;
    Repos& r = a.r;
    const fs::path outside = a.d.tmp / "home/.bashrc", inside = r.port / ".git" / c.log;
    testkit::write_file(outside, "# the player's own\n");
    ASSERT_EQ(sh("cd " + q(r.other) + "; git push -q origin HEAD:refs/heads/objects/p HEAD:refs/heads/zz; cd " + q(r.port) +
                 "; git fetch -q; git config user.name 'x;touch PWNED;#'; mkdir -p .git/modules/sub; cp -R .git/HEAD "
                 ".git/objects .git/logs .git/modules/sub/"),
              0);
    ASSERT_TRUE(fs::exists(r.port / ".git/logs/refs/remotes/origin/HEAD"));
    ASSERT_TRUE(fs::exists(inside)) << inside;
    fs::remove(inside);
    fs::create_hard_link(outside, inside);
    // Upstream moves both branches, so a fetch would write both logs.
    ASSERT_EQ(sh("cd " + q(r.other) + "; git " + kId + " commit -q --allow-empty -m again; git push -q origin "
                 "HEAD:refs/heads/objects/p HEAD:refs/heads/zz"),
              0);

    expect_linked_refused(a, ".git/" + c.log, outside, "# the player's own\n");
  }
}

TEST(GitPolicy, TheHooksFolderIsNoRefusalWhileNoGitRunsAHook) {
  // A developer's hooks: a link at pre-commit, the samples made hard links of one another,
  // and hooks that would mark, one a link to the marking program and one a hard link to it;
  // and a hooks folder that is itself a link. The check (online), the pull and the page's
  // check at start go on as in any clone, and no hook runs: the look at .git passes over
  // the hooks folder only because every git runs with hooks off, so turning either off
  // without the other fails here. A plain git does run the hooks, which shows they are armed.
  for (const bool folder_link : {false, true}) {
    for (const bool guarded : {false, true}) {
      SCOPED_TRACE(folder_link ? "the hooks folder a link" : "links in the hooks folder");
      Armed a;
      Repos& r = a.r;
      const std::string hooks = folder_link ? q(r.tmp / "my-hooks") : std::string(".git/hooks");
      ASSERT_EQ(sh("cd " + q(r.port) + "; " +
                   (folder_link ? "mv .git/hooks " + hooks + "; ln -s " + hooks + " .git/hooks; " : std::string()) +
                   "cd " + hooks + "; ln -s ../../tools/rebuild.sh pre-commit; ln -f pre-push.sample pre-rebase.sample; "
                   "ln -s " + q(a.mark) + " reference-transaction; ln " + q(a.mark) + " post-merge"),
                0);
      ASSERT_GT(fs::hard_link_count(r.tmp / "bin/mark"), 1u);
      if (!guarded) {
        (void)sh("cd " + q(r.port) + "; git pull -q --ff-only >/dev/null 2>&1 </dev/null || true");
        EXPECT_TRUE(fs::exists(r.tmp / "marked")) << "the case arms nothing";
        continue;
      }
      const std::string own = update::sources(r.port, false).commit;
      auto got = update::sources(r.port, true);
      EXPECT_EQ(got.problem, std::nullopt) << got.problemSubject.value_or("");
      EXPECT_EQ(got.commit, own);
      EXPECT_TRUE(got.fetched) << got.error.value_or("");
      EXPECT_EQ(got.behind, 1u);
      EXPECT_EQ(a.page_check()["sources"]["problem"], nullptr);
      auto [code, err] = run_pull(r.port);
      EXPECT_EQ(code, 0) << err;
      EXPECT_TRUE(fs::exists(r.port / "tools/NEWS"));
      EXPECT_FALSE(fs::exists(r.tmp / "marked"));
    }
  }
}

TEST(GitPolicy, WhatGitItselfMakesInTheRepositoryIsNoRefusal) {
  // A local clone hard-links its objects, and a submodule's clone its own: the object
  // stores may hold files of two names, which git never writes in place. So does a local
  // clone of a repository git's upkeep has packed, with its indexes, commit graph and list
  // of packs.
  Repos r;
  ASSERT_EQ(sh("cd " + q(r.tmp.path) + "; git init -q sub; git -C sub " + kId + " commit -q --allow-empty -m s; cd " +
               q(r.other) + "; git -c protocol.file.allow=always submodule add -q " + q(r.tmp / "sub") + " sub; git " +
               kId + " commit -qm sub; git push -q origin HEAD; cd ..; git -c protocol.file.allow=always clone -q "
               "--recurse-submodules " + q(r.bare) + " linked; cd " + q(r.bare) + "; git gc -q; git repack -q -a -d -b "
               "--write-midx; git commit-graph write --reachable; git update-server-info; cd ..; git clone -q " +
               q(r.bare) + " packed"),
            0);
  for (const fs::path& store : {r.port / ".git/objects", r.tmp / "linked/.git/modules/sub/objects"}) {
    bool two_names = false;
    for (const auto& e : fs::recursive_directory_iterator(store))
      two_names = two_names || (e.is_regular_file() && fs::hard_link_count(e.path()) > 1);
    EXPECT_TRUE(two_names) << store << ": the fixture shows nothing";
  }
  std::set<std::string> linked;
  for (const auto& e : fs::recursive_directory_iterator(r.tmp / "packed/.git/objects"))
    if (e.is_regular_file() && fs::hard_link_count(e.path()) > 1)
      linked.insert(std::regex_replace(fs::relative(e.path(), r.tmp / "packed/.git/objects").string(),
                                       std::regex("[0-9a-f]{40}"), "<object>"));
  for (const char* made : {"pack/pack-<object>.pack", "pack/pack-<object>.idx", "pack/multi-pack-index",
                           "pack/multi-pack-index-<object>.bitmap", "info/packs", "info/commit-graph"})
    EXPECT_TRUE(linked.contains(made)) << made << ": the fixture shows nothing";
  for (const fs::path& repo : {r.port, r.tmp / "linked", r.tmp / "packed"})
    EXPECT_TRUE(git_policy(repo)) << git_policy(repo).error();
}

TEST(GitPolicy, TheLookAtTheRepositoryHasABound) {
  // More entries, or folders nested deeper, than any checkout has: refused, named, without
  // going on to the end.
  struct Case {
    const char* name;
    std::function<void(const fs::path& git)> make;
    std::string subject, why;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"many entries",
       [](const fs::path& git) {
         fs::create_directories(git / "many");
         for (int i = 0; i <= 200'000; ++i) UniqueFd(::open((git / "many" / std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
       },
       ".git", "its .git holds more than 200,000 entries: `git gc` in that folder packs it", ErrorKind::GitTooLarge},
      {"deep folders",
       [](const fs::path& git) {
         fs::path deep = git / "refs/heads";
         for (int i = 0; i < 70; ++i) deep /= "d";
         fs::create_directories(deep);
       },
       "", "folders deep", ErrorKind::GitUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir tmp;
    auto port = testkit::make_standin_port(tmp / "port");
    c.make(port / ".git");
    auto policy = git_policy(port);
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error().kind(), c.kind);
    if (!c.subject.empty()) {
      EXPECT_EQ(policy.error().subject(), c.subject);
    }
    EXPECT_NE(policy.error().text().find(c.why), std::string::npos) << policy.error();
  }
}

TEST(GitPolicy, AFolderWithoutItsOwnRepositoryGetsNoGitWhateverIsAbove) {
  // A port folder without a .git of its own inside a repository whose path holds a colon
  // and whose settings run a filter on its files: the check, the pull and the page's check
  // run no git at all, the filter never runs, and the repository above is not pulled.
  Armed a;
  Repos& r = a.r;
  const fs::path above = r.tmp / "x/a:b", port = above / "port";
  ASSERT_EQ(sh("git clone -q " + q(r.bare) + " " + q(above) + "; cd " + q(above) + "; echo '* filter=m' > "
               ".git/info/attributes; git config filter.m.clean " + q(a.mark) + "; touch -d @1 tools/rebuild.sh; "
               "mkdir -p port/tools; echo 'echo' > port/tools/rebuild.sh"),
            0);
  const std::string head = plain_git(above, {"rev-parse", "HEAD"});
  ASSERT_FALSE(head.empty());
  // git left to find its repository runs the filter there.
  (void)sh("cd " + q(port) + "; git status >/dev/null 2>&1 || true");
  ASSERT_TRUE(fs::exists(r.tmp / "marked")) << "the case arms nothing";
  fs::remove(r.tmp / "marked");

  GitRecorder recorder(r.tmp.path);
  EXPECT_EQ(git_policy(port).error().kind(), ErrorKind::NotACheckout);
  EXPECT_EQ(update::sources(port, true), update::Sources{});
  auto pull = pull_command(port);
  ASSERT_FALSE(pull);
  EXPECT_EQ(pull.error().kind(), ErrorKind::NotACheckout);
  auto page = a.page_check(port)["sources"];
  EXPECT_EQ(page["git"], false);
  EXPECT_EQ(page["problem"], nullptr);
  EXPECT_EQ(recorder.runs(), "");
  EXPECT_FALSE(fs::exists(r.tmp / "marked"));
  EXPECT_EQ(plain_git(above, {"rev-parse", "HEAD"}), head);
}

TEST(GitPolicy, ThePlayersOwnSshRunsWithTheLaunchersOptions) {
  // The port's remote over ssh. Each case names the player's ssh their own way (a program
  // that notes its arguments and fails): it is the one the check's fetch and the pull run,
  // with the launcher's batch mode added. $SSH is that program, $T the test's folder.
  struct Case {
    const char* name;
    std::string gitconfig;                                   // the player's ~/.gitconfig
    std::vector<std::pair<std::string, std::string>> vars;  // the player's environment
  };
  const Case cases[] = {
      {"their settings", "[core]\n\tsshCommand = $SSH -i deploy-key\n", {}},
      {"their settings for the folders the port is in",
       "[includeIf \"gitdir:$T/\"]\n\tpath = $T/deploy.cfg\n", {}},
      {"their environment", "[core]\n\tsshCommand = ssh\n", {{"GIT_SSH_COMMAND", "$SSH -i deploy-key"}}},
      {"their ssh program", "", {{"GIT_SSH", "$SSH"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Armed a;
    Repos& r = a.r;
    const fs::path ssh = r.tmp / "bin/player-ssh", note = r.tmp / "ssh-runs";
    testkit::write_script(r.tmp / "bin", "player-ssh", "#!/bin/sh\necho \"$*\" >> " + q(note) + "\nexit 255\n");
    auto fill = [&](std::string v) {
      for (auto [from, to] : {std::pair<std::string, fs::path>{"$SSH", ssh}, {"$T", r.tmp.path}})
        for (std::size_t at; (at = v.find(from)) != std::string::npos;) v.replace(at, from.size(), to.string());
      return v;
    };
    testkit::write_file(a.d.tmp / "home/.gitconfig", fill(c.gitconfig));
    testkit::write_file(r.tmp / "deploy.cfg", fill("[core]\n\tsshCommand = $SSH -i deploy-key\n"));
    std::vector<std::unique_ptr<testkit::ScopedEnv>> set;
    for (const auto& [name, value] : c.vars) set.push_back(std::make_unique<testkit::ScopedEnv>(name, fill(value)));
    ASSERT_EQ(sh("git -C " + q(r.port) + " remote set-url origin ssh://example.invalid/x.git"), 0);

    // The fetch's and then the pull's, each with the launcher's options and the player's own.
    for (const char* work : {"fetch", "pull"}) {
      SCOPED_TRACE(work);
      if (work == std::string("fetch")) {
        auto got = update::sources(r.port, true);
        EXPECT_EQ(got.problem, std::nullopt);
        EXPECT_FALSE(got.fetched);
      } else {
        EXPECT_NE(run_pull(r.port).first, 0);
      }
      ASSERT_TRUE(fs::exists(note)) << "the player's ssh did not run";
      const std::string runs = testkit::read_file(note);
      fs::remove(note);
      EXPECT_NE(runs.find("example.invalid"), std::string::npos) << runs;
      EXPECT_NE(runs.find("-o BatchMode=yes -o ConnectTimeout=10"), std::string::npos) << runs;
      if (c.name != std::string("their ssh program")) {
        EXPECT_NE(runs.find("-i deploy-key"), std::string::npos) << runs;
      }
    }
  }
  // The port's own ssh command is refused: nothing of it runs.
  Armed a;
  Repos& r = a.r;
  ASSERT_EQ(sh("cd " + q(r.port) + "; git remote set-url origin ssh://example.invalid/x.git; git config core.sshCommand " +
               q(a.mark)),
            0);
  auto policy = git_policy(r.port);
  ASSERT_FALSE(policy);
  EXPECT_EQ(policy.error().subject(), "core.sshcommand");
  EXPECT_EQ(update::sources(r.port, true).problem, ErrorKind::GitRefused);
  EXPECT_FALSE(pull_command(r.port));
  EXPECT_FALSE(fs::exists(r.tmp / "marked"));
}

TEST(UpdateSources, APullThatMovesASubmoduleLeavesNoLocalChange) {
  // The pull leaves a submodule where it was (no git of the launcher's goes into one): the
  // check does not count its moved commit as a local change, and the pull stays offered.
  Repos r;
  const std::string file = "git -c protocol.file.allow=always ";
  ASSERT_EQ(sh("cd " + q(r.tmp.path) + "; git init -q sub; git -C sub " + kId + " commit -q --allow-empty -m one; cd " +
               q(r.other) + "; " + file + "submodule add -q " + q(r.tmp / "sub") + " sub; git " + kId +
               " commit -qm sub; git push -q origin HEAD; cd " + q(r.port) + "; git pull -q --ff-only; " + file +
               "submodule update -q --init"),
            0);
  const std::string was = plain_git(r.port / "sub", {"rev-parse", "HEAD"});
  ASSERT_EQ(sh("git -C " + q(r.tmp / "sub") + " " + kId + " commit -q --allow-empty -m two; cd " + q(r.other) + "/sub; " +
               file + "pull -q origin HEAD; cd ..; git " + kId + " commit -qam 'sub two'; git push -q origin HEAD"),
            0);
  EXPECT_EQ(update::sources(r.port, true).behind, 1u);
  auto [code, err] = run_pull(r.port);
  ASSERT_EQ(code, 0) << err;
  auto after = update::sources(r.port, false);
  EXPECT_EQ(after.behind, 0u);
  EXPECT_EQ(after.dirty, 0u);
  EXPECT_EQ(plain_git(r.port / "sub", {"rev-parse", "HEAD"}), was);
}

TEST(GitPolicy, NoGitOfTheLaunchersWidensAFilesPermissions) {
  // A shared repository's setting would have the check's fetch and the pull leave refs,
  // logs and the index writable by every user of the machine (git does, run as anyone
  // would: the control in the second clone): the launcher's gits write them with the
  // player's own permissions.
  Repos r;
  r.push_newer();
  struct Umask {
    mode_t was = ::umask(022);
    ~Umask() { ::umask(was); }
  } umask;
  const std::string branch = plain_git(r.port, {"branch", "--show-current"});
  const std::vector<std::string> written = {"refs/heads/" + branch, "refs/remotes/origin/" + branch, "logs/HEAD",
                                            "index", "ORIG_HEAD", "FETCH_HEAD"};
  auto widened = [&](const fs::path& repo) {
    std::vector<std::string> out;
    for (const auto& name : written) {
      struct stat st {};
      if (::stat((repo / ".git" / name).c_str(), &st) == 0 && (st.st_mode & 022) != 0) out.push_back(name);
    }
    return out;
  };
  ASSERT_EQ(sh("cd " + q(r.other) + "; git config core.sharedRepository 0777; git reset -q --hard HEAD~1; git pull -q "
               "--ff-only; git fetch -q"),
            0);
  ASSERT_FALSE(widened(r.other).empty()) << "the case arms nothing";

  ASSERT_EQ(sh("git -C " + q(r.port) + " config core.sharedRepository 0777"), 0);
  auto got = update::sources(r.port, true);
  EXPECT_EQ(got.problem, std::nullopt);
  EXPECT_TRUE(got.fetched) << got.error.value_or("");
  auto [code, err] = run_pull(r.port);
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(update::sources(r.port, false).behind, 0u);
  EXPECT_EQ(widened(r.port), std::vector<std::string>{});
  for (const auto& name : {"ORIG_HEAD", "FETCH_HEAD"}) EXPECT_TRUE(fs::exists(r.port / ".git" / name)) << name;
}

namespace {
// The port folder made a partial clone of the origin (blobs fetched when needed), whose
// fetches keep each pack they receive with its .promisor; the origin packs alike each time.
void make_partial(Repos& r) {
  fs::remove_all(r.port);
  ASSERT_EQ(sh("git -C " + q(r.bare) + " config uploadpack.allowFilter true; git -C " + q(r.bare) +
               " config pack.threads 1; git clone -q --filter=blob:none " + q("file://" + r.bare.string()) + " " +
               q(r.port) + "; git -C " + q(r.port) + " config fetch.unpackLimit 1"),
            0);
}
// The packs of `repo` with a .promisor.
std::set<std::string> promisors(const fs::path& repo) {
  std::set<std::string> out;
  for (const auto& name : testkit::names_in(repo / ".git/objects/pack"))
    if (name.ends_with(".promisor")) out.insert(name);
  return out;
}
}  // namespace

TEST(GitPolicy, APromisorOfAPartialCloneIsWrittenThroughNoLink) {
  // The next fetch of a partial clone writes the new pack's .promisor in place, the refs it
  // fetched line by line; the pack's name is foreseen by the same fetch from a copy of the
  // checkout. That name hard-linked to the player's .bashrc: the check (online), the page's
  // check at start and the pull refuse the repository naming it, and .bashrc is as it was,
  // where git run as anyone would run it fills it with a branch that runs a command (the
  // control).
  for (const bool guarded : {false, true}) {
    SCOPED_TRACE(guarded ? "the launcher's" : "plain git");
    Armed a;
    Repos& r = a.r;
    make_partial(r);
    ASSERT_EQ(sh("cd " + q(r.other) + "; git pull -q --ff-only; git push -q origin 'HEAD:refs/heads/x$(touch${IFS}PWNED)'; "
                 "echo y >> tools/NEWS; git add tools/NEWS; git " + kId + " commit -qm later; git push -q origin HEAD"),
              0);
    const auto before = promisors(r.port);
    ASSERT_EQ(sh("cp -a " + q(r.port) + " " + q(r.tmp / "copy") + "; git -C " + q(r.tmp / "copy") + " fetch -q"), 0);
    std::vector<std::string> next;
    std::ranges::set_difference(promisors(r.tmp / "copy"), before, std::back_inserter(next));
    ASSERT_EQ(next.size(), 1u) << "the copy's fetch kept no new pack";
    const fs::path bashrc = a.d.tmp / "home/.bashrc", inside = r.port / ".git/objects/pack" / next[0];
    testkit::write_file(bashrc, "# the player's own\n");
    fs::create_hard_link(bashrc, inside);
    if (!guarded) {
      (void)sh("git -C " + q(r.port) + " fetch -q >/dev/null 2>&1 </dev/null || true");
      EXPECT_NE(testkit::read_file(bashrc).find("touch${IFS}PWNED"), std::string::npos) << "the case arms nothing";
      continue;
    }
    expect_linked_refused(a, ".git/objects/pack/" + next[0], bashrc, "# the player's own\n");
  }
}

TEST(GitPolicy, InAnObjectStoreOnlyWhatGitMakesAnewMayHaveTwoNames) {
  // A file of .git given a second name outside it. In an object store, what git only ever
  // makes anew (an object, a pack and its indexes, the multi-pack index, the commit graphs,
  // the list of packs) may have two names: a local clone links them. Anything else there
  // is refused as anywhere in .git, naming it.
  const std::string h(40, 'a'), h256(64, 'b');
  struct Case {
    std::string entry;  // below .git
    bool allowed;
  };
  const Case cases[] = {
      {"objects/ab/" + h.substr(2), true},
      {"objects/ab/" + h256.substr(2), true},
      {"objects/pack/pack-" + h + ".pack", true},
      {"objects/pack/pack-" + h + ".idx", true},
      {"objects/pack/pack-" + h + ".rev", true},
      {"objects/pack/pack-" + h + ".bitmap", true},
      {"objects/pack/pack-" + h256 + ".mtimes", true},
      {"objects/pack/multi-pack-index", true},
      {"objects/pack/multi-pack-index-" + h + ".bitmap", true},
      {"objects/info/commit-graph", true},
      {"objects/info/commit-graphs/commit-graph-chain", true},
      {"objects/info/commit-graphs/graph-" + h + ".graph", true},
      {"objects/info/packs", true},
      {"modules/sub/objects/pack/pack-" + h + ".idx", true},
      {"objects/pack/pack-" + h + ".promisor", false},
      {"objects/pack/pack-" + h + ".keep", false},
      {"modules/sub/objects/pack/pack-" + h + ".promisor", false},
      {"objects/pack/pack-" + h.substr(1) + ".idx", false},
      {"objects/pack/pack-" + h + ".idx.tmp", false},
      {"objects/pack/tmp_pack_x", false},
      {"objects/ab/" + h.substr(3), false},
      {"objects/ab/x", false},
      {"objects/abc/" + h.substr(2), false},
      {"objects/info/stray", false},
      {"objects/stray", false},
      {"objects/info/commit-graphs/graph-x.graph", false},
      {"logs/objects/pack/pack-" + h + ".idx", false},
  };
  testkit::TempDir tmp;
  auto port = testkit::make_standin_port(tmp / "port");
  ASSERT_EQ(sh("cd " + q(port) + "; mkdir -p .git/modules/sub; cp -R .git/HEAD .git/objects .git/modules/sub/"), 0);
  ASSERT_TRUE(git_policy(port)) << git_policy(port).error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const fs::path inside = port / ".git" / c.entry, second = tmp / "second-name";
    const bool made = !fs::exists(inside);
    if (made) testkit::write_file(inside, "x");
    fs::create_hard_link(inside, second);
    auto policy = git_policy(port);
    EXPECT_EQ(policy.has_value(), c.allowed) << (policy ? "" : policy.error().text());
    if (!c.allowed && !policy) {
      EXPECT_EQ(policy.error().kind(), ErrorKind::GitElsewhere);
      EXPECT_EQ(policy.error().subject(), ".git/" + c.entry);
    }
    fs::remove(second);
    if (made) fs::remove(inside);
  }
}

namespace {
// git first on PATH, running the real one under strace: each run's opens go to a file of
// its own (trace.<pid>), its arguments beside it (trace.<pid>.args).
struct GitTracer {
  fs::path dir;
  std::unique_ptr<testkit::PathFirst> first;
  explicit GitTracer(const fs::path& tmp) : dir(tmp / "traces") {
    fs::create_directories(dir);
    auto real = find_in_path("git");
    auto strace = find_in_path("strace");
    EXPECT_TRUE(real) << "no git on PATH";
    EXPECT_TRUE(strace) << "no strace on PATH (scripts/setup installs it)";
    testkit::write_script(tmp / "tracer", "git",
                          "#!/bin/sh\nt=" + q(dir) + "/trace.$$\nprintf '%s\\n' \"$*\" > \"$t.args\"\nexec " +
                              q(strace.value_or("strace")) + " -f -qq -y -e trace=open,openat,creat -o \"$t\" " +
                              q(real.value_or("git")) + " \"$@\"\n");
    first = std::make_unique<testkit::PathFirst>(tmp / "tracer");
  }
  // Every open that may write through an existing name (to write, not made exclusively)
  // and succeeded, as the file it opened: the git's arguments and the path.
  std::vector<std::pair<std::string, std::string>> writes() const {
    static const std::regex open_line(R"(^\d+\s+(open|openat|creat)\((.*)\)\s+=\s+\d+<(.*)>$)");
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& name : testkit::names_in(dir)) {
      if (name.ends_with(".args")) continue;
      const std::string args = trim(testkit::read_file(dir / (name + ".args")));
      std::istringstream lines(testkit::read_file(dir / name));
      for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, open_line)) continue;
        const std::string call = m[2];
        const bool writing = m[1] == "creat" || call.find("O_WRONLY") != std::string::npos ||
                             call.find("O_RDWR") != std::string::npos;
        if (writing && call.find("O_EXCL") == std::string::npos) out.emplace_back(args, m[3]);
      }
    }
    return out;
  }
};
}  // namespace

TEST(GitPolicy, EveryFileALaunchersGitWritesInPlaceIsUnderTheLinkRule) {
  // Every git the launcher runs, traced: the install's clone and its gits in the fresh
  // clone; the check (online, so its fetch too), the pull and the check after it in a plain
  // clone, a partial clone and a shallow one. Each file of .git a git opened to write
  // without making it anew is one the look at .git refuses when it has a second name (a
  // hard link), naming it; and each is in the list below, so that a git the launcher comes
  // to run, or a git that comes to write another file in place, is seen here first. The
  // clone writes only into the folder it makes.
  const std::set<std::string> written_in_place = {
      "FETCH_HEAD",
      "logs/HEAD",
      "logs/refs/heads/<branch>",
      "logs/refs/remotes/origin/<branch>",
      "objects/pack/pack-<object>.promisor",
  };
  Repos r;
  const fs::path partial = r.tmp / "partial", shallow = r.tmp / "shallow", cloned = r.tmp / "cloned";
  const std::string from = q("file://" + r.bare.string());
  ASSERT_EQ(sh("git -C " + q(r.bare) + " config uploadpack.allowFilter true; git clone -q --filter=blob:none " + from + " " +
               q(partial) + "; git clone -q --depth 1 " + from + " " + q(shallow) + "; for p in " + q(partial) + " " +
               q(shallow) + "; do git -C \"$p\" config fetch.unpackLimit 1; done"),
            0);
  r.push_newer();
  const std::string branch = plain_git(r.port, {"branch", "--show-current"});
  ASSERT_FALSE(branch.empty());
  std::set<std::pair<fs::path, std::string>> files;  // below each repository's .git
  {
    GitTracer tracer(r.tmp.path);
    auto run = [](const SpawnOptions& git) {
      auto got = run_git(git, GitWork::Download);
      return got && got->code == 0;
    };
    EXPECT_TRUE(run(git_command(git_policy_outside(r.tmp.path), GitWork::Download,
                                {"clone", "--quiet", "--", r.bare.string(), cloned.string()})));
    EXPECT_TRUE(run(git_command(git_policy_made(cloned), GitWork::Download, {"rev-parse", "--abbrev-ref", "HEAD"})));
    EXPECT_TRUE(run(git_command(git_policy_made(cloned), GitWork::Download, {"checkout", "--quiet", "-B", branch, "v9.0.0"})));
    for (const fs::path& port : {r.port, partial, shallow}) {
      SCOPED_TRACE(port.filename().string());
      auto got = update::sources(port, true);
      EXPECT_EQ(got.problem, std::nullopt);
      EXPECT_TRUE(got.fetched) << got.error.value_or("");
      auto [code, err] = run_pull(port);
      EXPECT_EQ(code, 0) << err;
      EXPECT_EQ(update::sources(port, false).behind, 0u);
    }
    std::set<std::string> seen;
    for (const auto& [args, path] : tracer.writes()) {
      if (path.starts_with("/dev/")) continue;
      if (args.find(" clone ") != std::string::npos) {
        EXPECT_TRUE(path.starts_with(cloned.string() + "/")) << args << ": " << path;
        continue;
      }
      for (const fs::path& port : {r.port, partial, shallow, cloned}) {
        const std::string git = port.string() + "/.git/";
        if (!path.starts_with(git)) continue;
        const std::string rel = path.substr(git.size());
        std::string shape = std::regex_replace(rel, std::regex("[0-9a-f]{40}"), "<object>");
        if (shape.ends_with("/" + branch)) shape = shape.substr(0, shape.size() - branch.size()) + "<branch>";
        EXPECT_TRUE(written_in_place.contains(shape)) << args << " writes " << rel << " in place";
        seen.insert(shape);
        files.emplace(port, rel);
      }
    }
    EXPECT_TRUE(seen.contains("FETCH_HEAD") && seen.contains("objects/pack/pack-<object>.promisor"))
        << "the trace saw no fetch";
  }
  // Each, given a second name outside: refused, named.
  for (const auto& [port, rel] : files) {
    SCOPED_TRACE(port.filename().string() + ": " + rel);
    const fs::path inside = port / ".git" / rel, second = r.tmp / "second-name";
    if (!fs::is_regular_file(inside)) continue;
    fs::create_hard_link(inside, second);
    auto policy = git_policy(port);
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error().kind(), ErrorKind::GitElsewhere);
    EXPECT_EQ(policy.error().subject(), ".git/" + rel);
    fs::remove(second);
  }
  EXPECT_FALSE(files.empty());
}

TEST(GitPolicy, OneGitOfTheLaunchersAtATimeOnACheckout) {
  // The page's check at start, whose fetch takes a few seconds (an ssh that waits before it
  // serves), and a pull asked for meanwhile. Two gits at once there meet on git's own locks
  // ("cannot lock ref"): the pull waits for the check's git, says so on its pane first, and
  // then fast-forwards; the check has fetched. The ssh notes when each of its runs starts
  // and ends: never two at once.
  Armed a;
  Repos& r = a.r;
  const fs::path note = r.tmp / "ssh-runs";
  testkit::write_script(r.tmp / "bin", "slow-ssh",
                        "#!/bin/sh\nfor last; do :; done\ncase \"$last\" in *upload-pack*) ;; *) exit 0;; esac\necho start >> " +
                            q(note) + "\nsleep 3\nsh -c \"$last\"\ncode=$?\necho end >> " + q(note) + "\nexit $code\n");
  testkit::ScopedEnv ssh("GIT_SSH", (r.tmp / "bin/slow-ssh").string());
  ASSERT_EQ(sh("git -C " + q(r.port) + " remote set-url origin ssh://example.invalid" + r.bare.string()), 0);
  Settings st;
  st.portDir = r.port.string();
  ASSERT_TRUE(write_settings(st));
  auto check = testkit::send(a.d.fake, "check_updates", Json{{"online", true}});
  ASSERT_TRUE(testkit::eventually([&] { return fs::exists(note); })) << "the check's fetch did not start";
  auto pull = testkit::send(a.d.fake, "pull_sources");
  auto started = pull.wait(a.d.fake);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(a.d.fake.wait_event("rebuild-exit", std::chrono::seconds(60))) << "the pull did not end";
  std::vector<Json> lines;
  for (const auto& e : a.d.fake.events_named("rebuild-line")) lines.push_back(e.payload);
  EXPECT_EQ(a.d.fake.events_named("rebuild-exit").at(0).payload, 0) << Json(lines).dump();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), (Json{{"gitWaits", kGitTurnWait.count()}}));
  EXPECT_EQ(Json(lines).dump().find("cannot lock ref"), std::string::npos) << Json(lines).dump();
  auto checked = check.wait(a.d.fake);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ((*checked)["sources"]["fetched"], true) << checked->dump();
  EXPECT_EQ(testkit::read_file(note), "start\nend\nstart\nend\n");
  EXPECT_TRUE(fs::exists(r.port / "tools/NEWS"));
}
