#include "case_name.hpp"
#include "doctor_fakes.hpp"

#include <gtest/gtest.h>

namespace {

using doctor::InstallKind;
using doctor::Verdict;

const doctor::Finding& byId(const std::vector<doctor::Finding>& all, const std::string& id)
{
  for (const auto& f : all) {
    if (f.id == id) {
      return f;
    }
  }
  throw std::runtime_error("no finding " + id);
}

util::HttpResponse answer(long status, std::string body)
{
  util::HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

struct ClockCase
{
  const char* name;
  std::chrono::seconds skew; // this clock minus the provider's
  Verdict verdict;
  std::string mention;
};

class Clock : public testing::TestWithParam<ClockCase>
{
};

TEST_P(Clock, AgainstTheProvidersDate)
{
  const auto& tc = GetParam();
  doctortest::DoctorWorld w;
  auto dated = answer(404, "");
  dated.date = w.wallNow - tc.skew;
  (*w.http)["https://provider.kelvane.test/api"] = dated;
  const auto all = doctor::checkNetwork(w.doctor(), std::nullopt);
  const auto& f = byId(all, "network.clock");
  EXPECT_EQ(f.verdict, tc.verdict) << f.summary;
  EXPECT_NE(f.summary.find(tc.mention), std::string::npos) << f.summary;
  EXPECT_EQ(byId(all, "network.provider").verdict, Verdict::ok);
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, Clock,
    testing::Values(ClockCase{"Agrees", std::chrono::seconds(2), Verdict::ok, "2 s apart"},
                    ClockCase{"Ahead", std::chrono::seconds(90), Verdict::warn, "90 s ahead of"},
                    ClockCase{"FarBehind", -std::chrono::seconds(3600), Verdict::fail,
                              "3600 s behind"}),
    case_name::caseName);

TEST(DoctorNetwork, ProviderUnreachableFailsOnlyAPrivateInstall)
{
  for (auto [kind, verdict] : {std::pair{std::optional(InstallKind::privateNetwork), Verdict::fail},
                               std::pair{std::optional(InstallKind::local), Verdict::warn},
                               std::pair{std::optional<InstallKind>(), Verdict::warn}}) {
    doctortest::DoctorWorld w;
    const auto all = doctor::checkNetwork(w.doctor(), kind);
    EXPECT_EQ(byId(all, "network.provider").verdict, verdict);
    EXPECT_EQ(byId(all, "network.clock").verdict, Verdict::skipped);
  }
}

TEST(DoctorNetwork, AnAnswerWithoutDateSkipsTheClock)
{
  doctortest::DoctorWorld w;
  (*w.http)["https://provider.kelvane.test/api"] = answer(404, "");
  const auto all = doctor::checkNetwork(w.doctor(), std::nullopt);
  EXPECT_EQ(byId(all, "network.provider").verdict, Verdict::ok);
  EXPECT_EQ(byId(all, "network.clock").verdict, Verdict::skipped);
  EXPECT_EQ(byId(all, "network.clock").summary, "the provider sent no Date header");
}

TEST(DoctorNetwork, ShowsProxiesWithoutTheirCredentials)
{
  doctortest::DoctorWorld w;
  w.setEnv("HTTPS_PROXY", "http://alice:s3cret@proxy.corp:3128");
  w.setEnv("NO_PROXY", "localhost,127.0.0.1");
  const auto all = doctor::checkNetwork(w.doctor(), std::nullopt);
  const auto& details = byId(all, "network.provider").details;
  EXPECT_EQ(details, (std::vector<std::string>{"HTTPS_PROXY=http://***@proxy.corp:3128",
                                               "NO_PROXY=localhost,127.0.0.1"}));
}

TEST(DoctorNetwork, EchoServicesEachBounded)
{
  doctortest::DoctorWorld w;
  (*w.http)["https://echo1.test/"] = util::fail("Operation timed out after 3000 milliseconds");
  (*w.http)["https://echo2.test/"] = answer(200, "<html>captive portal</html>");
  (*w.http)["https://echo3.test/"] = answer(200, "203.0.113.7\n");
  auto all = doctor::checkNetwork(w.doctor(), std::nullopt);
  EXPECT_EQ(byId(all, "network.echo").verdict, Verdict::ok);
  EXPECT_NE(byId(all, "network.echo").summary.find("1 of 3"), std::string::npos);
  for (const auto& r : *w.requests) {
    EXPECT_EQ(r.timeout, std::chrono::milliseconds(3000));
  }

  (*w.http)["https://echo3.test/"] = answer(503, "");
  all = doctor::checkNetwork(w.doctor(), std::nullopt);
  EXPECT_EQ(byId(all, "network.echo").verdict, Verdict::warn);
  EXPECT_NE(byId(all, "network.echo").next.find("SERVER_IP"), std::string::npos);
}

} // namespace
