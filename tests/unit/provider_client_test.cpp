/*
 * Tests the provider client through RecordingHttp, a fake that records each request and hands out
 * scripted answers in order. checkDNSRecord sends a GET to base + "/check-dns?name=" with the
 * label percent-encoded, and decodeCheckResponse turns the JSON body into an exists flag and an
 * optional error, ignoring the HTTP status. requestDNSRecord posts a compact JSON body to base +
 * "/request-dns" and decides success or failure from the HTTP status. The three operations,
 * including downloadAndExtractCerts, share the same transfer limits, and only the POST refuses
 * redirects.
 */
#include "provisioning/provider_client.hpp"

#include "fakes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

using fakes::RecordingHttp;
using provisioning::checkDNSRecord;
using provisioning::decodeCheckResponse;
using provisioning::requestDNSRecord;

// ---- checkDNSRecord: the request ----

struct QueryCase
{
  const char* name;
  const char* query;
};

class CheckDNSRecordQuery : public testing::TestWithParam<QueryCase>
{
};

// The label is sent as one query value: letters, digits and . _ ~ - pass unchanged, and every
// other byte, including space / ? & = # % +, becomes %XX in upper-case hex, with é sent as its two
// UTF-8 bytes.
TEST_P(CheckDNSRecordQuery, SendsTheLabelAsOnePercentEncodedValue)
{
  RecordingHttp http;
  http.answer(200, R"({"statusCode":200})");
  checkDNSRecord(http.client(), "https://provider.test/api", GetParam().name);
  // Exactly one request is made per call; the check is never repeated.
  ASSERT_EQ(http.requests->size(), 1u);
  const auto& request = http.requests->front();
  EXPECT_EQ(request.url,
            std::string("https://provider.test/api/check-dns?name=") + GetParam().query);
  EXPECT_EQ(request.method, "GET");
  // The check sends no headers and no body, and its total timeout is zero.
  EXPECT_TRUE(request.headers.empty());
  EXPECT_FALSE(request.body.has_value());
  EXPECT_EQ(request.timeout.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckDNSRecordQuery,
    testing::Values(QueryCase{"office-kq07", "office-kq07"}, QueryCase{"a.b_c~D-9", "a.b_c~D-9"},
                    QueryCase{"my office", "my%20office"}, QueryCase{"a/b?c", "a%2Fb%3Fc"},
                    QueryCase{"x&name=y#z", "x%26name%3Dy%23z"}, QueryCase{"50%+", "50%25%2B"},
                    QueryCase{"caf\u00e9", "caf%C3%A9"}, QueryCase{"\xff\x01", "%FF%01"},
                    QueryCase{"", ""}));

TEST(CheckDNSRecord, JoinsTheBaseUrlWithoutTouchingItsSlash)
{
  RecordingHttp http;
  http.answer(200, "{}");
  checkDNSRecord(http.client(), "https://provider.test/", "a");
  // The base is concatenated as is, so a trailing slash gives a double slash before check-dns.
  EXPECT_EQ(http.requests->front().url, "https://provider.test//check-dns?name=a");
}

// ---- every operation: limits and redirects ----

TEST(ProviderRequests, EndStallsAndHugeBodiesNeverRepeatAndThePostFollowsNoRedirect)
{
  using namespace std::chrono_literals;
  RecordingHttp http; // nothing scripted: every request is recorded and fails
  // Failing answers are enough here: the test inspects only the recorded requests, one per
  // operation, in call order.
  checkDNSRecord(http.client(), "https://p", "a");
  (void)requestDNSRecord(http.client(), "https://p", "a", "192.0.2.1");
  (void)provisioning::downloadAndExtractCerts(http.client(), "https://p", "/nonexistent");
  ASSERT_EQ(http.requests->size(), 3u);
  // Only the second request, the POST from requestDNSRecord, refuses redirects.
  const util::Redirects redirects[] = {util::Redirects::follow, util::Redirects::refuse,
                                       util::Redirects::follow};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& r = (*http.requests)[i];
    SCOPED_TRACE(r.url);
    EXPECT_EQ(r.timeout.count(), 0);
    // Every operation has a 30 s connect timeout, a low-speed rule of 1 byte per second over a 60
    // s window, a body cap of 16 << 20 = 16777216 bytes and a fresh connection.
    EXPECT_EQ(r.connectTimeout, 30s);
    ASSERT_TRUE(r.lowSpeed);
    EXPECT_EQ(r.lowSpeed->bytesPerSecond, 1);
    EXPECT_EQ(r.lowSpeed->window, 60s);
    EXPECT_EQ(r.maxBodyBytes, std::size_t{16} << 20);
    EXPECT_EQ(r.redirects, redirects[i]);
    EXPECT_EQ(r.connection, util::Connection::fresh);
  }
}

