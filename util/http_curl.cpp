#include "util/http.hpp"

#include "util/text.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace util {

namespace {

void initCurlOnce()
{
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

struct EasyDeleter
{
  void operator()(CURL* h) const
  {
    curl_easy_cleanup(h);
  }
};
struct SlistDeleter
{
  void operator()(curl_slist* l) const
  {
    curl_slist_free_all(l);
  }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// What the callbacks learn while a transfer runs. `finalHeaders` is set once the headers of a
// response that curl will not follow have arrived, so a later failure is one of the body.
struct Exchange
{
  std::string body;
  long status = 0;
  bool location = false;
  bool finalHeaders = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user)
{
  static_cast<Exchange*>(user)->body.append(data, size * count);
  return size * count;
}

// curl hands over the headers of every response, redirects included, one line at a time.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
  auto& ex = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    ex.status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
    ex.location = false;
    ex.finalHeaders = false;
  } else if (toLower(line.substr(0, 9)) == "location:") {
    ex.location = true;
  } else if (line == "\r\n" || line == "\n") {
    const bool informational = ex.status < 200;
    const bool followed = ex.status >= 300 && ex.status < 400 && ex.location;
    ex.finalHeaders = !informational && !followed;
  }
  return size * count;
}

void restrictProtocols(CURL* h)
{
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, long{CURLPROTO_HTTP | CURLPROTO_HTTPS});
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, long{CURLPROTO_HTTP | CURLPROTO_HTTPS});
#endif
}

// SSL_CERT_FILE and SSL_CERT_DIR are read like curl's own tool does: they are configuration of
// the operating system's TLS setup, not settings of this program.
void trustRoots(CURL* h)
{
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  }
}

void setMethodAndBody(CURL* h, const HttpRequest& req)
{
  if (req.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
  }
  if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.method != (req.body ? "POST" : "GET")) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
}

HeaderList headerList(const HttpRequest& req)
{
  curl_slist* list = nullptr;
  for (const auto& header : req.headers) {
    list = curl_slist_append(list, header.c_str());
  }
  // An empty "Expect:" stops curl from waiting for "100 Continue" before a large body.
  list = curl_slist_append(list, "Expect:");
  return HeaderList(list);
}

// curl's detail text already names the failure ("Failed to connect to 127.0.0.1 port 8080 after
// 0 ms: Couldn't connect to server"); the generic text of the code is the fallback.
Error transferError(CURLcode rc, const char* detail)
{
  return Error{detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(rc))};
}

Result<HttpResponse> perform(const HttpRequest& req)
{
  initCurlOnce();
  EasyHandle h(curl_easy_init());
  if (!h) {
    return fail("failed to initialise the HTTP client");
  }
  Exchange ex;
  char detail[CURL_ERROR_SIZE] = "";
  CURL* e = h.get();
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  restrictProtocols(e);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  trustRoots(e);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);
  setMethodAndBody(e, req);
  const HeaderList headers = headerList(req);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(e);
  if (rc != CURLE_OK && (!ex.finalHeaders || rc == CURLE_TOO_MANY_REDIRECTS)) {
    return std::unexpected(transferError(rc, detail));
  }
  HttpResponse response;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(ex.body);
  if (rc != CURLE_OK) {
    response.bodyError = transferError(rc, detail);
  }
  return response;
}

} // namespace

HttpClient curlHttpClient()
{
  return [](const HttpRequest& req) { return perform(req); };
}

} // namespace util
