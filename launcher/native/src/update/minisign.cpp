/*
 * Parses minisign public-key and signature files, either plain or wrapped in Base64, into
 * fixed-size byte arrays. It also hashes a download piece by piece with BLAKE2b-512 and checks a
 * signature against that hash. The Base64 entry points unwrap the outer encoding and then hand the
 * text to the same file parsers, which cap the size, split the lines and check exact decoded
 * lengths. Every entry that touches libsodium starts it through init first. A caller parses the
 * key and the signature, feeds the file through Hasher, passes finish's hash to verify, then asks
 * names_version whether the trusted comment vouches for the expected version.
 */
#include "update/minisign.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

namespace minisign {

namespace {

// Key and signature files are tiny, so any text over 64 KiB is refused before it is split or
// decoded.
constexpr std::size_t kMaxFile = 64 * 1024;

// std::call_once runs sodium_init only for the first caller; if it throws, the flag stays unset
// and the next call tries again.
void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  });
}

std::optional<std::string> from_base64(std::string_view text) {
  // Room for the decoded bytes: each 4 Base64 characters give at most 3 bytes, plus slack, so a
  // 56-character key line gets 45 bytes and decodes to 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // The end check turns any character the decoder stops at, such as trailing text, into a failure
  // instead of a silently shorter result.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The file's lines, split at "\n" with one "\r" before it removed; a last empty line
// (the file ends with a line feed) is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // For "a\r\nb\n" the result is "a" and "b"; an inner empty line, as in "a\n\nb", is kept and so
  // changes the line counts the parsers check.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Callers have already checked the decoded length, so the source always holds at least N bytes.
template <std::size_t N>
void take(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  std::string out;
  // Walks the id backwards, so an id whose bytes are 01 02 … 08 prints as 0807060504030201.
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

tol::Result<PublicKey> public_key_file(std::string_view text) {
  const char* bad = "the updater's public key is not a minisign public key";
  if (text.size() > kMaxFile) return tol::err(bad);
  auto lines = lines_of(text);
  // Exactly two lines: the untrusted comment and the Base64 key line.
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment: ")) return tol::err(bad);
  auto raw = from_base64(lines[1]);
  // The decoded key line is 2 algorithm bytes "Ed", 8 key-id bytes and 32 Ed25519 key bytes, 42 in
  // all.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return tol::err(bad);
  PublicKey key;
  take(key.id, std::string_view(*raw).substr(2, 8));
  take(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

tol::Result<PublicKey> public_key_base64(std::string_view base64_of_file) {
  init();
  auto text = from_base64(base64_of_file);
  if (!text) return tol::err("the updater's public key is not a minisign public key");
  return public_key_file(*text);
}

tol::Result<Signature> signature_file(std::string_view text) {
  const char* bad = "the release signature is not a minisign signature";
  if (text.size() > kMaxFile) return tol::err(bad);
  auto lines = lines_of(text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // Four lines in a fixed order: untrusted comment, signature line, trusted comment, global
  // signature.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment: ") || !lines[2].starts_with(kTrusted))
    return tol::err(bad);
  auto raw = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // The signature line decodes to 2 algorithm bytes, 8 id bytes and a 64-byte signature (74 in
  // all); the global line is a bare 64-byte signature.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return tol::err(bad);
  Signature sig;
  std::string_view alg = std::string_view(*raw).substr(0, 2);
  // "ED" marks the prehashed kind. "Ed" still parses so that verify can refuse it by name, and any
  // other tag is refused here.
  if (alg == "ED") sig.prehashed = true;
  else if (alg != "Ed") return tol::err(bad);
  take(sig.id, std::string_view(*raw).substr(2, 8));
  take(sig.sig, std::string_view(*raw).substr(10, 64));
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  take(sig.global_sig, *global);
  return sig;
}

tol::Result<Signature> signature_base64(std::string_view base64_of_file) {
  init();
  auto text = from_base64(base64_of_file);
  if (!text) return tol::err("the release signature is not a minisign signature");
  return signature_file(*text);
}

Hasher::Hasher() {
  init();
  // Unkeyed, with the 64-byte output size that Hash holds.
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Hasher::update(std::string_view bytes) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Hash Hasher::finish() {
  Hash out{};
  crypto_generichash_final(&state_, out.data(), out.size());
  return out;
}

tol::Result<void> verify(const PublicKey& key, const Signature& sig, const Hash& file_hash) {
  init();
  if (!sig.prehashed) return tol::err("the release signature is of minisign's legacy kind (not prehashed)");
  if (sig.id != key.id)
    return tol::err("the release is signed with another key ({} instead of {})", key_id_text(sig.id),
                    key_id_text(key.id));
  // The signed message is the 64-byte hash, not the file's bytes.
  if (crypto_sign_verify_detached(sig.sig.data(), file_hash.data(), file_hash.size(), key.key.data()) != 0)
    return tol::err("the release signature does not match the download");
  // The global signature covers the 64 signature bytes followed by the trusted comment's text, so
  // changing either one breaks it.
  std::string signed_comment(reinterpret_cast<const char*>(sig.sig.data()), sig.sig.size());
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_sig.data(), reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return tol::err("the release signature's trusted comment was changed");
  return {};
}

bool names_version(const Signature& sig, std::string_view version) {
  const std::string want = "version:" + std::string(version);
  std::string_view rest = sig.trusted_comment;
  // Compares whole tokens separated by spaces or tabs; with version 1.2.3, the comment "file:x
  // version:1.2.3" matches but "version:1.2.30" does not.
  while (!rest.empty()) {
    auto start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    auto end = rest.find_first_of(" \t");
    if (rest.substr(0, end) == want) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return false;
}

}  // namespace minisign
