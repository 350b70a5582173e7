/*
 * Builds the fixtures for the self-update tests. HttpsServer runs a Python fixture script over a
 * temporary root and waits for it to publish its port and CA file. TestKey makes a libsodium
 * Ed25519 key pair with a random 8-byte id and renders minisign public-key and signature texts
 * from it. write_tar writes gzip-compressed pax tar archives with libarchive from Member lists,
 * such as those launcher_members returns for an installed folder.
 */
#include "update_kit.h"

#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "core/app_config.h"
#include "core/process.h"

namespace testkit {

// The script gets the served root and a work folder. A "port" file appearing in that folder within
// 60 seconds is taken as the server being up; the CA certificate is expected beside it.
HttpsServer::HttpsServer() {
  fs::create_directories(root);
  fs::path work = dir / "work";
  fs::create_directories(work);
  tol::SpawnOptions opts;
  opts.program = "python3";
  opts.args = {fs::path(TOL_TEST_FIXTURES) / "https-server.py", root.string(), work.string()};
  auto child = tol::spawn(opts);
  if (!child) throw std::runtime_error(child.error().text());
  pid = child->release();  // waited for by the destructor
  if (!eventually([&] { return fs::exists(work / "port"); }, std::chrono::seconds(60)))
    throw std::runtime_error("the HTTPS server did not start");
  port = std::stoi(read_file(work / "port"));
  ca = (work / "ca.pem").string();
}

// A pid of -1 means no child; otherwise the server is stopped and reaped so no zombie remains.
HttpsServer::~HttpsServer() {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}

std::string HttpsServer::url(std::string_view name) const {
  return "https://127.0.0.1:" + std::to_string(port) + "/" + std::string(name);
}

std::string base64_of(std::string_view bytes) {
  // The encoded length includes a terminating NUL. For example, 3 bytes take 4 characters plus 1,
  // so the string is cut back by one after encoding.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the NUL
  return out;
}

TestKey::TestKey() {
  // libsodium must be initialised before randombytes_buf and key generation; a negative return is
  // its failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  id.resize(8);
  public_key.resize(crypto_sign_PUBLICKEYBYTES);
  secret.resize(crypto_sign_SECRETKEYBYTES);
  randombytes_buf(id.data(), id.size());
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(public_key.data()), reinterpret_cast<unsigned char*>(secret.data()));
}

std::string TestKey::public_file() const {
  // The encoded blob is the two-byte algorithm tag, the 8-byte id and the 32-byte key: 42 bytes,
  // which is 56 base64 characters.
  return "untrusted comment: minisign public key\n" + base64_of("Ed" + id + public_key) + "\n";
}

// Base64 of the whole public-key file text, not of the raw key.
std::string TestKey::public_base64() const { return base64_of(public_file()); }

std::string TestKey::sign(std::string_view bytes, const std::string& trusted_comment, bool prehashed) const {
  auto sign_detached = [&](std::string_view message) {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(secret.data()));
    return sig;
  };
  std::string message(bytes);
  // A prehashed signature covers the 64-byte BLAKE2b digest of the bytes and is tagged "ED"; the
  // legacy kind signs the bytes themselves and is tagged "Ed".
  if (prehashed) {
    std::string hash(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
    message = hash;
  }
  std::string sig = sign_detached(message);
  // The global signature covers the signature bytes followed by the trusted comment, so changing
  // the comment without re-signing breaks verification.
  std::string global = sign_detached(sig + trusted_comment);
  return "untrusted comment: signature from a test key\n" + base64_of((prehashed ? "ED" : "Ed") + id + sig) + "\n" +
         "trusted comment: " + trusted_comment + "\n" + base64_of(global) + "\n";
}

void write_tar(const fs::path& path, const std::vector<Member>& members) {
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, m.mode);
    // A fixed modification time makes archives with the same members byte-identical.
    archive_entry_set_mtime(e, 1700000000, 0);
    switch (m.kind) {
      case Member::Kind::File:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
        break;
      case Member::Kind::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case Member::Kind::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.data.c_str());
        break;
      // A hard link is written as a regular entry pointing at the target; no data follows it.
      case Member::Kind::Hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, m.data.c_str());
        break;
    }
    archive_write_header(a, e);
    // Only plain files carry data after the header.
    if (m.kind == Member::Kind::File) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// The top folder and the program both take the package name, and the program is a shell script
// that prints the version. The desktop file and the icon keep Member's default 0644 mode.
std::vector<Member> launcher_members(const std::string& version) {
  const std::string top(tol::app_config::kPackageName);
  return {
      {top + "/", Member::Kind::Dir, "", 0755},
      {top + "/" + top, Member::Kind::File, "#!/bin/sh\necho " + version + "\n", 0755},
      {top + "/" + std::string(tol::app_config::kIdentifier) + ".desktop", Member::Kind::File, "[Desktop Entry]\n"},
      {top + "/icons/", Member::Kind::Dir, "", 0755},
      {top + "/icons/32x32.png", Member::Kind::File, "png"},
  };
}

}  // namespace testkit
