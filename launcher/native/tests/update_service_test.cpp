#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>

#include "core/app_config.h"
#include "core/fd.h"
#include "core/process.h"
#include "core/text.h"
#include "install/lock.h"
#include "platform/bundle.h"
#include "platform/file_tree.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "update/http.h"
#include "update/library.h"
#include "update/minisign.h"
#include "update/service.h"
#include "testkit.h"
#include "update_kit.h"

using namespace tol;
using namespace tol::update;
namespace fs = std::filesystem;
using testkit::Member;

namespace {

const std::string kTop(app_config::kPackageName);
const std::string kLock = "." + kTop + ".lock";  // beside the installed folder

int sh(const std::string& script) { return std::system(("set -e; " + script).c_str()); }
std::string q(const fs::path& p) { return shell_quote(p.string()); }

minisign::Hash hash_of(std::string_view bytes) {
  minisign::Hasher h;
  h.update(bytes);
  return h.finish();
}

Result<void> verify_text(const testkit::TestKey& key, std::string_view bytes, const std::string& sig_text) {
  auto pk = TRY(minisign::public_key_base64(key.public_base64()));
  auto sig = TRY(minisign::signature_file(sig_text));
  return minisign::verify(pk, sig, hash_of(bytes));
}

// Replaces the trusted comment line of a signature file, keeping its global signature.
std::string with_comment(const std::string& sig, const std::string& comment) {
  auto start = sig.find("\ntrusted comment: ") + 18;
  auto end = sig.find('\n', start);
  return sig.substr(0, start) + comment + sig.substr(end);
}

// The children of this process but `except`, zombies too (/proc/<pid>/stat names the
// parent after the short name).
std::vector<pid_t> children_but(pid_t except) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (!all_digits(pid) || std::stoi(pid) == except) continue;
    const std::string stat = testkit::read_file(entry.path() / "stat");  // "" once it has ended
    std::istringstream rest(stat.substr(stat.rfind(')') + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) out.push_back(std::stoi(pid));
  }
  return out;
}

}  // namespace

TEST(Minisign, VerifiesTheHashTheKeyIdAndTheTrustedComment) {
  testkit::TestKey key, other;
  const std::string file = "the release's bytes";
  const std::string good = key.sign(file, "timestamp:1 version:1.2.0");
  std::string flipped = file;
  flipped[3] ^= 1;
  std::string other_id = other.sign(file, "version:1.2.0");

  EXPECT_EQ(testkit::error_of(verify_text(key, file, good)), "");
  EXPECT_EQ(testkit::error_of(verify_text(key, flipped, good)), "the release signature does not match the download");
  EXPECT_EQ(testkit::error_of(verify_text(key, file, with_comment(good, "timestamp:1 version:9.9.9"))),
            "the release signature's trusted comment was changed");
  auto wrong = verify_text(key, file, other_id);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().text().starts_with("the release is signed with another key (")) << wrong.error();
  EXPECT_EQ(testkit::error_of(verify_text(key, file, key.sign(file, "version:1.2.0", false))),
            "the release signature is of minisign's legacy kind (not prehashed)");

  auto sig = minisign::signature_file(good);
  ASSERT_TRUE(sig);
  EXPECT_TRUE(minisign::names_version(*sig, "1.2.0"));
  for (const char* v : {"1.2", "1.2.0.1", "v1.2.0", ""}) EXPECT_FALSE(minisign::names_version(*sig, v)) << v;

  // Not a key or a signature at all: the configured placeholder of old, a truncated file.
  const char* placeholder =
      "Vx7Kq2Lm9Pn4Rt8Wy3Zb6Hc1Jd5Nf0Gs2Qa7Ue4Io9Ok3Ml8Ni1Bv6Cx0Dz5Fw2Ey7Ht4Gj9Kp3Lr8Ms1Nq6Pu0Rw5Sy2Tz7Vb4Wc9Xd3Yf8Zg1Ah6"
      "Bi0Cj5Dk2El7Fm4Gn9Ho3Ip8Jq1Kr6Ls0Mt5Nu";
  EXPECT_EQ(minisign::public_key_base64(placeholder).error(), "the updater's public key is not a minisign public key");
  EXPECT_TRUE(minisign::public_key_base64(app_config::kUpdatePublicKey));
  EXPECT_FALSE(minisign::signature_file(good.substr(0, good.size() / 2)));
}

