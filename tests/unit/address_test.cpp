/*
 * Tests address discovery and choice: getLocalIPv4s over a canned interface list, isValidIPv4 over
 * a table of texts, getPublicIPv4 over a recording HTTP fake, and selectIPInteractively, which
 * combines both sources behind a console menu. Interface addresses are given as raw byte vectors
 * built by small helpers. `listing` wraps a fixed vector as a util::InterfaceLister. MenuFixture
 * feeds console input and assembles a System from the fake HTTP client and that lister, so each
 * menu test sees only what it queued.
 */
#include "provisioning/address.hpp"

#include "fakes.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using fakes::RecordingHttp;
using provisioning::EchoUrls;
using provisioning::getLocalIPv4s;
using provisioning::getPublicIPv4;
using provisioning::isValidIPv4;
using provisioning::selectIPInteractively;
using util::InterfaceAddress;

// Three echo services; the tests expect them to be asked in this order, one request each at most.
const EchoUrls kUrls = {"https://echo-1.test/", "https://echo-2.test/", "https://echo-3.test/"};

std::vector<std::uint8_t> v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
  return {a, b, c, d};
}

std::vector<std::uint8_t> mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}

// Sixteen bytes with only the first and last set, so v6(0, 1) is ::1.
std::vector<std::uint8_t> v6(std::uint8_t first, std::uint8_t last)
{
  std::vector<std::uint8_t> ip(16, 0);
  ip[0] = first;
  ip[15] = last;
  return ip;
}

// The lambda captures `entries` by value, so the lister answers the same list on every call.
util::InterfaceLister listing(std::vector<InterfaceAddress> entries)
{
  return [entries]() -> util::Result<std::vector<InterfaceAddress>> { return entries; };
}

// ---- getLocalIPv4s ----

TEST(GetLocalIPv4s, KeepsIpv4InOrderAndSkipsTheRest)
{
  const auto ips = getLocalIPv4s(listing({
      {"lo", v4(127, 0, 0, 1)},
      {"lo", v6(0, 1)},         // ::1
      {"lo", v4(127, 1, 2, 3)}, // all of 127/8 is loopback
      {"en0", {}},              // link-layer entry
      {"en0", v4(192, 168, 1, 20)},
      {"en0", v6(0xfe, 0x20)},        // fe80::20
      {"en1", mapped(10, 0, 0, 5)},   // reduced to its IPv4 part
      {"en1", mapped(127, 0, 0, 1)},  // mapped loopback
      {"en2", v4(169, 254, 3, 4)},    // link-local is listed
      {"down0", v4(192, 168, 1, 20)}, // an interface that is down, same address
      {"odd", {1, 2, 3}},             // neither 4 nor 16 bytes
  }));
  ASSERT_TRUE(ips.has_value());
  EXPECT_EQ(*ips,
            (std::vector<std::string>{"192.168.1.20", "10.0.0.5", "169.254.3.4", "192.168.1.20"}));
}

// A lister failure comes back with its message unchanged; an empty list is an empty result, not an
// error.
TEST(GetLocalIPv4s, PassesTheListerErrorOn)
{
  const util::InterfaceLister broken = []() -> util::Result<std::vector<InterfaceAddress>> {
    return util::fail("getifaddrs: Too many open files");
  };
  const auto ips = getLocalIPv4s(broken);
  ASSERT_FALSE(ips.has_value());
  EXPECT_EQ(ips.error().message, "getifaddrs: Too many open files");
  EXPECT_EQ(getLocalIPv4s(listing({})), std::vector<std::string>{});
}

// Runs against the host's real interfaces, so it asserts only that no "127." address is listed.
TEST(GetLocalIPv4s, LeavesLoopbackOutOfTheHostsOwnList)
{
  const auto local = getLocalIPv4s(util::systemInterfaces());
  ASSERT_TRUE(local.has_value());
  for (const auto& ip : *local) {
    EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
  }
}

// ---- isValidIPv4 ----