// ---- checkDNSRecord: transport and body ----

TEST(CheckDNSRecord, TransportErrorIsPassedOnUnchanged)
{
  RecordingHttp http;
  // A failed transport answer gives exists false and the transport's own message, with no prefix.
  http.answers->push_back(util::fail("Could not connect to server"));
  const auto result = checkDNSRecord(http.client(), "https://p", "a");
  EXPECT_FALSE(result.exists);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->message, "Could not connect to server");
}

TEST(CheckDNSRecord, BodyReadFailureIsWrapped)
{
  RecordingHttp http;
  // An answer that carries an error alongside its status and body counts as a failed body read, so
  // the partial body is not decoded even though it says 409.
  http.answers->push_back(
      util::HttpResponse{200, R"({"statusCode":409})", util::Error{"connection reset"}, {}});
  const auto result = checkDNSRecord(http.client(), "https://p", "a");
  EXPECT_FALSE(result.exists);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->message, "failed to read response body: connection reset");
}

TEST(CheckDNSRecord, HttpStatusPlaysNoPart)
{
  RecordingHttp http;
  // The first answer is HTTP 500 with a body saying 200 and comes out free; the second is HTTP 200
  // with a body saying 409 and comes out taken, because only the body's statusCode counts.
  http.answer(500, R"({"statusCode":200})");
  http.answer(200, R"({"statusCode":409,"error":"in use"})");
  const auto free = checkDNSRecord(http.client(), "https://p", "a");
  EXPECT_FALSE(free.exists);
  EXPECT_FALSE(free.error.has_value());
  const auto taken = checkDNSRecord(http.client(), "https://p", "a");
  EXPECT_TRUE(taken.exists);
  ASSERT_TRUE(taken.error.has_value());
  EXPECT_EQ(taken.error->message, "DNS record conflict: in use");
}

// ---- decodeCheckResponse ----

struct VerdictCase
{
  const char* body;
  bool exists;
  std::optional<const char*> error; // nullopt: free; "failed to parse..." matched as prefix
};

class DecodeCheckResponse : public testing::TestWithParam<VerdictCase>
{
};

// Marker value: a case that expects it checks only that the message starts with this text and has
// parser detail after it.
constexpr const char* kParseFailure = "failed to parse JSON response: ";

TEST_P(DecodeCheckResponse, GivesTheVerdict)
{
  const auto& c = GetParam();
  const auto result = decodeCheckResponse(c.body);
  EXPECT_EQ(result.exists, c.exists);
  ASSERT_EQ(result.error.has_value(), c.error.has_value())
      << (result.error ? result.error->message : "no error");
  if (!c.error) {
    return;
  }
  // The two texts are compared as strings because the case stores only a pointer.
  if (std::string(*c.error) == kParseFailure) {
    EXPECT_EQ(result.error->message.rfind(kParseFailure, 0), 0u) << result.error->message;
    EXPECT_GT(result.error->message.size(), std::string(kParseFailure).size());
  } else {
    EXPECT_EQ(result.error->message, *c.error);
  }
}