TEST(Minisign, AgreesWithTheMinisignProgram) {
  testkit::TempDir tmp;
  testkit::write_file(tmp / "file", "signed by the minisign program\n");
  ASSERT_EQ(sh("cd " + q(tmp.path) + "; minisign -G -W -p pub -s sec >/dev/null; " +
               "minisign -S -s sec -m file -t 'timestamp:1 version:0.5.0' >/dev/null"),
            0);
  auto pk = minisign::public_key_file(testkit::read_file(tmp / "pub"));
  auto sig = minisign::signature_file(testkit::read_file(tmp / "file.minisig"));
  ASSERT_TRUE(pk && sig);
  EXPECT_TRUE(minisign::verify(*pk, *sig, hash_of(testkit::read_file(tmp / "file"))));
  EXPECT_TRUE(minisign::names_version(*sig, "0.5.0"));

  // And the program accepts the test signer's signatures.
  testkit::TestKey key;
  testkit::write_file(tmp / "key.pub", key.public_file());
  testkit::write_file(tmp / "file.minisig", key.sign("signed by the test key\n", "version:0.5.0"));
  testkit::write_file(tmp / "file", "signed by the test key\n");
  EXPECT_EQ(sh("minisign -V -q -p " + q(tmp / "key.pub") + " -m " + q(tmp / "file")), 0);
}

// A library loaded by its first use says which one failed and why, and never hands back a
// table with a missing function.
TEST(Library, LoadsATableOrSaysWhyNot) {
  struct Libc {
    std::size_t (*strlen)(const char*) = nullptr;
  };
  auto ok = library::load<Libc>("libc", "libc.so.6",
                                [](void* l, Libc& t) { return library::resolve(l, "strlen", t.strlen); });
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->strlen("four"), 4u);

  auto absent = library::load<Libc>("libnothing", "libtol-nothing.so.9", [](void*, Libc&) { return true; });
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().text().starts_with("libnothing could not be loaded: ")) << absent.error();
  EXPECT_NE(absent.error().text().find("libtol-nothing.so.9"), std::string::npos) << absent.error();

  auto lacking = library::load<Libc>("libc", "libc.so.6", [](void* l, Libc& t) {
    return library::resolve(l, "strlen", t.strlen) && library::resolve(l, "tol_no_such_function", t.strlen);
  });
  ASSERT_FALSE(lacking);
  EXPECT_EQ(lacking.error(), "libc could not be loaded: libc.so.6 lacks a function the launcher calls");

  // The libraries the launcher loads are found by the names it has for them.
  for (const char* file : {platform::kLibraries.curl, platform::kLibraries.archive})
    EXPECT_TRUE(library::open(file, file)) << file;
}

TEST(Http, FollowsRedirectsOnlyToHttpsAndBoundsTheBody) {
  testkit::HttpsServer server;
  testkit::write_file(server.root / "file", "0123456789");
  const std::string plain = "http://127.0.0.1:" + std::to_string(server.port) + "/file";
  auto redirect = [&](const std::string& name, const std::string& to) {
    testkit::write_file(server.root / name, "");
    testkit::write_file(server.root / (name + ".status"), "302");
    testkit::write_file(server.root / (name + ".location"), to);
  };
  redirect("to-https", server.url("file"));
  redirect("to-http", plain);
  redirect("to-https-then-http", server.url("to-http"));

  struct Case {
    std::string url;
    bool reaches_file;
  };
  const Case cases[] = {{server.url("file"), true},
                        {server.url("to-https"), true},
                        {server.url("to-http"), false},
                        {server.url("to-https-then-http"), false},
                        {plain, false}};
  const http::Options options{std::chrono::seconds(30), server.ca, 1 << 20, std::nullopt};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string got;
    auto downloaded = http::download(c.url, options, [&](std::string_view chunk, std::optional<std::uint64_t>) {
      got += chunk;
      return Result<void>();
    });
    auto reply = http::get(c.url, options);
    if (c.reaches_file) {
      EXPECT_EQ(testkit::error_of(downloaded), "");
      EXPECT_EQ(got, "0123456789");
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, "0123456789");
    } else {
      // Refused before anything is sent: no plain-text request reaches the server.
      for (const auto& error : {testkit::error_of(downloaded), testkit::error_of(reply)}) {
        EXPECT_TRUE(error.starts_with(c.url + ": ")) << error;
        EXPECT_NE(error.find("\"http\""), std::string::npos) << error;
      }
      EXPECT_EQ(got, "");
    }
  }

  // A body longer than the bound is an answer marked cut, holding no more than the bound.
  auto cut = http::get(server.url("file"), http::Options{std::chrono::seconds(30), server.ca, 4, std::nullopt});
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_TRUE(cut->cut);
  EXPECT_LE(cut->body.size(), 4u);
}

