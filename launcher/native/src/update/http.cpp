#include "update/http.h"

// Only the types and constants: the functions come from the library loaded below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <algorithm>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/fileio.h"
#include "core/process.h"
#include "core/text.h"
#include "platform/platform.h"
#include "update/library.h"

namespace tol::http {

namespace {

// ---- The request, in the child ----

// libcurl and the TLS libraries under it are loaded by the child's request: the process
// that asked never maps them.
#define CURL_FUNCTIONS(F)                                                                                            \
  F(curl_global_init) F(curl_easy_init) F(curl_easy_setopt) F(curl_easy_perform) F(curl_easy_getinfo)                \
  F(curl_easy_cleanup) F(curl_easy_strerror) F(curl_slist_append) F(curl_slist_free_all)
struct Curl {
  CURL_FUNCTIONS(TOL_LIBRARY_MEMBER)
};

Result<Curl> load_curl() {
  auto c = TRY(library::load<Curl>("libcurl", TOL_CURL_LIBRARY, [](void* l, Curl& t) {
    return true CURL_FUNCTIONS(TOL_LIBRARY_FOUND);
  }));
  if (c.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return err("libcurl could not start");
  return c;
}

// The library's functions, or why they are missing: loaded once, by the first request.
const Result<Curl>& curl() {
  static const Result<Curl> loaded = load_curl();
  return loaded;
}

struct Easy {
  const Curl* api = nullptr;
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  ~Easy() {
    if (curl) api->curl_easy_cleanup(curl);
    if (headers) api->curl_slist_free_all(headers);
  }
};

// The request's common options; the write callback and its data are the caller's.
Result<std::unique_ptr<Easy>> easy(const std::string& url, const Options& o) {
  const auto& api = curl();
  if (!api) return err_at(url, api.error());
  auto e = std::make_unique<Easy>();
  e->api = &*api;
  e->curl = api->curl_easy_init();
  if (!e->curl) return err("libcurl could not start a request");
  CURL* c = e->curl;
  api->curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  api->curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  api->curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  api->curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api->curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  api->curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(o.limit.count()));
  api->curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api->curl_easy_setopt(c, CURLOPT_USERAGENT, "tolvarinde-launcher");
  api->curl_easy_setopt(c, CURLOPT_ERRORBUFFER, e->error);
  api->curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_bytes));
  if (o.ca_file) api->curl_easy_setopt(c, CURLOPT_CAINFO, o.ca_file->c_str());
  if (o.accept) {
    e->headers = api->curl_slist_append(nullptr, ("Accept: " + *o.accept).c_str());
    if (!e->headers) return err("libcurl could not start a request");
    api->curl_easy_setopt(c, CURLOPT_HTTPHEADER, e->headers);
  }
  return e;
}

std::string failure(const std::string& url, const Easy& e, CURLcode code) {
  return fmt::format("{}: {}", url, e.error[0] ? e.error : e.api->curl_easy_strerror(code));
}

struct GetState {
  std::string body;
  std::uint64_t max = 0;
  bool too_long = false;
};

struct DownloadState {
  const Curl* api = nullptr;
  CURL* curl = nullptr;
  const Sink* sink = nullptr;
  std::uint64_t got = 0, max = 0;
  std::optional<Error> stopped;  // why the callback stopped the transfer
};

std::size_t on_get(char* data, std::size_t, std::size_t n, void* user) {
  auto* st = static_cast<GetState*>(user);
  if (st->body.size() + n > st->max) {
    st->body.append(data, st->max - st->body.size());
    st->too_long = true;
    return 0;
  }
  st->body.append(data, n);
  return n;
}

