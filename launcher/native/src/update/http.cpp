#include "update/http.h"

// Only the types and constants: the functions come from the library loaded below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/process.h"
#include "platform/platform.h"
#include "update/library.h"

namespace tol::http {

namespace {

// libcurl and the TLS libraries under it are loaded by the first request: a run that makes
// none never maps them.
#define CURL_FUNCTIONS(F)                                                                                            \
  F(curl_global_init) F(curl_easy_init) F(curl_easy_setopt) F(curl_easy_perform) F(curl_easy_getinfo)                \
  F(curl_easy_cleanup) F(curl_easy_strerror) F(curl_slist_append) F(curl_slist_free_all)
struct Curl {
  CURL_FUNCTIONS(TOL_LIBRARY_MEMBER)
};

Result<Curl> load_curl() {
  auto c = TRY(library::load<Curl>("libcurl", platform::kLibraries.curl, [](void* l, Curl& t) {
    return true CURL_FUNCTIONS(TOL_LIBRARY_FOUND);
  }));
  if (c.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return err("libcurl could not start");
  // A server that drops the connection makes a write fail rather than end the launcher.
  survive_closed_pipes();
  return c;
}

// The library's functions, or why they are missing: loaded once, by the first request.
const Result<Curl>& curl() {
  static const auto& loaded = *new const Result<Curl>(load_curl());  // never destroyed (core/threads.h)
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

// libcurl keeps at most this much of one header line (CURL_MAX_HTTP_HEADER).
constexpr int kHeaderLimitKb = 100;
// How libcurl 8.6 and later says a header was too long; earlier ones said CURLE_OUT_OF_MEMORY.
constexpr int kCurlTooLarge = 100;

std::string failure(const std::string& url, const Easy& e, CURLcode code) {
  // A header line beyond libcurl's limit ends the request as "Out of memory" (before 8.6)
  // with no text of its own. Before any byte of the body, that is the header.
  curl_off_t body = 0;
  e.api->curl_easy_getinfo(e.curl, CURLINFO_SIZE_DOWNLOAD_T, &body);
  if ((code == CURLE_OUT_OF_MEMORY || static_cast<int>(code) == kCurlTooLarge) && body == 0)
    return fmt::format("{}: the server sent a header longer than {} KB", url, kHeaderLimitKb);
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
  std::optional<Error> aborted;  // why the callback aborted the transfer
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
    st->aborted = fmt::format("the server answered HTTP {}", status);
    return 0;
  }
  if (st->got + n > st->max) {
    st->aborted = "the download is larger than a release can be";
    return 0;
  }
  curl_off_t length = -1;
  st->api->curl_easy_getinfo(st->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> total;
  if (length >= 0) total = static_cast<std::uint64_t>(length);
  st->got += n;
  if (auto r = (*st->sink)(std::string_view(data, n), total); !r) {
    st->aborted = r.error();
    return 0;
  }
  return n;
}

}  // namespace

Result<Reply> get(const std::string& url, const Options& options) {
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

Result<void> download(const std::string& url, const Options& options, const Sink& sink) {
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
  if (st.aborted) return err_at(url, *st.aborted);
  if (code == CURLE_FILESIZE_EXCEEDED) return err("{}: the download is larger than a release can be", url);
  if (code != CURLE_OK) return err(failure(url, *e, code));
  long status = 0;
  e->api->curl_easy_getinfo(e->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return err("{}: the server answered HTTP {}", url, status);
  return {};
}

}  // namespace tol::http