// A download runs on the caller's thread, in this process: it starts no process, and it
// ends with the whole body, at the sink's error, or where the server broke off.
TEST(Http, ADownloadEndsWithTheBodyTheSinksErrorOrTheServersBreak) {
  testkit::HttpsServer server;
  const std::string body(4 << 20, 'x');  // many chunks
  testkit::write_file(server.root / "big", body);
  testkit::write_file(server.root / "half", body);
  testkit::write_file(server.root / "half.truncate", "");
  const http::Options options{std::chrono::seconds(30), server.ca, 1 << 30, std::nullopt};

  struct Case {
    const char* name;
    std::string file;
    bool stop;          // the sink refuses the first chunk
    std::string error;  // "" for success; when it ends in ": ", what the error starts with
  };
  const Case cases[] = {
      {"the whole body", "big", false, ""},
      {"a sink that stops it", "big", true, server.url("big") + ": no room left"},
      {"a server that closes after half", "half", false, server.url("half") + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t got = 0;
    std::optional<std::vector<pid_t>> children;  // while the first chunk is handed over
    auto r = http::download(server.url(c.file), options,
                            [&](std::string_view chunk, std::optional<std::uint64_t> total) -> Result<void> {
                              EXPECT_EQ(total, body.size());
                              if (!children) children = children_but(server.pid);
                              if (c.stop) return err("no room left");
                              got += chunk.size();
                              return {};
                            });
    EXPECT_EQ(children, std::vector<pid_t>{}) << "the request started a process";
    if (c.error.empty()) {
      EXPECT_EQ(testkit::error_of(r), "");
      EXPECT_EQ(got, body.size());
    } else if (c.error.ends_with(": ")) {
      EXPECT_TRUE(testkit::error_of(r).starts_with(c.error)) << testkit::error_of(r);
      EXPECT_LT(got, body.size());
    } else {
      EXPECT_EQ(testkit::error_of(r), c.error);
    }
  }
  // libcurl came with the first request.
  EXPECT_NE(testkit::read_file("/proc/self/maps").find("libcurl"), std::string::npos);
}

// A header line longer than libcurl keeps is said as such, not as the memory running out.
TEST(Http, AnOverlongHeaderIsSaidAsSuch) {
  testkit::HttpsServer server;
  testkit::write_file(server.root / "file", "0123456789");
  testkit::write_file(server.root / "file.header", "X-Padding: " + std::string(200 << 10, 'a') + "\n");
  const http::Options options{std::chrono::seconds(30), server.ca, 1 << 20, std::nullopt};
  const std::string want = server.url("file") + ": the server sent a header longer than 100 KB";
  EXPECT_EQ(testkit::error_of(http::get(server.url("file"), options)), want);
  std::string got;
  auto downloaded = http::download(server.url("file"), options, [&](std::string_view chunk, std::optional<std::uint64_t>) {
    got += chunk;
    return Result<void>();
  });
  EXPECT_EQ(testkit::error_of(downloaded), want);
  EXPECT_EQ(got, "");
  // A long one within the limit is no failure.
  testkit::write_file(server.root / "file.header", "X-Padding: " + std::string(50 << 10, 'a') + "\n");
  auto reply = http::get(server.url("file"), options);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->body, "0123456789");
}

