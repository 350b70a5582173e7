#include "update/http.h"

// Only the types and constants: the functions come from the library loaded below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>

#include <fmt/format.h>

namespace tol::http {

namespace {

// libcurl and the TLS libraries under it are loaded by the first request, not at the
// process start: the window opens without them, and most runs never make a request.
struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

template <typename F>
bool resolve(void* library, const char* name, F& f) {
  f = reinterpret_cast<F>(::dlsym(library, name));
  return f != nullptr;
}

Result<Curl> load_curl() {
  void* library = ::dlopen(TOL_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    return err("libcurl could not be loaded: {}", why ? why : TOL_CURL_LIBRARY);
  }
  Curl c{};
  bool all = resolve(library, "curl_global_init", c.global_init) && resolve(library, "curl_easy_init", c.easy_init) &&
             resolve(library, "curl_easy_setopt", c.easy_setopt) &&
             resolve(library, "curl_easy_perform", c.easy_perform) &&
             resolve(library, "curl_easy_getinfo", c.easy_getinfo) &&
             resolve(library, "curl_easy_cleanup", c.easy_cleanup) &&
             resolve(library, "curl_easy_strerror", c.easy_strerror) &&
             resolve(library, "curl_slist_append", c.slist_append) &&
             resolve(library, "curl_slist_free_all", c.slist_free_all);
  if (!all) return err("libcurl could not be loaded: {} lacks a function the launcher calls", TOL_CURL_LIBRARY);
  if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return err("libcurl could not start");
  return c;  // the library stays loaded until the process ends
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
    if (curl) api->easy_cleanup(curl);
    if (headers) api->slist_free_all(headers);
  }
};

// The request's common options; the write callback and its data are the caller's.
Result<std::unique_ptr<Easy>> easy(const std::string& url, const Options& o) {
  const auto& api = curl();
  if (!api) return err_at(url, api.error());
  auto e = std::make_unique<Easy>();
  e->api = &*api;
  e->curl = api->easy_init();
  if (!e->curl) return err("libcurl could not start a request");
  CURL* c = e->curl;
  api->easy_setopt(c, CURLOPT_URL, url.c_str());
  api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  api->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api->easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  api->easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(o.limit.count()));
  api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(c, CURLOPT_USERAGENT, "tolvarinde-launcher");
  api->easy_setopt(c, CURLOPT_ERRORBUFFER, e->error);
  api->easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_bytes));
  if (o.ca_file) api->easy_setopt(c, CURLOPT_CAINFO, o.ca_file->c_str());
  if (o.accept) {
    e->headers = api->slist_append(nullptr, ("Accept: " + *o.accept).c_str());
    if (!e->headers) return err("libcurl could not start a request");
    api->easy_setopt(c, CURLOPT_HTTPHEADER, e->headers);
  }
  return e;
}

std::string failure(const std::string& url, const Easy& e, CURLcode code) {
  return fmt::format("{}: {}", url, e.error[0] ? e.error : e.api->easy_strerror(code));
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
  st->api->easy_getinfo(st->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    st->stopped = fmt::format("the server answered HTTP {}", status);
    return 0;
  }
  if (st->got + n > st->max) {
    st->stopped = "the download is larger than a release can be";
    return 0;
  }
  curl_off_t length = -1;
  st->api->easy_getinfo(st->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> total;
  if (length >= 0) total = static_cast<std::uint64_t>(length);
  st->got += n;
  if (auto r = (*st->sink)(std::string_view(data, n), total); !r) {
    st->stopped = r.error();
    return 0;
  }
  return n;
}

}  // namespace

Result<Reply> get(const std::string& url, const Options& options) {
  auto e = TRY(easy(url, options));
  GetState st;
  st.max = options.max_bytes;
  e->api->easy_setopt(e->curl, CURLOPT_WRITEFUNCTION, on_get);
  e->api->easy_setopt(e->curl, CURLOPT_WRITEDATA, &st);
  CURLcode code = e->api->easy_perform(e->curl);
  Reply reply;
  reply.cut = st.too_long || code == CURLE_FILESIZE_EXCEEDED;
  if (code != CURLE_OK && !reply.cut) return err(failure(url, *e, code));
  e->api->easy_getinfo(e->curl, CURLINFO_RESPONSE_CODE, &reply.status);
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
  e->api->easy_setopt(e->curl, CURLOPT_WRITEFUNCTION, on_download);
  e->api->easy_setopt(e->curl, CURLOPT_WRITEDATA, &st);
  e->api->easy_setopt(e->curl, CURLOPT_FAILONERROR, 1L);
  e->api->easy_setopt(e->curl, CURLOPT_BUFFERSIZE, 256L * 1024);  // fewer, larger writes
  CURLcode code = e->api->easy_perform(e->curl);
  if (st.stopped) return err_at(url, *st.stopped);
  if (code == CURLE_FILESIZE_EXCEEDED) return err("{}: the download is larger than a release can be", url);
  if (code != CURLE_OK) return err(failure(url, *e, code));
  long status = 0;
  e->api->easy_getinfo(e->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return err("{}: the server answered HTTP {}", url, status);
  return {};
}

}  // namespace tol::http