// A statusCode of 409 gives exists true and "DNS record conflict: " plus the error, 404 gives "DNS
// record not found: ", other codes of 400 and above give "dns provider error: ", and a code below
// 400, a missing code or a null code is free; a missing error reads as empty text, and surrounding
// whitespace and unknown keys are accepted.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, DecodeCheckResponse,
    testing::Values(
        VerdictCase{"{}", false, std::nullopt}, VerdictCase{"null", false, std::nullopt},
        VerdictCase{" \n\t{\"statusCode\":200}\r\n ", false, std::nullopt},
        VerdictCase{R"({"statusCode":0})", false, std::nullopt},
        VerdictCase{R"({"statusCode":-409})", false, std::nullopt},
        VerdictCase{R"({"statusCode":399,"error":"ignored"})", false, std::nullopt},
        VerdictCase{R"({"statusCode":null,"error":null})", false, std::nullopt},
        VerdictCase{R"({"statusCode":409,"error":"in use"})", true, "DNS record conflict: in use"},
        VerdictCase{R"({"statusCode":409})", true, "DNS record conflict: "},
        VerdictCase{R"({"error":"gone","statusCode":404})", false, "DNS record not found: gone"},
        VerdictCase{R"({"statusCode":400})", false, "dns provider error: "},
        VerdictCase{R"({"statusCode":403,"error":"no"})", false, "dns provider error: no"},
        VerdictCase{R"({"statusCode":405,"error":"no"})", false, "dns provider error: no"},
        VerdictCase{R"({"statusCode":410,"error":"no"})", false, "dns provider error: no"},
        VerdictCase{R"({"statusCode":500,"error":"down"})", false, "dns provider error: down"},
        VerdictCase{R"({"statusCode":409,"error":"x","other":[1,{"a":2}]})", true,
                    "DNS record conflict: x"},
        // Keys are matched exactly.
        VerdictCase{R"({"StatusCode":409,"ERROR":5})", false, std::nullopt},
        VerdictCase{R"({"statusCode":409,"error":"caf\u00e9 \"q\""})", true,
                    "DNS record conflict: caf\u00e9 \"q\""}));

// statusCode must fit a signed 64-bit integer: the maximum is an error code, and the minimum is
// below 400 and so free. One past either end fails to parse, as does any fraction or exponent,
// even 200.0.
INSTANTIATE_TEST_SUITE_P(
    Integers, DecodeCheckResponse,
    testing::Values(VerdictCase{R"({"statusCode":9223372036854775807})", false,
                                "dns provider error: "},
                    VerdictCase{R"({"statusCode":-9223372036854775808})", false, std::nullopt},
                    VerdictCase{R"({"statusCode":9223372036854775808})", false, kParseFailure},
                    VerdictCase{R"({"statusCode":-9223372036854775809})", false, kParseFailure},
                    VerdictCase{R"({"statusCode":18446744073709551616})", false, kParseFailure},
                    VerdictCase{R"({"statusCode":200.0})", false, kParseFailure},
                    VerdictCase{R"({"statusCode":2.5})", false, kParseFailure},
                    VerdictCase{R"({"statusCode":4e2})", false, kParseFailure}));

// A string or boolean statusCode, a non-string error, text after the value, a second value, a
// truncated object and invalid UTF-8 inside a string all fail to parse, as do empty and blank
// bodies.
INSTANTIATE_TEST_SUITE_P(
    ParseFailures, DecodeCheckResponse,
    testing::Values(VerdictCase{"", false, kParseFailure}, VerdictCase{"   ", false, kParseFailure},
                    VerdictCase{"<html><body>502 Bad Gateway</body></html>", false, kParseFailure},
                    VerdictCase{R"({"statusCode":"409"})", false, kParseFailure},
                    VerdictCase{R"({"statusCode":true})", false, kParseFailure},
                    VerdictCase{R"({"statusCode":409,"error":5})", false, kParseFailure},
                    VerdictCase{R"({"statusCode":409,"error":["x"]})", false, kParseFailure},
                    VerdictCase{R"({"statusCode":409} x)", false, kParseFailure},
                    VerdictCase{R"({"statusCode":200}{"statusCode":409})", false, kParseFailure},
                    VerdictCase{R"({"statusCode":409)", false, kParseFailure},
                    VerdictCase{"{\"error\":\"\xff\",\"statusCode\":409}", false, kParseFailure},
                    // Only an object or null is a check response.
                    VerdictCase{"[]", false, kParseFailure},
                    VerdictCase{R"("free")", false, kParseFailure},
                    VerdictCase{"200", false, kParseFailure},
                    VerdictCase{"true", false, kParseFailure}));

// ---- requestDNSRecord ----