// A server that takes the connection and never answers holds a request no longer than its
// time limit.
TEST(Http, ARequestEndsAtItsTimeLimit) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);  // the kernel takes the connection; nothing answers
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/manifest";
  const http::Options options{std::chrono::seconds(1), std::nullopt, 1 << 20, std::nullopt};
  auto reply = http::get(url, options);
  auto downloaded = http::download(url, options, [](std::string_view, std::optional<std::uint64_t>) { return Result<void>(); });
  for (const auto& error : {testkit::error_of(reply), testkit::error_of(downloaded)})
    EXPECT_TRUE(error.starts_with(url + ": ") && error.find("time") != std::string::npos) << error;  // "timed out", "timeout"
}

TEST(UnpackRelease, TakesTheTopFolderAndRefusesWhatCouldLeaveIt) {
  testkit::TempDir tmp;
  auto members = testkit::launcher_members("1.0.0");
  members.push_back({kTop + "/icons/current", Member::Kind::Symlink, "32x32.png"});
  members.push_back({kTop + "/icons/up", Member::Kind::Symlink, "../" + kTop});
  members.push_back({kTop + "/setuid", Member::Kind::File, "x", 04755});
  testkit::write_tar(tmp / "good.tar.gz", members);
  ASSERT_EQ(testkit::error_of(unpack_release(tmp / "good.tar.gz", tmp / "good")), "");
  EXPECT_EQ(testkit::read_file(tmp / "good" / kTop), "#!/bin/sh\necho 1.0.0\n");
  EXPECT_EQ(fs::read_symlink(tmp / "good/icons/current"), "32x32.png");
  EXPECT_EQ(fs::status(tmp / "good/setuid").permissions(), fs::perms(0755));

  const std::pair<const char*, Member> bad[] = {
      {"dotdot", {"../x", Member::Kind::File, "x"}},
      {"inner-dotdot", {kTop + "/../x", Member::Kind::File, "x"}},
      {"absolute", {"/tmp/x", Member::Kind::File, "x"}},
      {"outside-top", {"other/x", Member::Kind::File, "x"}},
      {"empty-part", {kTop + "//x", Member::Kind::File, "x"}},
      {"link-absolute", {kTop + "/l", Member::Kind::Symlink, "/etc"}},
      {"link-up", {kTop + "/icons/l", Member::Kind::Symlink, "../../x"}},
      {"link-down-up", {kTop + "/l", Member::Kind::Symlink, "icons/../.."}},
      {"link-through-link", {kTop + "/l", Member::Kind::Symlink, "icons/up/.."}},
      {"hardlink", {kTop + "/h", Member::Kind::Hardlink, kTop + "/" + kTop}},
  };
  for (const auto& [label, member] : bad) {
    SCOPED_TRACE(label);
    auto list = testkit::launcher_members("1.0.0");
    list.push_back(member);
    fs::path archive = tmp / (std::string(label) + ".tar.gz");
    testkit::write_tar(archive, list);
    auto r = unpack_release(archive, tmp / label);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the release archive holds an unsafe member " + quoted_name(member.name));
  }
  EXPECT_FALSE(fs::exists(tmp / "x"));
  EXPECT_FALSE(fs::exists("/tmp/x") && testkit::read_file("/tmp/x") == "x");
}

// A write that fails while a release unpacks names its file and its cause, as the system
// words it (here a file-size limit standing in for a full disk).
TEST(UnpackRelease, AFailedWriteNamesItsCause) {
  testkit::TempDir tmp;
  auto members = testkit::launcher_members("1.0.0");
  members.push_back({kTop + "/big", Member::Kind::File, std::string(1 << 20, 'x')});
  testkit::write_tar(tmp / "big.tar.gz", members);
  Result<void> r;
  {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 64 << 10;
    auto* xfsz = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    r = unpack_release(tmp / "big.tar.gz", tmp / "out");
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, xfsz);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), EFBIG);
  EXPECT_TRUE(r.error().text().starts_with((tmp / "out/big").string() + ": ")) << r.error();
  EXPECT_TRUE(r.error().text().ends_with(": File too large")) << r.error();
}

