#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "core/ownership.h"
#include "core/ownership_testing.h"
#include "core/paths.h"
#include "launch/prepare.h"
#include "core/settings.h"
#include "standin_port.h"
#include "testkit.h"

using namespace tol;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kOther = 4242;

// A folder of the given mode (set past the umask), owner and group.
void folder(const fs::path& p, mode_t mode, std::optional<uid_t> owner = std::nullopt, gid_t group = 0) {
  fs::create_directories(p);
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
  if (owner || group) {
    ASSERT_EQ(::chown(p.c_str(), owner.value_or(::geteuid()), group), 0) << p;
  }
}

}  // namespace

// The rule for one user and the account files they come with: a group of the user alone
// (named like them, no other member, no other account's primary group) may write, any
// other group or everyone may not; above the place, a folder others may write to passes
// only with the sticky bit, and only when the user or root owns it.
TEST(NotAlone, TheRuleForOneUser) {
  testkit::TempDir tmp;
  const uid_t me = ::geteuid();
  testkit::write_file(tmp / "group", "# the account files\nplayer:x:1500:\nshared:x:1600:bob,player\ncarol:x:1700:\n"
                                     "loner:x:1800:player\n");
  const std::string passwd = fmt::format("player:x:{}:1500::/home/player:/bin/sh\nbob:x:1701:100::/home/bob:/bin/sh\n", me);
  testkit::write_file(tmp / "passwd", passwd);
  testkit::write_file(tmp / "passwd-shared-primary", passwd + "dave:x:1702:1500::/home/dave:/bin/sh\n");
  const tol::testing::Account who{me, "player", tmp / "group", tmp / "passwd"};
  const tol::testing::Account crowded{me, "player", tmp / "group", tmp / "passwd-shared-primary"};

  struct Case {
    std::string name;
    fs::path checked;
    std::optional<NotAlone> refused;
    tol::testing::Account account;
  };
  const fs::path t = tmp.path;
  folder(t / "plain", 0755);
  folder(t / "private-group", 0775, std::nullopt, 1500);
  folder(t / "shared-group", 0775, std::nullopt, 1600);
  folder(t / "other-named-group", 0775, std::nullopt, 1700);
  folder(t / "member-group", 0775, std::nullopt, 1800);
  folder(t / "everyone", 0777);
  folder(t / "others-write", 0757);
  folder(t / "theirs", 0755, kOther);
  folder(t / "open/inside", 0755);
  folder(t / "open", 0777);
  folder(t / "sticky", 01777);
  folder(t / "sticky/mine", 0700);
  folder(t / "sticky/theirs", 0700, kOther);
  folder(t / "their-parent/mine", 0755);
  folder(t / "their-parent", 0755, kOther);
  fs::create_symlink(t / "everyone", t / "to-everyone");
  testkit::write_file(t / "plain/config", "");
  ::chmod((t / "plain/config").c_str(), 0666);
  const std::vector<Case> cases = {
      {"0755, owned", t / "plain", std::nullopt, who},
      {"0775, the user's private group", t / "private-group", std::nullopt, who},
      {"0775, a group with another member", t / "shared-group", NotAlone{t / "shared-group", Why::SharedGroup}, who},
      {"0775, a group named for another", t / "other-named-group", NotAlone{t / "other-named-group", Why::SharedGroup}, who},
      {"0775, a group of the user's only by membership", t / "member-group", NotAlone{t / "member-group", Why::SharedGroup}, who},
      {"0775, the private group another's primary", t / "private-group", NotAlone{t / "private-group", Why::SharedGroup}, crowded},
      {"0777", t / "everyone", NotAlone{t / "everyone", Why::Everyone}, who},
      {"0757", t / "others-write", NotAlone{t / "others-write", Why::Everyone}, who},
      {"a file 0666", t / "plain/config", NotAlone{t / "plain/config", Why::Everyone}, who},
      {"another owner", t / "theirs", NotAlone{t / "theirs", Why::Owner}, who},
      {"under a folder everyone writes", t / "open/inside", NotAlone{t / "open", Why::Everyone}, who},
      {"not there yet, under a folder everyone writes", t / "open/later", NotAlone{t / "open", Why::Everyone}, who},
      {"not there yet", t / "plain/later/deeper", std::nullopt, who},
      {"the user's, under a sticky folder", t / "sticky/mine", std::nullopt, who},
      {"another's, under a sticky folder", t / "sticky/theirs", NotAlone{t / "sticky/theirs", Why::Owner}, who},
      {"under another user's folder", t / "their-parent/mine", NotAlone{t / "their-parent", Why::AboveOwner}, who},
      {"a link to a folder everyone writes", t / "to-everyone", NotAlone{t / "everyone", Why::Everyone}, who},
  };
  for (const Case& c : cases) EXPECT_EQ(tol::testing::not_alone_for(c.checked, c.account), c.refused) << c.name;
  // Unreadable account files leave no group private.
  const tol::testing::Account unread{me, "player", tmp / "none", tmp / "passwd"};
  EXPECT_EQ(tol::testing::not_alone_for(t / "private-group", unread), (NotAlone{t / "private-group", Why::SharedGroup}));
}

// Every caller refuses what another user can change, naming it: the data folder and its
// deps/bin at the start (and no tool is looked up there), the port's build before a start.
TEST(NotAlone, TheDataFolderDepsBinAndThePortsBuild) {
  testkit::TempDir tmp;
  testkit::ScopedEnv data("TOL_LAUNCHER_DATA", (tmp / "data").string()), deps("TOL_DEPS", std::nullopt);
  folder(tmp / "data", 0755);
  folder(tmp / "data/deps/bin", 0755);
  EXPECT_EQ(data_not_alone(), std::nullopt);
  EXPECT_NE(tool_path().find((tmp / "data/deps/bin").string()), std::string::npos);

  folder(tmp / "data", 0777);
  EXPECT_EQ(data_not_alone(), (NotAlone{tmp / "data", Why::Everyone}));
  EXPECT_EQ(not_alone_message(*data_not_alone(), "en").find((tmp / "data").string() + " can be changed by another user"), 0u);
  EXPECT_NE(not_alone_message(*data_not_alone(), "pt-BR").find("chmod go-w"), std::string::npos);
  folder(tmp / "data", 0700);

  folder(tmp / "data/deps/bin", 0755, kOther);
  EXPECT_EQ(data_not_alone(), (NotAlone{tmp / "data/deps/bin", Why::Owner}));
  EXPECT_EQ(tool_path().find((tmp / "data/deps/bin").string()), std::string::npos);

  // The port's build, one folder of its programs at a time.
  auto port = testkit::make_standin_port(tmp / "port", {.built = true});
  Settings st;
  st.portDir = port.string();
  ASSERT_TRUE(launch_builds(st)) << launch_builds(st).error();
  const fs::path programs = launch_builds(st)->eboot->parent_path();
  folder(programs, 0777);
  auto refused = launch_builds(st);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::NotYours) << refused.error();
  EXPECT_EQ(refused.error().subject(), programs.string());
  folder(programs, 0755);
  folder(port / "build", 0755, kOther);
  EXPECT_EQ(launch_builds(st).error().subject(), (port / "build").string());
}