struct ValidityCase
{
  std::string text;
  bool valid;
};

class IsValidIPv4 : public testing::TestWithParam<ValidityCase>
{
};

// The failing text is printed with the mismatch so a table row can be found.
TEST_P(IsValidIPv4, Decides)
{
  EXPECT_EQ(isValidIPv4(GetParam().text), GetParam().valid) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsValidIPv4,
    testing::Values(ValidityCase{"192.0.2.1", true}, ValidityCase{" \t192.0.2.1\r\n", true},
                    ValidityCase{"\u00a0192.0.2.1\u00a0", true}, ValidityCase{"127.0.0.1", true},
                    ValidityCase{"192.168.1.255", true}, ValidityCase{"224.0.0.1", true},
                    ValidityCase{"0.0.0.1", true}, ValidityCase{"255.255.255.254", true},
                    ValidityCase{"::ffff:192.0.2.1", true}, ValidityCase{"::FFFF:c000:201", true},
                    ValidityCase{"0.0.0.0", false}, ValidityCase{"::ffff:0.0.0.0", false},
                    ValidityCase{"255.255.255.255", false},
                    ValidityCase{"::ffff:255.255.255.255", false},
                    ValidityCase{"192.168.001.1", false}, ValidityCase{"01.2.3.4", false},
                    ValidityCase{"1.2.3", false}, ValidityCase{"1.2.3.4.5", false},
                    ValidityCase{"256.1.1.1", false}, ValidityCase{"1.2.3.1000", false},
                    ValidityCase{"1..2.3", false}, ValidityCase{"1.2.3.4.", false},
                    ValidityCase{".1.2.3.4", false}, ValidityCase{"+1.2.3.4", false},
                    ValidityCase{"1.2.3.-4", false}, ValidityCase{"1.2.3.4 5", false},
                    ValidityCase{"0x7f.0.0.1", false}, ValidityCase{"2130706433", false},
                    ValidityCase{"2001:db8::1", false}, ValidityCase{"::1", false},
                    ValidityCase{"::192.0.2.1", false}, ValidityCase{"::ffff:192.0.2.1%en0", false},
                    ValidityCase{"::ffff:192.168.001.1", false}, ValidityCase{"", false},
                    ValidityCase{"   ", false}, ValidityCase{"<html>192.0.2.1</html>", false},
                    ValidityCase{std::string("192.0.2.1\0x", 11), false},
                    ValidityCase{std::string("::ffff:192.0.2.1\0junk", 21), false},
                    ValidityCase{"\u0661.2.3.4", false}));

// ---- getPublicIPv4 ----

TEST(GetPublicIPv4, AsksTheServicesInOrderWithTimeoutAndUserAgent)
{
  // Transport failure, then a 404 whose body is a valid address (refused because the status is not
  // 200), then a 200 whose padded body is trimmed. Every request is a bodiless GET with one
  // User-Agent header and a 3000 ms timeout.
  RecordingHttp http;
  http.answers->push_back(util::fail("Timeout was reached"));
  http.answer(404, "192.0.2.9");
  http.answer(200, "  198.51.100.7\n");
  const auto ip = getPublicIPv4(http.client(), kUrls);
  EXPECT_EQ(ip, "198.51.100.7");
  ASSERT_EQ(http.requests->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& request = (*http.requests)[i];
    EXPECT_EQ(request.url, kUrls[i]);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.headers, std::vector<std::string>{"User-Agent: kelvane-installer/1.0"});
    EXPECT_FALSE(request.body.has_value());
    EXPECT_EQ(request.timeout.count(), 3000);
  }
}

// The first usable answer ends the search; the other services are never asked.
TEST(GetPublicIPv4, StopsAtTheFirstGoodAnswer)
{
  RecordingHttp http;
  http.answer(200, "203.0.113.7");
  EXPECT_EQ(getPublicIPv4(http.client(), kUrls), "203.0.113.7");
  EXPECT_EQ(http.requests->size(), 1u);
}

