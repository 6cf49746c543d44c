#pragma once

#include "util/error.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace util {

// Whether a request follows the redirects it is answered with.
enum class Redirects {
  follow, // at most 10; from an https: URL to https: URLs only
  refuse, // a redirect answer (3xx with a location) is an error, never followed
};

// Whether a request may go over a connection kept open from an earlier one. libcurl sends a
// request again, on a new connection, when a kept one turns out to have been closed by the
// server before any answer: `fresh` is for requests that must never be sent twice.
enum class Connection {
  reuse, // a kept connection if there is one; the connection is kept afterwards
  fresh, // a new connection, closed after the exchange
};

// A transfer that moves fewer than `bytesPerSecond` bytes per second on average over `window`
// is ended as a failure.
struct LowSpeedLimit
{
  long bytesPerSecond = 1;
  std::chrono::seconds window{60};
};

struct HttpRequest
{
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;     // "Name: value", nothing else is added by us
  std::optional<std::string> body;      // sent as is
  std::chrono::milliseconds timeout{0}; // the whole exchange; 0 means no limit
  Redirects redirects = Redirects::follow;
  Connection connection = Connection::reuse;
  // Name resolution, connecting and the TLS handshake; 0 means libcurl's own limit (300 s).
  std::chrono::milliseconds connectTimeout{0};
  std::optional<LowSpeedLimit> lowSpeed; // none: a stalled transfer waits for `timeout`
  std::size_t maxBodyBytes = 0;          // a longer body is a body error; 0 means no limit
};

struct HttpResponse
{
  long status = 0;                // of the last response, after redirects
  std::string body;               // what was received, possibly partial (see `bodyError`)
  std::optional<Error> bodyError; // set when the body could not be read to its end
  // The `Date` header of the last response, when it carried a readable one.
  std::optional<std::chrono::system_clock::time_point> date;
};

// One HTTP exchange. Returns an error when no response arrived at all (connection, name
// resolution, TLS, time limits, too many redirects, a redirect refused).
using HttpClient = std::function<Result<HttpResponse>(const HttpRequest&)>;

// A libcurl client for the whole run: http and https only; server certificates verified
// against the system's roots and the host name. Like other programs on Linux it adds the CAs
// named by SSL_CERT_FILE and SSL_CERT_DIR when they are set. The trust store is loaded at the
// first TLS connection and kept for the later ones (loaded afresh when those variables
// change); connections are kept open and reused unless a request says otherwise. Proxies come from
// the usual variables
// (`http_proxy`, `https_proxy`, `all_proxy`, `no_proxy`), except that loopback addresses and
// `localhost` are always reached directly. Calls must not overlap.
HttpClient curlHttpClient();

} // namespace util