TEST(RequestDNSRecord, PostsTheCompactJsonBody)
{
  RecordingHttp http;
  http.answer(201);
  ASSERT_TRUE(
      requestDNSRecord(http.client(), "https://provider.test/api", "office-kq07", "192.168.1.20"));
  ASSERT_EQ(http.requests->size(), 1u);
  const auto& request = http.requests->front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "https://provider.test/api/request-dns");
  EXPECT_EQ(request.headers, std::vector<std::string>{"Content-Type: application/json"});
  // ip comes before name, with no whitespace between tokens.
  EXPECT_EQ(request.body, R"({"ip":"192.168.1.20","name":"office-kq07"})");
  EXPECT_EQ(request.timeout.count(), 0);
}

TEST(RequestDNSRecord, EscapesTheValuesAsJsonStrings)
{
  RecordingHttp http;
  http.answer(204);
  // Quote, backslash and newline are escaped, while the spaces around the IP are kept, not
  // trimmed.
  ASSERT_TRUE(requestDNSRecord(http.client(), "https://p", "a\"b\\c\n", " 10.0.0.1 "));
  EXPECT_EQ(http.requests->front().body, R"({"ip":" 10.0.0.1 ","name":"a\"b\\c\n"})");
}

TEST(RequestDNSRecord, BytesThatAreNotUtf8CannotBreakTheEncoding)
{
  RecordingHttp http;
  http.answer(201);
  ASSERT_TRUE(requestDNSRecord(http.client(), "https://p", "a", "10.0.0.1\xff"));
  // The invalid byte 0xFF is replaced by the UTF-8 replacement character (EF BF BD), so the body
  // stays valid JSON.
  EXPECT_EQ(http.requests->front().body, "{\"ip\":\"10.0.0.1\xEF\xBF\xBD\",\"name\":\"a\"}");
}

struct RecordStatusCase
{
  // The HTTP status the fake answers with; body is its text, and error is the expected message, or
  // nullopt for success.
  long status;
  const char* body;
  std::optional<const char*> error;
};

class RequestDNSRecordStatus : public testing::TestWithParam<RecordStatusCase>
{
};

TEST_P(RequestDNSRecordStatus, DecidesOnTheHttpStatus)
{
  RecordingHttp http;
  http.answer(GetParam().status, GetParam().body);
  const auto status = requestDNSRecord(http.client(), "https://p", "a", "10.0.0.1");
  ASSERT_EQ(status.has_value(), !GetParam().error.has_value());
  if (GetParam().error) {
    EXPECT_EQ(status.error().message, *GetParam().error);
  }
}

// Any status below 400 succeeds whatever the body. A 409 always reads "Name already taken, choose
// another" and ignores the body, and the other failures here append the raw body, JSON or not,
// after "dns provider error: ".
INSTANTIATE_TEST_SUITE_P(Table, RequestDNSRecordStatus,
                         testing::Values(RecordStatusCase{200, "", std::nullopt},
                                         RecordStatusCase{201, "created", std::nullopt},
                                         RecordStatusCase{204, "", std::nullopt},
                                         RecordStatusCase{399, "odd", std::nullopt},
                                         RecordStatusCase{409, "something else entirely",
                                                          "Name already taken, choose another"},
                                         RecordStatusCase{500, "boom", "dns provider error: boom"},
                                         RecordStatusCase{400, "", "dns provider error: "},
                                         RecordStatusCase{404, R"({"error":"x"})",
                                                          R"(dns provider error: {"error":"x"})"}));

TEST(RequestDNSRecord, UsesThePartialBodyOfAnErrorAnswer)
{
  RecordingHttp http;
  // Even with a read error, the partial body received so far goes into the message; checkDNSRecord
  // instead reports the read error.
  http.answers->push_back(util::HttpResponse{502, "bad gate", util::Error{"reset"}, {}});
  const auto status = requestDNSRecord(http.client(), "https://p", "a", "10.0.0.1");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "dns provider error: bad gate");
}

TEST(RequestDNSRecord, TransportErrorIsPassedOnUnchanged)
{
  RecordingHttp http;
  // A transport failure is returned as it is, with no "dns provider error" prefix.
  http.answers->push_back(util::fail("SSL certificate problem"));
  const auto status = requestDNSRecord(http.client(), "https://p", "a", "10.0.0.1");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "SSL certificate problem");
}

} // namespace
