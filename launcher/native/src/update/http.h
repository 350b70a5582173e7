// HTTPS requests of the updater service, through libcurl: https only (redirects too),
// a time limit for the whole request, the system's trust store unless a test hands its
// own certificate authority, and bounded bodies. The download hands each chunk to the
// caller as it arrives and keeps nothing.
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
};

struct Reply {
  long status = 0;
  std::string body;
};

// One GET; any HTTP status is a reply. Fails when no answer came, or the body is longer
// than max_bytes.
Result<Reply> get(const std::string& url, const Options& options);

// A chunk of the body and the length the server announced (none when it did not). An
// error text stops the download with that text.
using Sink = std::function<Result<void>(std::string_view chunk, std::optional<std::uint64_t> total)>;

// One GET whose body goes to `sink`; anything but a 200 answer, or more than max_bytes,
// fails.
Result<void> download(const std::string& url, const Options& options, const Sink& sink);

}  // namespace tol::http
