// The launcher's one HTTP client, on libcurl, for the release manifest and the release
// download: https only, every redirect target too (anything else fails before a byte is
// sent to it), a time limit for the whole request, the system's trust store unless a
// test hands its own certificate authority, and bounded bodies. The download hands each
// chunk to the caller as it arrives and keeps nothing. Blocks its thread.
// Each request runs in a short-lived child that is this same program (serve_if_child):
// libcurl and the TLS libraries under it load there and leave with it, so the process
// that asked (the window's, for one) never maps them. The child hands the answer back
// through a pipe; the calling thread reads it, and kills and reaps the child on every
// path.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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

// The request's own side, which every program that can make a request calls first
// thing with its arguments: when they are a request's child's, makes that request and
// answers the exit code to end with; nothing otherwise.
std::optional<int> serve_if_child(std::span<const std::string> args);

}  // namespace tol::http
