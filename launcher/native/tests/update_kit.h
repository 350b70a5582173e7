// Test helpers of the self-update: a loopback HTTPS server with its own certificate
// authority (fixtures/https-server.py), throw-away minisign key pairs and signatures
// made with libsodium, release archives with any member names, and installed folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testkit.h"

namespace testkit {

// Serves the files under `root` (see the script for .status and .truncate) until the
// end of the scope.
struct HttpsServer {
  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  TempDir dir;
  fs::path root = dir / "root";
  std::string ca;  // the authority's certificate file
  int port = 0;
  int pid = -1;
  std::string url(std::string_view name) const;
};

// A minisign key pair.
struct TestKey {
  TestKey();
  std::string id;         // 8 bytes
  std::string public_key; // 32 bytes
  std::string secret;     // libsodium's 64-byte secret key
  std::string public_file() const;    // the text of a public-key file
  std::string public_base64() const;  // as the configuration holds it
  // The text of a .minisig file: prehashed (or the legacy kind), with this trusted comment.
  std::string sign(std::string_view bytes, const std::string& trusted_comment, bool prehashed = true) const;
};

std::string base64_of(std::string_view bytes);

// A member of a test archive: a file, a folder, a symbolic or a hard link.
struct Member {
  enum class Kind { File, Dir, Symlink, Hardlink };
  std::string name;
  Kind kind = Kind::File;
  std::string data;  // the file's bytes, or the link's target
  int mode = 0644;
};
// A gzip-compressed tar holding exactly these members, in order.
void write_tar(const fs::path& path, const std::vector<Member>& members);

// The members of an installed folder whose program is a script printing `version`.
std::vector<Member> launcher_members(const std::string& version);

}  // namespace testkit
