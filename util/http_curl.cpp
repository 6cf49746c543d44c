#include "util/http.hpp"

#include "util/http_trust.hpp"
#include "util/text.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>

namespace util {

namespace {

namespace trust = http_trust;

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
  std::size_t maxBody = 0;
  bool bodyTooLarge = false;
  long status = 0;
  bool location = false;
  std::string locationScheme; // of the last response's Location, lower case
  bool finalHeaders = false;
  std::optional<std::chrono::system_clock::time_point> date; // of the last response
};

// One handle for every request of a client: libcurl keeps its open connections, its DNS
// answers and TLS sessions with the handle, and the trust store is kept beside it.
struct Session
{
  trust::TrustSources sources;
  std::optional<std::string> systemFile; // libcurl's built-in CA file
  std::optional<std::string> systemDir;  // libcurl's built-in CA directory
  trust::Store store;                    // loaded at the first TLS connection
  std::string storeError;                // why the last load failed
  char detail[CURL_ERROR_SIZE] = "";
  EasyHandle handle; // last, so that it goes first: it points at `detail`
};

size_t onBody(char* data, size_t size, size_t count, void* user)
{
  auto& ex = *static_cast<Exchange*>(user);
  if (ex.maxBody != 0 && size * count > ex.maxBody - ex.body.size()) {
    ex.bodyTooLarge = true;
    return 0; // ends the transfer
  }
  ex.body.append(data, size * count);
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
    ex.date.reset();
  } else if (toLower(line.substr(0, 5)) == "date:") {
    const std::string value(trimSpace(line.substr(5)));
    if (const time_t t = curl_getdate(value.c_str(), nullptr); t >= 0) {
      ex.date = std::chrono::system_clock::from_time_t(t);
    }
  } else if (toLower(line.substr(0, 9)) == "location:") {
    ex.location = true;
    const auto value = trimSpace(line.substr(9));
    const auto colon = value.find(':');
    ex.locationScheme = toLower(value.substr(0, colon == std::string_view::npos ? 0 : colon));
  } else if (line == "\r\n" || line == "\n") {
    const bool informational = ex.status < 200;
    const bool redirect = ex.status >= 300 && ex.status < 400 && ex.location;
    ex.finalHeaders = !informational && !redirect;
  }
  return size * count;
}

bool isRedirect(const Exchange& ex)
{
  return ex.status >= 300 && ex.status < 400 && ex.location;
}

bool startsOnHttps(std::string_view url)
{
  return toLower(url.substr(0, 8)) == "https://";
}

// A request that starts on HTTPS never continues in clear: its redirects may lead to https:
// URLs only.
void restrictProtocols(CURL* h, const HttpRequest& req)
{
  const bool https = startsOnHttps(req.url);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, long{CURLPROTO_HTTP | CURLPROTO_HTTPS});
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS,
                   https ? long{CURLPROTO_HTTPS} : long{CURLPROTO_HTTP | CURLPROTO_HTTPS});
#endif
  const bool follow = req.redirects == Redirects::follow;
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
}

// Setting CURLOPT_NOPROXY hides the user's no_proxy from curl, so it is read here the way
// curl reads it (the lower-case name first) and extended.
std::string noProxyList()
{
  const char* user = std::getenv("no_proxy");
  if (user == nullptr) {
    user = std::getenv("NO_PROXY");
  }
  const std::string_view own = "localhost,127.0.0.1,127.0.0.0/8,::1";
  if (user == nullptr || *user == '\0') {
    return std::string(own);
  }
  // curl takes "*" (no proxy for any host) only when it is the whole list.
  if (std::string_view(user) == "*") {
    return "*";
  }
  return std::string(own) + "," + user;
}

CURLcode onSslContext(CURL*, void* sslContext, void* user)
{
  auto& s = *static_cast<Session*>(user);
  if (!s.store) {
    auto loaded = trust::loadStore(s.sources, s.systemFile, s.systemDir);
    if (!loaded) {
      s.storeError = loaded.error().message;
      return CURLE_SSL_CACERT_BADFILE;
    }
    s.store = std::move(*loaded);
  }
  trust::useStore(sslContext, s.store);
  return CURLE_OK;
}

// The trust store is loaded once, by the first TLS connection, and handed to every later one;
// curl on its own would load the CA file again for each connection (tens of milliseconds of
// CPU for a system bundle).
void trustRoots(Session& s)
{
  CURL* h = s.handle.get();
  s.storeError.clear();
  static const bool shared = trust::sharedStoreSupported();
  if (shared && curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSslContext) == CURLE_OK) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &s);
    // curl fills each new context from these before the callback replaces its store: a
    // directory alone costs nothing until a look-up, whereas neither would make curl load the
    // default bundle.
    const auto& dir = s.sources.dir ? s.sources.dir : s.systemDir;
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, dir ? dir->c_str() : "/");
    return;
  }
  if (s.sources.file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, s.sources.file->c_str());
  }
  if (s.sources.dir) {
    curl_easy_setopt(h, CURLOPT_CAPATH, s.sources.dir->c_str());
  }
}

