// The launcher's one HTTP client, on libcurl, for the release manifest and the release
// download: https only, every redirect target too (anything else fails before a byte is
// sent to it), a time limit for the whole request, the system's trust store unless a
// test hands its own certificate authority, and bounded bodies. The download hands each
// chunk to the caller as it arrives and keeps nothing; the caller's error stops it.
// A request blocks its thread, a pool's (the update check's on the blocking pool), never
// the main thread's; any number may run at once. libcurl and the TLS libraries under it
// are loaded by the first request (a missing libcurl fails the request, nothing else): a
// run that makes none never maps them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace tol::http {

struct Options {
  std::chrono::seconds limit{300};
  std::optional<std::string> ca_file;
  std::uint64_t max_bytes = 1 << 20;
  std::optional<std::string> accept;  // the Accept header's value
};

struct Reply {
  long status = 0;
  std::string body;
  bool cut = false;  // the body was longer than max_bytes: `body` holds its first part
};

// One GET; any HTTP status is a reply. Fails with "{url}: {why}" when no answer came.
Result<Reply> get(const std::string& url, const Options& options);

// A chunk of the body and the length the server announced (none when it did not). An
// error text stops the download with that text.
using Sink = std::function<Result<void>(std::string_view chunk, std::optional<std::uint64_t> total)>;

// One GET whose body goes to `sink`; anything but a 200 answer, or more than max_bytes,
// fails.
Result<void> download(const std::string& url, const Options& options, const Sink& sink);

}  // namespace tol::http
