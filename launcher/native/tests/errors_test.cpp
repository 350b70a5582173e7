#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/expected.h"

using namespace tol;

// An error passed up and given its place keeps what code decides on: its kind and errno.
TEST(Error, KindAndErrnoSurviveRewording) {
  auto read = []() -> Result<int> { return file_err("/saves/slot", ENOENT); };
  auto load = [&]() -> Result<int> { return TRY(read()) + 1; };
  Error e = err_at("the backup", load().error()).error();
  EXPECT_EQ(e, "the backup: /saves/slot: No such file or directory");
  EXPECT_EQ(e.code(), ENOENT);
  EXPECT_EQ(e.kind(), ErrorKind::NoSuchFile);
  EXPECT_EQ(e.subject(), "/saves/slot");

  Error disc = err_at("play", err_kind(ErrorKind::NoDisc).error()).error();
  EXPECT_EQ(disc.kind(), ErrorKind::NoDisc);
  EXPECT_EQ(fmt::format("[{}]", disc), "[play: no-disc]");
  EXPECT_NE(disc, Error("play: no-disc")) << "equal texts of different kinds are different errors";
}

// A system call's failure at a path crosses to the page by a kind where its errno says
// what stands there (worded in the page's language, naming the path); any other errno,
// and one with no path, stays Other and is shown as its text.
TEST(Error, ErrnoValuesAtAPathHaveTheirKinds) {
  struct Row {
    int errnum;
    ErrorKind kind;
  };
  for (auto [errnum, kind] : {Row{ENOENT, ErrorKind::NoSuchFile}, Row{ENOTDIR, ErrorKind::NotAFolder},
                              Row{EISDIR, ErrorKind::IsAFolder}, Row{ENAMETOOLONG, ErrorKind::PathTooLong},
                              Row{EACCES, ErrorKind::Other}, Row{ENOSPC, ErrorKind::Other}}) {
    SCOPED_TRACE(sys_error(errnum));
    Error named = file_err("/games/play", errnum).error();
    EXPECT_EQ(named, Error(kind, "/games/play: " + sys_error(errnum)));
    EXPECT_EQ(named.subject(), kind == ErrorKind::Other ? "" : "/games/play");
    EXPECT_EQ(kind_from_errno(named), kind != ErrorKind::Other);
    // The text alone, its caller naming the place: the same kind and subject.
    Error bare = path_err("/games/play", errnum).error();
    EXPECT_EQ(bare, Error(kind, sys_error(errnum)));
    EXPECT_EQ(bare.subject(), named.subject());
    EXPECT_EQ(sys_err(errnum).error().kind(), ErrorKind::Other) << "no path to name";
  }
  EXPECT_FALSE(kind_from_errno(Error(ErrorKind::NoSuchFile, "chosen by code")));
}

// The one table of failure kinds: every kind has a wire name of its own, which reads back
// as the kind; the codes the page has always known keep their texts; a name that is no
// kind's reads as Other.
TEST(Error, EveryKindHasAWireNameThatReadsBack) {
  auto kinds = error_kinds();
  ASSERT_GT(kinds.size(), 1u);
  EXPECT_EQ(kinds.front(), ErrorKind::Other);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kinds[i]), i) << "the kinds are the enum's values in order";
    std::string_view name = kind_name(kinds[i]);
    SCOPED_TRACE(std::string(name));
    EXPECT_TRUE(names.insert(name).second) << "two kinds share a name";
    EXPECT_EQ(kind_named(name), kinds[i]);
    EXPECT_EQ(err_kind(kinds[i]).error().text(), name);
    // Lower-case words joined by "-", or by ":" for the update's blocked reasons.
    for (char c : name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-' || c == ':') << c;
  }
  EXPECT_TRUE(kind_name(static_cast<ErrorKind>(kinds.size())).empty()) << "past the last kind";
  for (auto [kind, code] : {std::pair{ErrorKind::NoDisc, "no-disc"}, {ErrorKind::UpdateFiles, "update-files"},
                            {ErrorKind::OnlineId, "online-id"}, {ErrorKind::OnlineBuild, "online-build"},
                            {ErrorKind::NoDeveloperTools, "clt"}, {ErrorKind::SteamRunning, "steam-running"},
                            {ErrorKind::BlockedGame, "blocked:game"}, {ErrorKind::BlockedRebuild, "blocked:rebuild"},
                            {ErrorKind::BlockedDev, "blocked:dev"}, {ErrorKind::BlockedDmg, "blocked:dmg"},
                            {ErrorKind::BlockedTranslocated, "blocked:translocated"},
                            {ErrorKind::BlockedPlatform, "blocked:platform"}})
    EXPECT_EQ(kind_name(kind), code);
  for (std::string_view stranger : {"", "No-Disc", "no-disc ", "blocked:", "blocked:elsewhere", "relative path"})
    EXPECT_EQ(kind_named(stranger), ErrorKind::Other) << stranger;
}