namespace {

// An installed folder at 1.0.0, a release server and the service's configuration.
struct Published {
  testkit::HttpsServer server;
  testkit::TempDir home;
  fs::path folder = home / "lib" / kTop;
  testkit::TestKey key;
  ServiceConfig config;
  std::string archive;  // the bytes served as the release

  Published() {
    fs::create_directories(folder.parent_path());
    testkit::write_tar(home / "installed.tar.gz", testkit::launcher_members("1.0.0"));
    EXPECT_EQ(testkit::error_of(unpack_release(home / "installed.tar.gz", folder)), "");
    config.endpoints = {server.url("updater/latest.json"), server.url("latest/latest.json")};
    config.public_key = key.public_base64();
    config.platform = "test-platform";
    config.current = "1.0.0";
    config.limit = std::chrono::seconds(30);
    config.folder = folder;
    config.ca_file = server.ca;
  }

  // Serves `members` as release `version`, signed by `signer` with `comment`.
  void publish(const std::string& version, const std::vector<Member>& members, const testkit::TestKey& signer,
               std::string comment = "") {
    testkit::write_tar(home / "release.tar.gz", members);
    archive = testkit::read_file(home / "release.tar.gz");
    if (comment.empty()) comment = "timestamp:1700000000 file:release.tar.gz version:" + version;
    publish_bytes(version, archive, signer.sign(archive, comment));
  }
  void publish_bytes(const std::string& version, const std::string& bytes, const std::string& sig) {
    testkit::write_file(server.root / "dl/release.tar.gz", bytes);
    Json m = {{"version", version},
              {"notes", "notes"},
              {"platforms", {{"test-platform", {{"url", server.url("dl/release.tar.gz")},
                                                {"signature", testkit::base64_of(sig)}}}}}};
    testkit::write_file(server.root / "latest/latest.json", m.dump());
  }

  std::string installed() { return testkit::read_file(platform::folder_program(folder)); }
  // The names beside the installed folder, sorted.
  std::vector<std::string> siblings() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder.parent_path())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every file, folder and link of the installed folder with its contents.
  std::map<std::string, std::string> tree() {
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      const std::string rel = fs::relative(e.path(), folder);
      if (e.is_symlink()) out[rel] = "-> " + fs::read_symlink(e.path()).string();
      else out[rel] = e.is_regular_file() ? testkit::read_file(e.path()) : "/";
    }
    return out;
  }
  // Back to 1.0.0 alone; the lock file, which outlives installs, stays.
  void reinstall_old() {
    for (const auto& e : fs::directory_iterator(folder.parent_path()))
      if (e.path().filename() != kLock) fs::remove_all(e.path());
    EXPECT_EQ(testkit::error_of(unpack_release(home / "installed.tar.gz", folder)), "");
  }

  // check, then download and install; the lengths of the chunks and the completion calls.
  Result<void> run(std::uint64_t* bytes = nullptr, int* completions = nullptr) {
    auto u = TRY(make_updater(config));
    auto r = TRY(u.check());
    if (!r) return err("none");
    std::uint64_t got = 0;
    int done = 0;
    auto result = u.download_and_install(
        *r, [&](std::uint64_t n, std::optional<std::uint64_t>) { got += done ? 1u << 30 : n; }, [&] { ++done; });
    if (bytes) *bytes = got;
    if (completions) *completions = done;
    return result;
  }
};

}  // namespace

TEST(UpdateService, InstallsASignedNewerReleaseInPlace) {
  Published r;
  r.publish("1.1.0", testkit::launcher_members("1.1.0"), r.key);
  std::uint64_t bytes = 0;
  int completions = 0;
  ASSERT_EQ(testkit::error_of(r.run(&bytes, &completions)), "");
  EXPECT_EQ(bytes, r.archive.size());
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(r.installed(), "#!/bin/sh\necho 1.1.0\n");
  EXPECT_EQ(r.siblings(), (std::vector<std::string>{kLock, kTop}));  // no download, no old tree

  // Now current: nothing newer. A manifest that is no manifest is the check's failure.
  r.config.current = "1.1.0";
  auto u = make_updater(r.config);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->check(), Result<std::optional<update::Release>>(std::nullopt));
  testkit::write_file(r.server.root / "latest/latest.json", R"({"version": 3})");
  auto failed = u->check();
  EXPECT_EQ(failed.error(), "unexpected answer from GitHub");  // the texts of the page's check
}

