#pragma once

#include "util/error.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace util {

struct HttpRequest
{
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;      // "Name: value", nothing else is added by us
  std::optional<std::string> body;       // sent as is
  std::chrono::milliseconds timeout{0};  // the whole exchange; 0 means no limit
};

struct HttpResponse
{
  long status = 0;  // of the last response, after redirects
  std::string body; // what was received, possibly partial (see `bodyError`)
  std::optional<Error> bodyError; // set when the body could not be read to its end
};

// One HTTP exchange. Returns an error when no response arrived at all (connection, name
// resolution, TLS, time limit, too many redirects).
using HttpClient = std::function<Result<HttpResponse>(const HttpRequest&)>;

// The shared libcurl client: http and https only, redirects followed (at most 10), server
// certificates verified against the system's roots and the host name. Like other programs on
// Linux it honours SSL_CERT_FILE and SSL_CERT_DIR when they are set.
HttpClient curlHttpClient();

} // namespace util
