#include "case_name.hpp"
#include "doctor/port_owner.hpp"
#include "doctor_fakes.hpp"

#include <gtest/gtest.h>

namespace {

using doctor::InstallKind;
using doctor::Platform;
using doctor::PortUse;
using doctor::Verdict;

struct PortCase
{
  const char* name;
  Platform platform;
  std::optional<InstallKind> kind;
  std::map<int, PortUse> ports;
  std::vector<doctor::ContainerState> own;
  Verdict verdict;
  std::vector<std::string> mentions;
};

class Ports : public testing::TestWithParam<PortCase>
{
};

TEST_P(Ports, FreeOwnOrNamed)
{
  const auto& tc = GetParam();
  doctortest::DoctorWorld w(tc.platform);
  *w.ports = tc.ports;
  const auto f = doctor::checkPorts(w.doctor(), tc.kind, tc.own);
  std::string text = f.summary + "\n" + f.next;
  for (const auto& d : f.details) {
    text += "\n" + d;
  }
  EXPECT_EQ(f.verdict, tc.verdict) << text;
  for (const auto& m : tc.mentions) {
    EXPECT_NE(text.find(m), std::string::npos) << "missing \"" << m << "\" in\n" << text;
  }
}

const PortUse kNginx{PortUse::State::held, "nginx (pid 812)", ""};
const PortUse kHeld{PortUse::State::held, "", ""};
const PortUse kProxy{PortUse::State::held, "docker-proxy (pid 99)", ""};

INSTANTIATE_TEST_SUITE_P(
    Doctor, Ports,
    testing::Values(PortCase{"AllFree",
                             Platform::linuxOs,
                             std::nullopt,
                             {},
                             {},
                             Verdict::ok,
                             {"port 8080 (kelvane, local installs only): free",
                              "port 443 (kelvane-webserver, private-network installs only): free",
                              "port 7001 (kelvane-minio or kelvane-webserver): free"}},
                    PortCase{"HeldByOwnContainer",
                             Platform::linuxOs,
                             InstallKind::local,
                             {{8080, kProxy}},
                             {{"kelvane", "running", "", 0, {8080, 8081}}},
                             Verdict::ok,
                             {"held by this install's kelvane (fine)"}},
                    PortCase{"HeldByAnotherProgram",
                             Platform::linuxOs,
                             InstallKind::local,
                             {{8080, kNginx}},
                             {},
                             Verdict::fail,
                             {"held by another program: 8080", "nginx (pid 812)"}},
                    PortCase{"HeldByAnotherContainer",
                             Platform::linuxOs,
                             InstallKind::privateNetwork,
                             {{443, kProxy}},
                             {},
                             Verdict::fail,
                             {"docker ps --filter publish=443"}},
                    PortCase{"OnlyTheOtherTypeNeedsIt",
                             Platform::linuxOs,
                             std::nullopt,
                             {{443, kNginx}},
                             {},
                             Verdict::warn,
                             {"443"}},
                    PortCase{"EveryTypeNeedsIt",
                             Platform::linuxOs,
                             std::nullopt,
                             {{7001, kNginx}},
                             {},
                             Verdict::fail,
                             {"7001"}},
                    PortCase{"AirPlayReceiver",
                             Platform::macOs,
                             InstallKind::local,
                             {{7000, PortUse{PortUse::State::held, "ControlCe (pid 512)", ""}}},
                             {},
                             Verdict::fail,
                             {"AirPlay Receiver", "AirDrop & Handoff"}},
                    PortCase{"AirPlayUnnamed",
                             Platform::macOs,
                             InstallKind::local,
                             {{7000, kHeld}},
                             {},
                             Verdict::fail,
                             {"the system does not say which", "AirPlay Receiver"}},
                    PortCase{"NoAirPlayOnLinux",
                             Platform::linuxOs,
                             InstallKind::local,
                             {{7000, kHeld}},
                             {},
                             Verdict::fail,
                             {"stop the program that holds port 7000"}},
                    PortCase{"StoppedOwnContainerDoesNotCount",
                             Platform::linuxOs,
                             InstallKind::local,
                             {{8080, kNginx}},
                             {{"kelvane", "exited", "", 1, {8080}}},
                             Verdict::fail,
                             {"nginx"}},
                    PortCase{
                        "Untestable",
                        Platform::linuxOs,
                        InstallKind::privateNetwork,
                        {{443, PortUse{PortUse::State::unknown, "", "bind: Permission denied"}},
                         {7001, PortUse{PortUse::State::unknown, "", "bind: Permission denied"}}},
                        {},
                        Verdict::skipped,
                        {"Permission denied"}}),
    case_name::caseName);

TEST(DoctorPortOwner, ListeningInodeFromProcNetTcp)
{
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:1F90 0100007F:D3A2 01 00000000:00000000 00:00000000 00000000  1000        0 "
      "111 1 0000000000000000 20 4 30 10 -1\n"
      "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
      "222 1 0000000000000000 100 0 0 10 0\n"
      "   2: 00000000:1B58 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
      "333 1 0000000000000000 100 0 0 10 0\n";
  EXPECT_EQ(doctor::listeningInode(table, 8080), 222u); // the established 8080 line is no listener
  EXPECT_EQ(doctor::listeningInode(table, 7000), 333u);
  EXPECT_FALSE(doctor::listeningInode(table, 443));
  EXPECT_FALSE(doctor::listeningInode("", 8080));
}

TEST(DoctorPortOwner, HolderFromLsof)
{
  EXPECT_EQ(
      doctor::lsofHolder("COMMAND   PID USER   FD   TYPE             DEVICE SIZE/OFF NODE NAME\n"
                         "ControlCe 512   me   10u  IPv4 0x1234      0t0  TCP *:7000 (LISTEN)\n"),
      "ControlCe (pid 512)");
  EXPECT_FALSE(doctor::lsofHolder(""));
}

} // namespace