std::size_t on_download(char* data, std::size_t, std::size_t n, void* user) {
  auto* st = static_cast<DownloadState*>(user);
  long status = 0;
  st->api->curl_easy_getinfo(st->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    st->stopped = fmt::format("the server answered HTTP {}", status);
    return 0;
  }
  if (st->got + n > st->max) {
    st->stopped = "the download is larger than a release can be";
    return 0;
  }
  curl_off_t length = -1;
  st->api->curl_easy_getinfo(st->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> total;
  if (length >= 0) total = static_cast<std::uint64_t>(length);
  st->got += n;
  if (auto r = (*st->sink)(std::string_view(data, n), total); !r) {
    st->stopped = r.error();
    return 0;
  }
  return n;
}

// The request itself, in this process (the child's side).
Result<Reply> fetch(const std::string& url, const Options& options) {
  auto e = TRY(easy(url, options));
  GetState st;
  st.max = options.max_bytes;
  e->api->curl_easy_setopt(e->curl, CURLOPT_WRITEFUNCTION, on_get);
  e->api->curl_easy_setopt(e->curl, CURLOPT_WRITEDATA, &st);
  CURLcode code = e->api->curl_easy_perform(e->curl);
  Reply reply;
  reply.cut = st.too_long || code == CURLE_FILESIZE_EXCEEDED;
  if (code != CURLE_OK && !reply.cut) return err(failure(url, *e, code));
  e->api->curl_easy_getinfo(e->curl, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(st.body);
  return reply;
}

Result<void> fetch_to(const std::string& url, const Options& options, const Sink& sink) {
  auto e = TRY(easy(url, options));
  DownloadState st;
  st.api = e->api;
  st.curl = e->curl;
  st.sink = &sink;
  st.max = options.max_bytes;
  e->api->curl_easy_setopt(e->curl, CURLOPT_WRITEFUNCTION, on_download);
  e->api->curl_easy_setopt(e->curl, CURLOPT_WRITEDATA, &st);
  e->api->curl_easy_setopt(e->curl, CURLOPT_FAILONERROR, 1L);
  e->api->curl_easy_setopt(e->curl, CURLOPT_BUFFERSIZE, 256L * 1024);  // fewer, larger writes
  CURLcode code = e->api->curl_easy_perform(e->curl);
  if (st.stopped) return err_at(url, *st.stopped);
  if (code == CURLE_FILESIZE_EXCEEDED) return err("{}: the download is larger than a release can be", url);
  if (code != CURLE_OK) return err(failure(url, *e, code));
  long status = 0;
  e->api->curl_easy_getinfo(e->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return err("{}: the server answered HTTP {}", url, status);
  return {};
}

// ---- The records ----

// The child's standard output is a run of records: a kind byte, the payload's length (4
// bytes, little-endian), the payload. A request's records are its body in chunks (a
// download announces the total length, 8 bytes or none, before its first chunk and
// whenever it changes), then one end record: the reply of a get (status, 8 bytes, and
// cut, 1), the success of a download (empty), or the error text.
enum class Record : std::uint8_t { Chunk = 'c', Total = 't', Reply = 'r', Done = 'd', Failed = 'e' };
constexpr std::size_t kHeader = 5;
constexpr std::size_t kMaxChunk = 256 * 1024;
constexpr std::size_t kMaxWhy = 4096;  // an error text's length past the URL
constexpr std::string_view kChildFlag = "--http-child";
// libcurl's own time limit ends a request; this long past it the child is stuck and is
// killed.
constexpr std::chrono::seconds kStuckMargin{30};

// ---- The child's side ----

// Writes records to standard output; after a failed write (the caller has gone) it writes
// nothing more.
class RecordWriter {
 public:
  bool put(Record kind, std::string_view payload) {
    if (broken_) return false;
    header_.clear();
    ByteWriter(header_).u8(static_cast<std::uint8_t>(kind)).u32(static_cast<std::uint32_t>(payload.size()));
    // Two writes rather than a copy of the payload behind the header.
    broken_ = write_all(STDOUT_FILENO, as_chars(header_)) != 0 || write_all(STDOUT_FILENO, payload) != 0;
    return !broken_;
  }
  bool put_chunks(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += kMaxChunk)
      if (!put(Record::Chunk, bytes.substr(at, kMaxChunk))) return false;
    return true;
  }
  bool broken() const { return broken_; }

 private:
  Bytes header_;
  bool broken_ = false;
};

struct ChildRequest {
  bool download = false;
  std::string url;
  Options options;
};

// KIND URL LIMIT MAX_BYTES [--ca FILE] [--accept VALUE], each option at most once.
std::optional<ChildRequest> parse_request(std::span<const std::string> args) {
  if (args.size() < 4 || args.size() % 2 != 0) return std::nullopt;
  ChildRequest r;
  if (args[0] == "download") r.download = true;
  else if (args[0] != "get") return std::nullopt;
  r.url = args[1];
  auto limit = decimal<std::uint32_t>(args[2]);
  auto max = decimal<std::uint64_t>(args[3]);
  if (r.url.empty() || !limit || !max) return std::nullopt;
  r.options.limit = std::chrono::seconds(*limit);
  r.options.max_bytes = *max;
  for (std::size_t i = 4; i < args.size(); i += 2) {
    std::optional<std::string>* option = args[i] == "--ca"       ? &r.options.ca_file
                                         : args[i] == "--accept" ? &r.options.accept
                                                                 : nullptr;
    if (!option || *option) return std::nullopt;
    *option = args[i + 1];
  }
  return r;
}

// Makes the request and writes its records: 0, or 1 when the caller stopped reading.
int serve(const ChildRequest& r) {
  RecordWriter out;
  auto failed = [&](const Error& e) { return out.put(Record::Failed, e.text()) ? 0 : 1; };
  if (!r.download) {
    auto reply = fetch(r.url, r.options);
    if (!reply) return failed(reply.error());
    Bytes end;
    ByteWriter(end).u64(static_cast<std::uint64_t>(reply->status)).u8(reply->cut ? 1 : 0);
    return out.put_chunks(reply->body) && out.put(Record::Reply, as_chars(end)) ? 0 : 1;
  }
  bool announced = false;
  std::optional<std::uint64_t> total;
  auto done = fetch_to(r.url, r.options, [&](std::string_view chunk, std::optional<std::uint64_t> now) -> Result<void> {
    if (!announced || now != total) {
      Bytes length;
      if (now) ByteWriter(length).u64(*now);
      out.put(Record::Total, as_chars(length));
      announced = true;
      total = now;
    }
    if (!out.put_chunks(chunk)) return err("the launcher stopped reading");
    return {};
  });
  if (out.broken()) return 1;
  if (!done) return failed(done.error());
  return out.put(Record::Done, {}) ? 0 : 1;
}

// ---- The caller's side ----

// A request's child and the read end of its output. Going away, it kills the child,
// whatever the child still does (by then its answer is read, or no longer wanted), and
// reaps it.
class RequestChild {
 public:
  RequestChild(const std::string& url, Child child, std::chrono::seconds limit)
      : url_(url), pid_(child.release()), out_(std::move(child.out)) {
    if (limit.count() > 0) deadline_ = Clock::now() + limit + kStuckMargin;
#ifdef F_SETPIPE_SZ
    ::fcntl(out_.get(), F_SETPIPE_SZ, 1 << 20);  // fewer wake-ups per chunk; on failure the default stays
#endif
  }
  RequestChild(const RequestChild&) = delete;
  ~RequestChild() {
    ::kill(pid_, SIGKILL);
    out_.reset();
    (void)wait_status(pid_);
  }

  // Reads exactly `n` bytes into `into`: false when the output ended first.
  Result<bool> read(char* into, std::size_t n) {
    std::size_t have = 0;
    while (have < n) {
      TRY(wait_readable());
      ssize_t r = ::read(out_.get(), into + have, n - have);
      if (r == 0) return false;
      if (r > 0) have += static_cast<std::size_t>(r);
      else if (errno != EINTR) return err_code(errno, "{}: {}", url_, sys_error(errno));
    }
    return true;
  }

 private:
  using Clock = std::chrono::steady_clock;

  Result<void> wait_readable() {
    for (;;) {
      int ms = -1;
      if (deadline_) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
        if (left <= 0) return err("{}: the request did not end in time", url_);
        ms = static_cast<int>(std::min<long long>(left, INT_MAX));
      }
      pollfd p{out_.get(), POLLIN, 0};
      int r = ::poll(&p, 1, ms);
      if (r > 0 || (r < 0 && errno != EINTR)) return {};  // the read tells the rest
    }
  }

  const std::string& url_;
  pid_t pid_;
  UniqueFd out_;
  std::optional<Clock::time_point> deadline_;
};

// A record out of place or of a length its kind cannot have.
std::unexpected<Error> nonsense(const std::string& url) {
  return err("{}: the request's process answered something that makes no sense", url);
}

// What the caller makes of a record (chunks within their bounds; an error text ends the
// request with that text before it gets here): true for the request's end. Its error
// stops the request with that error.
using OnRecord = std::function<Result<bool>(Record kind, std::string_view payload)>;

// Runs the request in a child that is this same program, handing its records to
// `on_record` until the end record.
Result<void> in_child(const std::string& url, const Options& o, std::string_view kind, const OnRecord& on_record) {
  SpawnOptions command;
  command.program = platform::running_program().string();
  command.args = {std::string(kChildFlag), std::string(kind), url, std::to_string(o.limit.count()),
                  std::to_string(o.max_bytes)};
  if (o.ca_file) command.args.insert(command.args.end(), {"--ca", *o.ca_file});
  if (o.accept) command.args.insert(command.args.end(), {"--accept", *o.accept});
  command.out = Stream::Pipe;
  auto started = spawn(command);
  if (!started) return err_at(url, started.error());
  RequestChild child(url, std::move(*started), o.limit);
  std::string payload;
  std::uint64_t body = 0;
  for (;;) {
    char header[kHeader];
    if (!TRY(child.read(header, kHeader))) break;
    ByteReader fields(as_bytes(std::string_view(header, kHeader)));
    auto record = static_cast<Record>(fields.u8());
    std::uint32_t length = fields.u32();
    if (length > std::max(kMaxChunk, url.size() + kMaxWhy)) return nonsense(url);
    if (record == Record::Chunk && (length > kMaxChunk || length > o.max_bytes - body)) return nonsense(url);
    if (record == Record::Failed && length > url.size() + kMaxWhy) return nonsense(url);
    payload.resize(length);
    if (!TRY(child.read(payload.data(), length))) break;
    if (record == Record::Failed) return err(std::move(payload));
    if (record == Record::Chunk) body += length;
    if (TRY(on_record(record, payload))) return {};
  }
  return err("{}: the request's process ended without an answer", url);
}

}  // namespace