TEST(GetPublicIPv4, BadAnswersFallThroughToTheError)
{
  // Each unusable body on a 200 is skipped just like a 500 or a failed request, so after all three
  // the fixed error is returned.
  const char* bodies[] = {"2001:db8::1", "<html>hi</html>", "0.0.0.0", "255.255.255.255", ""};
  for (const char* body : bodies) {
    RecordingHttp http;
    http.answer(200, body);
    http.answer(500, "203.0.113.7");
    http.answers->push_back(util::fail("Could not connect"));
    const auto ip = getPublicIPv4(http.client(), kUrls);
    ASSERT_FALSE(ip.has_value()) << body;
    EXPECT_EQ(ip.error().message, "unable to determine public IPv4 from external services");
    EXPECT_EQ(http.requests->size(), 3u);
  }
}

// A body cut short by a read error is still examined. "203.0.113." fails validation; the second,
// mapped text passes and is returned as sent, less its newline.
TEST(GetPublicIPv4, UsesAPartialBodyAndKeepsMappedTextAsSent)
{
  RecordingHttp http;
  http.answers->push_back(util::HttpResponse{200, "203.0.113.", util::Error{"reset"}, {}});
  http.answers->push_back(util::HttpResponse{200, "::ffff:192.0.2.1\n", util::Error{"reset"}, {}});
  EXPECT_EQ(getPublicIPv4(http.client(), kUrls), "::ffff:192.0.2.1");
}

// ---- selectIPInteractively ----

// A System whose console reads `input` and whose only other seams are the interface list and
// the echo services.
struct MenuFixture : fakes::FakeConsole
{
  RecordingHttp http;
  std::vector<InterfaceAddress> interfaces;

  // Each run rebinds the console input and builds a new System, whose lister copies `interfaces`
  // as they stand at that call.
  util::Result<std::string> run(const std::string& input)
  {
    in.str(input);
    auto sys =
        fakes::makeSystem(console(), {.http = http.client(), .interfaces = listing(interfaces)});
    return selectIPInteractively(sys, kUrls);
  }
};

constexpr const char* kPrompt = "Select interface / IP address to be used for DNS: ";

// The public address comes first, then the locals in listing order, numbered from 1. The output
// ends with the prompt and no newline.
TEST(SelectIPInteractively, ShowsPublicFirstThenLocalAndReturnsTheChoice)
{
  MenuFixture f;
  f.http.answer(200, "203.0.113.7\n");
  f.interfaces = {{"en0", v4(192, 168, 1, 20)}, {"en1", v4(10, 0, 0, 5)}};
  EXPECT_EQ(f.run("2\n"), "192.168.1.20");
  EXPECT_EQ(f.out.str(), std::string("Multiple IP addresses found:\n"
                                     "  1) 203.0.113.7  (public)\n"
                                     "  2) 192.168.1.20  (local)\n"
                                     "  3) 10.0.0.5  (local)\n")
                             + kPrompt);
}

// A local equal to the public address is shown once, as public, and a repeated local once. The
// answer is trimmed, so " 2 " picks 10.0.0.5.
TEST(SelectIPInteractively, ListsEachAddressOnce)
{
  MenuFixture f;
  f.http.answer(200, "192.168.1.20");
  f.interfaces = {{"en0", v4(10, 0, 0, 5)}, {"en1", v4(192, 168, 1, 20)}, {"en2", v4(10, 0, 0, 5)}};
  EXPECT_EQ(f.run(" 2 \n"), "10.0.0.5");
  EXPECT_EQ(f.out.str(), std::string("Multiple IP addresses found:\n"
                                     "  1) 192.168.1.20  (public)\n"
                                     "  2) 10.0.0.5  (local)\n")
                             + kPrompt);
}

