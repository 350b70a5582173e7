// Release signatures in minisign's format: Ed25519 over the BLAKE2b-512 hash of the file
// (the "prehashed" kind, so a download of any size is hashed as it arrives and never held
// in memory), with a key id naming the key, and a trusted comment covered by a second,
// global signature. The legacy kind that signs the whole file directly is refused.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "core/expected.h"

namespace minisign {

using KeyId = std::array<std::uint8_t, 8>;
using Hash = std::array<std::uint8_t, 64>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  KeyId id{};
  std::array<std::uint8_t, 64> sig{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_sig{};
};

// A key id as minisign prints it: 16 upper-case hexadecimal digits, last byte first.
std::string key_id_text(const KeyId& id);

// The text of a public-key file ("untrusted comment: ..." and the key line), or that
// text in Base64 (the form the application configuration holds).
tol::Result<PublicKey> public_key_file(std::string_view text);
tol::Result<PublicKey> public_key_base64(std::string_view base64_of_file);

// The text of a .minisig file, or that text in Base64 (the form of the release manifest).
tol::Result<Signature> signature_file(std::string_view text);
tol::Result<Signature> signature_base64(std::string_view base64_of_file);

// The BLAKE2b-512 hash of a file fed piece by piece.
class Hasher {
 public:
  Hasher();
  void update(std::string_view bytes);
  Hash finish();

 private:
  crypto_generichash_state state_{};
};

// Checks, in this order: the prehashed kind, the key id, the signature of the file's
// hash, the global signature over the signature and the trusted comment.
tol::Result<void> verify(const PublicKey& key, const Signature& sig, const Hash& file_hash);

// The token "version:<version>" is one of the trusted comment's white-space separated
// words: the signer vouched for this version, not only for the bytes.
bool names_version(const Signature& sig, std::string_view version);

}  // namespace minisign
