// One download and verification of a release as the updater service does it: the archive
// fetched over HTTPS into a file while it is hashed, then its minisign signature checked.
// Prints the seconds it took; the peak memory is read by the caller (scripts/bench).
// Usage: update_download_bench URL CA_FILE PUBLIC_KEY_FILE SIGNATURE_FILE OUT_FILE
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/fileio.h"
#include "update/http.h"
#include "update/minisign.h"
#include "update/service.h"

using namespace tol;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: update_download_bench URL CA_FILE PUBLIC_KEY_FILE SIGNATURE_FILE OUT_FILE\n", stderr);
    return 2;
  }
  auto key = minisign::public_key_file(read_bytes(argv[3]).value_or(""));
  auto sig = minisign::signature_file(read_bytes(argv[4]).value_or(""));
  if (!key || !sig) {
    std::fputs("update_download_bench: unreadable key or signature\n", stderr);
    return 1;
  }
  std::filesystem::remove(argv[5]);
  auto start = std::chrono::steady_clock::now();
  std::uint64_t bytes = 0;
  auto r = update::download_release(
      argv[1], argv[5], http::Options{std::chrono::seconds(300), std::string(argv[2]), std::uint64_t(1) << 30}, *key,
      *sig, [&](std::uint64_t n, std::optional<std::uint64_t>) { bytes += n; }, [] {});
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    std::fprintf(stderr, "update_download_bench: %s\n", r.error().text().c_str());
    return 1;
  }
  std::printf("%.3f %llu\n", secs, static_cast<unsigned long long>(bytes));
  return 0;
}