// Duplicates are compared as text, so the mapped public form and its dotted local form are both
// offered.
TEST(SelectIPInteractively, MappedPublicTextIsDistinctFromItsDottedForm)
{
  MenuFixture f;
  f.http.answer(200, "::ffff:192.0.2.1");
  f.interfaces = {{"en0", v4(192, 0, 2, 1)}};
  EXPECT_EQ(f.run("1\n"), "::ffff:192.0.2.1");
  EXPECT_NE(f.out.str().find("  1) ::ffff:192.0.2.1  (public)\n  2) 192.0.2.1  (local)\n"),
            std::string::npos);
}

// No answers are queued, and all three echo requests are made without a result. Loopback removal
// and merging leave one candidate, which is returned without printing or reading the "9".
TEST(SelectIPInteractively, SingleCandidateIsTakenSilently)
{
  MenuFixture f; // every echo service unreachable
  f.interfaces = {
      {"lo", v4(127, 0, 0, 1)}, {"en0", v4(192, 168, 1, 20)}, {"en1", v4(192, 168, 1, 20)}};
  EXPECT_EQ(f.run("9\n"), "192.168.1.20");
  EXPECT_EQ(f.out.str(), "");
  EXPECT_EQ(f.http.requests->size(), 3u);
}

// With no interfaces the public address is the only candidate, so an empty input does not matter.
TEST(SelectIPInteractively, PublicAddressAloneIsTakenSilently)
{
  MenuFixture f;
  f.http.answer(200, "203.0.113.7");
  EXPECT_EQ(f.run(""), "203.0.113.7");
  EXPECT_EQ(f.http.requests->size(), 1u);
  EXPECT_EQ(f.out.str(), "");
}

// Loopback and IPv6 leave nothing to offer; the error is returned before any output.
TEST(SelectIPInteractively, NoAddressIsAnError)
{
  MenuFixture f;
  f.interfaces = {{"lo", v4(127, 0, 0, 1)}, {"en0", v6(0xfe, 1)}};
  const auto ip = f.run("1\n");
  ASSERT_FALSE(ip.has_value());
  EXPECT_EQ(ip.error().message,
            "could not detect any IPv4 address; set SERVER_IP in .env and retry");
  EXPECT_EQ(f.out.str(), "");
}

// A console and System are built by hand so the lister can fail. The failure costs only the local
// candidates, and the public address alone is taken silently.
TEST(SelectIPInteractively, UnreadableInterfaceListCountsAsNoLocalAddress)
{
  MenuFixture f;
  f.http.answer(200, "203.0.113.7");
  std::istringstream in;
  std::ostringstream out;
  auto sys = fakes::makeSystem(
      util::Console{in, out},
      {.http = f.http.client(), .interfaces = []() -> util::Result<std::vector<InterfaceAddress>> {
         return util::fail("getifaddrs: denied");
       }});
  EXPECT_EQ(selectIPInteractively(sys, kUrls), "203.0.113.7");
  EXPECT_EQ(out.str(), "");
}

class SelectIPInvalidAnswer : public testing::TestWithParam<const char*>
{
};

// The prompt is expected once, at the very end: find returns the first match, which must also be
// the last.
TEST_P(SelectIPInvalidAnswer, IsRefusedWithoutAskingAgain)
{
  MenuFixture f;
  f.http.answer(200, "203.0.113.7");
  f.interfaces = {{"en0", v4(192, 168, 1, 20)}, {"en1", v4(10, 0, 0, 5)}};
  const auto ip = f.run(GetParam());
  ASSERT_FALSE(ip.has_value());
  EXPECT_EQ(ip.error().message, "invalid selection");
  const std::string output = f.out.str();
  EXPECT_EQ(output.find(kPrompt), output.size() - std::string(kPrompt).size());
}

// Refused: numbers out of range for three entries, a sign, a blank line, a word, two numbers, a
// trailing ")", a number too large, text after U+00A0, and input that ends before any line.
INSTANTIATE_TEST_SUITE_P(Answers, SelectIPInvalidAnswer,
                         testing::Values("0\n", "4\n", "-1\n", "\n", "two\n", "1 2\n", "", "2)\n",
                                         "99999999999999999999\n", "1\u00a0x\n"));

} // namespace
