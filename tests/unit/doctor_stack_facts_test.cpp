/*
 * Pins the facts the doctor derives from the compose files compiled into it: service counts,
 * memory need, published host ports and which service publishes a given port. It also feeds the
 * line scanner behind them a hand-written compose text to fix which forms it reads.
 */
#include "doctor/stack_facts.hpp"

#include <gtest/gtest.h>

namespace {

using doctor::InstallKind;

// The numbers the resource and port checks derive from the compose files compiled in. When a
// compose file changes, these change with it on purpose.
TEST(DoctorStackFacts, DerivedFromTheBundledComposeFiles)
{
  const auto local = doctor::bundledServices(InstallKind::local);
  const auto priv = doctor::bundledServices(InstallKind::privateNetwork);
  ASSERT_EQ(local.size(), 11u);
  ASSERT_EQ(priv.size(), 12u);

  const auto localNeed = doctor::memoryNeed(local);
  // The four heaps add up to 11776 MiB, the figure totalMiB starts from.
  EXPECT_EQ(localNeed.heapsMiB, 6144u + 512u + 2048u + 3072u);
  EXPECT_EQ(localNeed.jvmServices, 4);
  EXPECT_EQ(localNeed.otherServices, 7);
  // Each of the seven services without a heap adds kAllowanceMiB on top of the heaps.
  EXPECT_EQ(localNeed.totalMiB(), 11776u + 7 * doctor::kAllowanceMiB);
  // The private-network install counts one more service without a heap than the local one.
  EXPECT_EQ(doctor::memoryNeed(priv).otherServices, 8);

  EXPECT_EQ(doctor::publishedPorts(local), (std::vector<int>{8080, 8081, 7000, 7001}));
  EXPECT_EQ(doctor::publishedPorts(priv), (std::vector<int>{443, 7001}));
  EXPECT_EQ(doctor::publisherOf(local, 7000), "kelvane-minio");
  EXPECT_EQ(doctor::publisherOf(priv, 7001), "kelvane-webserver");
}

TEST(DoctorStackFacts, ScannerReadsTheFormsItPromises)
{
  // The scanner takes the -Xmx value (2g gives 2048 MiB) and not -Xms. Under ports, it keeps the
  // host port of "ip:host:container" and "host:container" and skips comments and a bare container
  // port. Colon pairs outside ports are ignored, a CRLF line end is tolerated, and services end at
  // the next top-level key.
  const auto services = doctor::scanCompose("name: x\n"
                                            "services:\n"
                                            "  a:\n"
                                            "    environment:\n"
                                            "      JAVA_OPTS: \"-Xms1g -Xmx2g\"\n"
                                            "    ports:\n"
                                            "      - \"127.0.0.1:80:8080\"\n"
                                            "      - 9000:9000\n"
                                            "      # a comment\n"
                                            "      - \"5000\"\n"
                                            "    networks:\n"
                                            "      - \"1:2\"\n"
                                            "  b:\n"
                                            "    image: b\r\n"
                                            "volumes:\n"
                                            "  c:\n");
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0].name, "a");
  EXPECT_EQ(services[0].heapMiB, 2048u);
  EXPECT_EQ(services[0].hostPorts, (std::vector<int>{80, 9000}));
  EXPECT_EQ(services[1].name, "b");
  // A service without JAVA_OPTS has no heap at all, not a zero heap.
  EXPECT_FALSE(services[1].heapMiB);
}

} // namespace