std::optional<std::string> builtInPath(CURL* h, CURLINFO what)
{
  char* path = nullptr;
  if (curl_easy_getinfo(h, what, &path) != CURLE_OK || path == nullptr || *path == '\0') {
    return std::nullopt;
  }
  return std::string(path);
}

// A new handle, and so new connections and a new store, whenever SSL_CERT_FILE or
// SSL_CERT_DIR change: a connection verified against the old CAs is not reused.
Status prepareHandle(Session& s)
{
  auto sources = trust::trustSourcesFromEnvironment();
  if (s.handle && sources == s.sources) {
    curl_easy_reset(s.handle.get());
    return {};
  }
  s.handle.reset();
  s.store.reset();
  s.sources = std::move(sources);
  initCurlOnce();
  s.handle.reset(curl_easy_init());
  if (!s.handle) {
    return fail("failed to initialise the HTTP client");
  }
#if LIBCURL_VERSION_NUM >= 0x075400
  s.systemFile = builtInPath(s.handle.get(), CURLINFO_CAINFO);
  s.systemDir = builtInPath(s.handle.get(), CURLINFO_CAPATH);
#endif
  return {};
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

void setLimits(CURL* h, const HttpRequest& req)
{
  const long fresh = req.connection == Connection::fresh ? 1L : 0L;
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, fresh);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, fresh);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connectTimeout.count()));
  if (req.lowSpeed) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, req.lowSpeed->bytesPerSecond);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.lowSpeed->window.count()));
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

std::string sizeText(std::size_t bytes)
{
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes % kMiB == 0) {
    return std::to_string(bytes / kMiB) + " MiB";
  }
  return std::to_string(bytes) + " bytes";
}

// curl would say that the protocol is "not supported or disabled", which hides that a server
// asked for it.
std::string refusedRedirectText(std::string_view requestUrl, const std::string& scheme)
{
  const bool plain =
      !scheme.empty() && scheme.size() <= 16
      && scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+.-") == std::string::npos;
  if (!plain) {
    return "refused to follow a redirect";
  }
  if (startsOnHttps(requestUrl) && scheme == "http") {
    return "refused to follow a redirect from HTTPS to plain HTTP";
  }
  return "refused to follow a redirect to a " + scheme + ": URL";
}

// curl's detail text already names the failure ("Failed to connect to 127.0.0.1 port 8080 after
// 0 ms: Couldn't connect to server"); the generic text of the code is the fallback.
Error transferError(CURLcode rc, const Session& s, const Exchange& ex)
{
  if (rc == CURLE_WRITE_ERROR && ex.bodyTooLarge) {
    return Error{"response body larger than " + sizeText(ex.maxBody)};
  }
  if (rc == CURLE_SSL_CACERT_BADFILE && !s.storeError.empty()) {
    return Error{s.storeError};
  }
  if (s.detail[0] != '\0') {
    return Error{std::string(s.detail)};
  }
  return Error{std::string(curl_easy_strerror(rc))};
}

Result<HttpResponse> perform(Session& s, const HttpRequest& req)
{
  KELVANE_TRY(prepareHandle(s));
  Exchange ex;
  ex.maxBody = req.maxBodyBytes;
  s.detail[0] = '\0';
  CURL* e = s.handle.get();
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.detail);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  restrictProtocols(e, req);
  const std::string noProxy = noProxyList();
  curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  trustRoots(s);
  setLimits(e, req);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);
  setMethodAndBody(e, req);
  const HeaderList headers = headerList(req);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  std::optional<std::string> refusedRedirect;
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && isRedirect(ex)) {
    refusedRedirect = refusedRedirectText(req.url, ex.locationScheme);
  }
  // The handle outlives this call; nothing of it may point at the request or `ex` any more.
  curl_easy_reset(e);

  if (req.redirects == Redirects::refuse && isRedirect(ex)) {
    return fail("the server answered with a redirect (HTTP " + std::to_string(ex.status)
                + "), which this request does not follow");
  }
  if (refusedRedirect) {
    return fail(*refusedRedirect);
  }
  if (rc != CURLE_OK && (!ex.finalHeaders || rc == CURLE_TOO_MANY_REDIRECTS)) {
    return std::unexpected(transferError(rc, s, ex));
  }
  HttpResponse response;
  response.status = status;
  response.body = std::move(ex.body);
  response.date = ex.date;
  if (rc != CURLE_OK) {
    response.bodyError = transferError(rc, s, ex);
  }
  return response;
}

} // namespace

HttpClient curlHttpClient()
{
  return [session = std::make_shared<Session>()](const HttpRequest& req) {
    return perform(*session, req);
  };
}

} // namespace util