std::optional<int> serve_if_child(std::span<const std::string> args) {
  if (args.size() < 2 || args[1] != kChildFlag) return std::nullopt;
  survive_closed_pipes();  // a caller that has gone makes a write fail instead of ending this process
  auto request = parse_request(args.subspan(2));
  if (!request) {
    std::fputs("the request's arguments are malformed\n", stderr);
    return 2;
  }
  return serve(*request);
}

Result<Reply> get(const std::string& url, const Options& options) {
  Reply reply;
  TRY(in_child(url, options, "get", [&](Record kind, std::string_view payload) -> Result<bool> {
    switch (kind) {
      case Record::Chunk:
        reply.body += payload;
        return false;
      case Record::Reply: {
        ByteReader end(as_bytes(payload));
        reply.status = static_cast<long>(end.u64());
        std::uint8_t cut = end.u8();
        if (!end.ok() || !end.at_end() || cut > 1) return nonsense(url);
        reply.cut = cut == 1;
        return true;
      }
      default:
        return nonsense(url);
    }
  }));
  return reply;
}

Result<void> download(const std::string& url, const Options& options, const Sink& sink) {
  std::optional<std::uint64_t> total;
  return in_child(url, options, "download", [&](Record kind, std::string_view payload) -> Result<bool> {
    switch (kind) {
      case Record::Chunk:
        if (auto r = sink(payload, total); !r) return err_at(url, r.error());
        return false;
      case Record::Total:
        if (payload.size() != 0 && payload.size() != 8) return nonsense(url);
        total = payload.empty() ? std::nullopt : std::optional(ByteReader(as_bytes(payload)).u64());
        return false;
      case Record::Done:
        if (!payload.empty()) return nonsense(url);
        return true;
      default:
        return nonsense(url);
    }
  });
}

}  // namespace tol::http