TEST(UpdateService, EveryFailureLeavesTheInstalledFolderUntouched) {
  Published r;
  testkit::TestKey other;
  auto members = testkit::launcher_members("1.1.0");

  struct Case {
    std::string label;
    std::function<void()> publish;
    std::string error_start;
  };
  const Case cases[] = {
      {"tampered byte",
       [&] {
         r.publish("1.1.0", members, r.key);
         std::string bytes = r.archive;
         bytes[bytes.size() / 2] ^= 0x20;
         r.publish_bytes("1.1.0", bytes, r.key.sign(r.archive, "version:1.1.0"));
       },
       "the release signature does not match the download"},
      {"wrong key id", [&] { r.publish("1.1.0", members, other); }, "the release is signed with another key"},
      {"tampered trusted comment",
       [&] {
         r.publish("1.1.0", members, r.key, "version:1.0.1");
         r.publish_bytes("1.1.0", r.archive, with_comment(r.key.sign(r.archive, "version:1.0.1"), "version:1.1.0"));
       },
       "the release signature's trusted comment was changed"},
      {"older version under a newer label", [&] { r.publish("1.1.0", members, r.key, "version:1.0.1"); },
       "the release's signature does not name version 1.1.0"},
      {"truncated download",
       [&] {
         r.publish("1.1.0", members, r.key);
         testkit::write_file(r.server.root / "dl/release.tar.gz.truncate", "");
       },
       r.server.url("dl/release.tar.gz") + ": "},
      {"tar with ../x",
       [&] {
         auto evil = members;
         evil.push_back({"../x", Member::Kind::File, "x"});
         r.publish("1.1.0", evil, r.key);
       },
       "the release archive holds an unsafe member \"../x\""},
      {"no launcher in the archive",
       [&] { r.publish("1.1.0", {{kTop + "/", Member::Kind::Dir, "", 0755}}, r.key); },
       "the release archive holds no launcher"},
      {"missing download",
       [&] {
         r.publish("1.1.0", members, r.key);
         fs::remove(r.server.root / "dl/release.tar.gz");
       },
       r.server.url("dl/release.tar.gz") + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(r.server.root / "dl/release.tar.gz.truncate");
    c.publish();
    auto result = r.run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with(c.error_start)) << result.error();
    EXPECT_EQ(r.installed(), "#!/bin/sh\necho 1.0.0\n");
    EXPECT_EQ(r.siblings(), (std::vector<std::string>{kLock, kTop}));
  }
  EXPECT_FALSE(fs::exists(r.home / "lib/x"));

  // A key that is no minisign key cannot make an updater; no folder, no install.
  r.config.public_key = testkit::base64_of("untrusted comment: x\nnot a key\n");
  EXPECT_EQ(make_updater(r.config).error(), "the updater's public key is not a minisign public key");
  r.config.public_key = r.key.public_base64();
  r.config.folder.reset();
  r.publish("1.1.0", members, r.key);
  EXPECT_EQ(r.run().error(), "the launcher is not installed: a development build does not replace itself");
}

namespace {

// The steps of the folder replacement, counted from 0; step `kill_at` ends the process
// before it runs, as a kill would. Without `exchange` the file system cannot swap two
// names, as NFS or vfat.
struct KillingSteps {
  int count = 0;
  int kill_at = -1;
  platform::SwapSteps steps(bool exchange) {
    auto at = [this] {
      if (count++ == kill_at) ::_exit(9);
    };
    return {.swap = [=](const fs::path& a,
                        const fs::path& b) { return at(), exchange ? platform::swap_paths(a, b) : EINVAL; },
            .rename = [=](const fs::path& a, const fs::path& b) { return at(), platform::rename_path(a, b); },
            .remove_tree = [=](const fs::path& p) { return at(), platform::remove_tree(p); },
            .sync = [=](const fs::path& p) { return at(), platform::sync_path(p); }};
  }
};

}  // namespace

