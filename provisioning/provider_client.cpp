#include "provisioning/provider_client.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <limits>

namespace provisioning {

namespace {

using nlohmann::json;

bool isUnreserved(unsigned char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
         || c == '.' || c == '_' || c == '~';
}

// curl_easy_escape needs a handle and allocates a C string for a dozen bytes; the rule is
// three lines.
std::string percentEncode(std::string_view s)
{
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// Every provider request: no overall time limit, as an answer may be slow in coming, but one
// that makes no progress ends, and so does a body past any sane size. Each goes over a new
// connection: on a kept one that the provider has closed meanwhile, libcurl would send the
// request a second time, and no provider request is ever repeated.
util::HttpRequest providerRequest(std::string url)
{
  using namespace std::chrono_literals;
  util::HttpRequest request;
  request.url = std::move(url);
  request.connection = util::Connection::fresh;
  request.connectTimeout = 30s;
  request.lowSpeed = util::LowSpeedLimit{.bytesPerSecond = 1, .window = 60s};
  request.maxBodyBytes = std::size_t{16} << 20;
  return request;
}

struct CheckBody
{
  std::int64_t statusCode = 0;
  std::string error;
};

util::Result<std::int64_t> readStatusCode(const json& value)
{
  if (value.is_null()) {
    return 0;
  }
  if (value.is_number_integer() && value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return util::fail("\"statusCode\" " + value.dump() + " overflows a 64-bit integer");
    }
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return util::fail("\"statusCode\" must be an integer, not " + std::string(value.type_name()));
}

util::Result<CheckBody> parseCheckBody(std::string_view body)
{
  json document;
  try {
    document = json::parse(body);
  } catch (const json::exception& e) {
    return util::fail(e.what());
  }
  CheckBody out;
  // Only an object carries a verdict. The JSON null stands for "no members"; any other value
  // (array, string, number, boolean) is not a check response at all and fails like bad JSON.
  if (document.is_null()) {
    return out;
  }
  if (!document.is_object()) {
    return util::fail("expected a JSON object, not " + std::string(document.type_name()));
  }
  if (const auto it = document.find("statusCode"); it != document.end()) {
    KELVANE_TRY_ASSIGN(out.statusCode, readStatusCode(*it));
  }
  if (const auto it = document.find("error"); it != document.end() && !it->is_null()) {
    if (!it->is_string()) {
      return util::fail("\"error\" must be a string, not " + std::string(it->type_name()));
    }
    out.error = it->get<std::string>();
  }
  return out;
}

} // namespace

CheckResult decodeCheckResponse(std::string_view body)
{
  const auto parsed = parseCheckBody(body);
  if (!parsed) {
    return {false, util::wrap("failed to parse JSON response", parsed.error())};
  }
  const auto& [statusCode, error] = *parsed;
  if (statusCode == 404) {
    return {false, util::Error{"DNS record not found: " + error}};
  }
  if (statusCode == 409) {
    return {true, util::Error{"DNS record conflict: " + error}};
  }
  if (statusCode < 400) {
    return {false, std::nullopt};
  }
  return {false, util::Error{"dns provider error: " + error}};
}

CheckResult checkDNSRecord(const util::HttpClient& http, std::string_view providerURL,
                           std::string_view name)
{
  const auto request =
      providerRequest(std::string(providerURL) + "/check-dns?name=" + percentEncode(name));
  const auto response = http(request);
  if (!response) {
    return {false, response.error()};
  }
  if (response->bodyError) {
    return {false, util::wrap("failed to read response body", *response->bodyError)};
  }
  return decodeCheckResponse(response->body);
}

util::Status requestDNSRecord(const util::HttpClient& http, std::string_view providerURL,
                              std::string_view name, std::string_view ip)
{
  const json document = {{"ip", ip}, {"name", name}};
  auto request = providerRequest(std::string(providerURL) + "/request-dns");
  request.method = "POST";
  // A redirect would have the body sent again elsewhere (307, 308) or dropped (302), and an
  // answer of 3xx is no record created.
  request.redirects = util::Redirects::refuse;
  request.headers = {"Content-Type: application/json"};
  // Replacing bytes that are not UTF-8 keeps the encoding infallible, as the text must be
  // valid JSON whatever SERVER_IP holds.
  request.body = document.dump(-1, ' ', false, json::error_handler_t::replace);
  KELVANE_TRY_ASSIGN(const auto response, http(request));
  if (response.status == 409) {
    return util::fail("Name already taken, choose another");
  }
  if (response.status < 400) {
    return {};
  }
  return util::fail("dns provider error: " + response.body);
}

util::Status downloadAndExtractCerts(const util::HttpClient& http, std::string_view providerURL,
                                     const std::string& certDir)
{
  const auto request = providerRequest(std::string(providerURL) + "/download-cert");
  KELVANE_TRY_ASSIGN(const auto response, http(request));
  if (response.status != 200) {
    return util::fail("failed to download cert: " + response.body);
  }
  if (response.bodyError) {
    return std::unexpected(*response.bodyError);
  }
  return extractCertArchive(response.body, certDir);
}

} // namespace provisioning