// A self-update killed before any step of putting the new folder in place, by one
// exchange or by two renames: once the launcher has started again (from the installed
// folder, or from the only copy a kill between the renames left), the installed folder
// is the old launcher or the new one, whole, with nothing of the killed run beside it,
// and the next install works.
TEST(UpdateService, AKillAtAnyStepLeavesTheOldOrTheNewLauncherAfterTheNextStart) {
  Published r;
  r.publish("1.1.0", testkit::launcher_members("1.1.0"), r.key);
  const auto old_tree = r.tree();
  ASSERT_EQ(testkit::error_of(r.run()), "");
  const auto new_tree = r.tree();
  ASSERT_NE(old_tree, new_tree);

  for (bool exchange : {true, false}) {
    KillingSteps counting;
    r.reinstall_old();
    r.config.swap = counting.steps(exchange);
    ASSERT_EQ(testkit::error_of(r.run()), "");
    ASSERT_GE(counting.count, exchange ? 3 : 5);
    for (int k = 0; k <= counting.count; ++k) {
      const std::string where = fmt::format("killed at step {} of {}{}", k, counting.count, exchange ? "" : " (no exchange)");
      r.reinstall_old();
      KillingSteps killing{.kill_at = k};
      r.config.swap = killing.steps(exchange);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) ::_exit(r.run() ? 0 : 1);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status)) << where;
      EXPECT_EQ(WEXITSTATUS(status), k < counting.count ? 9 : 0) << where;

      settle_installed(fs::exists(r.folder) ? r.folder : platform::previous_of(r.folder));
      const auto now = r.tree();
      EXPECT_TRUE(now == old_tree || now == new_tree) << where;
      EXPECT_EQ(r.siblings(), (std::vector<std::string>{kLock, kTop})) << where;

      r.config.swap = {};
      ASSERT_EQ(testkit::error_of(r.run()), "") << where;
      EXPECT_EQ(r.tree(), new_tree) << where;
      EXPECT_EQ(r.siblings(), (std::vector<std::string>{kLock, kTop})) << where;
    }
  }
}

// Two launchers share one installed folder: while one installs (it holds the lock file
// beside the folder), the other neither installs nor settles; a link at the lock's name
// is refused, never followed; under the lock, what killed runs left (under the work names
// of any run, or of old) is removed.
TEST(UpdateService, OneInstallAtATimeAcrossLaunchers) {
  Published r;
  r.publish("1.1.0", testkit::launcher_members("1.1.0"), r.key);
  const fs::path parent = r.folder.parent_path(), lock = parent / kLock;
  const fs::path aside = platform::previous_of(r.folder);
  const std::string old_program = r.installed();
  {
    auto other = try_lock_file(lock);  // another launcher's install
    ASSERT_TRUE(other && *other);
    EXPECT_EQ(testkit::error_of(r.run()), "the update is already being installed");
    EXPECT_EQ(r.installed(), old_program);
    // Its swap by two renames is between them: a start does not take the name back.
    fs::rename(r.folder, aside);
    settle_installed(aside);
    EXPECT_FALSE(fs::exists(r.folder));
  }
  settle_installed(aside);
  EXPECT_EQ(r.installed(), old_program);

  fs::remove(lock);
  fs::create_symlink(r.home / "elsewhere", lock);
  const std::string linked = testkit::error_of(r.run());
  EXPECT_TRUE(linked.starts_with(lock.string() + ": ")) << linked;
  EXPECT_FALSE(fs::exists(r.home / "elsewhere"));
  EXPECT_EQ(r.installed(), old_program);
  fs::remove(lock);

  for (const char* left : {".download", ".download-4242-1", ".incoming/f", ".incoming-4242-1/f", ".incoming-1-7/sub/f"})
    testkit::write_file(parent / ("." + kTop + left), "left");
  ASSERT_EQ(testkit::error_of(r.run()), "");
  EXPECT_EQ(r.installed(), "#!/bin/sh\necho 1.1.0\n");
  EXPECT_EQ(r.siblings(), (std::vector<std::string>{kLock, kTop}));
}
