#include "case_name.hpp"
#include "doctor_fakes.hpp"

#include <gtest/gtest.h>

namespace {

using doctor::Platform;
using doctor::Verdict;
using doctortest::allText;
using doctortest::exited;

// --- the engine ------------------------------------------------------------------------------

struct EngineCase
{
  const char* name;
  util::Result<util::Captured> run;
  Platform platform;
  std::optional<std::string> dockerHost;
  Verdict verdict;
  std::vector<std::string> mentions; // texts the finding must hold
};

class EngineVerdict : public testing::TestWithParam<EngineCase>
{
};

TEST_P(EngineVerdict, NamesWhyTheEngineDoesNotAnswer)
{
  const auto& tc = GetParam();
  doctor::EngineFacts facts;
  const auto f = doctor::engineVerdict(tc.run, tc.platform, tc.dockerHost, facts);
  EXPECT_EQ(f.verdict, tc.verdict) << allText(f);
  EXPECT_EQ(facts.answers, tc.verdict == Verdict::ok);
  for (const auto& m : tc.mentions) {
    EXPECT_NE(allText(f).find(m), std::string::npos) << "missing \"" << m << "\" in\n"
                                                     << allText(f);
  }
}

const std::string kClientOnly = R"({"ServerVersion":"","ClientInfo":{"Context":"default"}})";

INSTANTIATE_TEST_SUITE_P(
    Doctor, EngineVerdict,
    testing::Values(
        EngineCase{"Answers",
                   exited(0, doctortest::infoJson(7.5, 6)),
                   Platform::macOs,
                   std::nullopt,
                   Verdict::ok,
                   {"Docker Desktop", "27.3.1"}},
        EngineCase{"NotRunningLinux",
                   exited(1, kClientOnly,
                          "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is "
                          "the docker daemon running?\n"),
                   Platform::linuxOs,
                   std::nullopt,
                   Verdict::fail,
                   {"not running", "systemctl start docker"}},
        EngineCase{
            "NotRunningMac",
            exited(1, kClientOnly,
                   "Cannot connect to the Docker daemon at "
                   "unix:///Users/me/.docker/run/docker.sock. Is the docker daemon running?\n"),
            Platform::macOs,
            std::nullopt,
            Verdict::fail,
            {"not running", "open -a Docker"}},
        EngineCase{
            "PermissionDenied",
            exited(1, kClientOnly,
                   "permission denied while trying to connect to the Docker daemon socket at "
                   "unix:///var/run/docker.sock: Get \"http://%2Fvar%2Frun%2Fdocker.sock/v1.47/"
                   "info\": dial unix /var/run/docker.sock: connect: permission denied\n"),
            Platform::linuxOs,
            std::nullopt,
            Verdict::fail,
            {"permission denied on the engine's socket unix:///var/run/docker.sock",
             "usermod -aG docker"}},
        EngineCase{
            "DockerHostElsewhere",
            exited(1, kClientOnly,
                   "Cannot connect to the Docker daemon at tcp://10.0.0.9:2375. Is the docker "
                   "daemon running?\n"),
            Platform::linuxOs,
            "tcp://10.0.0.9:2375",
            Verdict::fail,
            {"DOCKER_HOST (tcp://10.0.0.9:2375)", "unset DOCKER_HOST"}},
        EngineCase{"ContextElsewhere",
                   exited(1, R"({"ServerVersion":"","ClientInfo":{"Context":"colima"}})",
                          "Cannot connect to the Docker daemon at "
                          "unix:///Users/me/.colima/default/docker.sock. Is the docker daemon "
                          "running?\n"),
                   Platform::macOs,
                   std::nullopt,
                   Verdict::fail,
                   {"context \"colima\"", "docker context use default"}},
        EngineCase{
            "ServerErrorsInJson",
            exited(0, R"({"ServerVersion":"","ServerErrors":["error during connect: boom"]})"),
            Platform::linuxOs,
            std::nullopt,
            Verdict::fail,
            {"boom"}},
        EngineCase{"CannotStart",
                   util::fail("exec: \"docker\": permission denied"),
                   Platform::linuxOs,
                   std::nullopt,
                   Verdict::fail,
                   {"could not run"}},
        EngineCase{"TimedOut",
                   util::fail("timed out after 10 s"),
                   Platform::macOs,
                   std::nullopt,
                   Verdict::fail,
                   {"timed out"}}),
    case_name::caseName);

TEST(DoctorEngine, SkippedWithoutDocker)
{
  doctortest::DoctorWorld w;
  doctor::EngineFacts facts;
  const auto f = doctor::checkEngine(w.doctor(), false, facts);
  EXPECT_EQ(f.verdict, Verdict::skipped);
  EXPECT_TRUE(w.ran->empty());
}

TEST(DoctorEngine, AsksDockerInfoInJson)
{
  doctortest::DoctorWorld w;
  w.answer("docker info --format {{json .}}", exited(0, doctortest::infoJson(12, 4)));
  doctor::EngineFacts facts;
  EXPECT_EQ(doctor::checkEngine(w.doctor(), true, facts).verdict, Verdict::ok);
  EXPECT_EQ(facts.cpus, 4);
  EXPECT_EQ(facts.memoryBytes, 12ull << 30);
}

// --- Compose ---------------------------------------------------------------------------------

struct ComposeCase
{
  const char* name;
  util::Result<util::Captured> run;
  Verdict verdict;
  std::string mention;
};

class ComposeVersion : public testing::TestWithParam<ComposeCase>
{
};

TEST_P(ComposeVersion, NeedsVersionTwo)
{
  const auto& tc = GetParam();
  doctortest::DoctorWorld w;
  w.answer("docker compose version", tc.run);
  const auto f = doctor::checkCompose(w.doctor(), true);
  EXPECT_EQ(f.verdict, tc.verdict) << allText(f);
  EXPECT_NE(allText(f).find(tc.mention), std::string::npos) << allText(f);
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, ComposeVersion,
    testing::Values(
        ComposeCase{"Plugin", exited(0, "Docker Compose version v2.29.1\n"), Verdict::ok, "2.29.1"},
        ComposeCase{"Desktop", exited(0, "Docker Compose version 2.30.3-desktop.1\n"), Verdict::ok,
                    "2.30.3-desktop.1"},
        ComposeCase{"Missing", exited(1, "", "docker: unknown command: docker compose\n"),
                    Verdict::fail, "unknown command"},
        ComposeCase{"VersionOne", exited(0, "docker-compose version 1.29.2, build 5becea4c\n"),
                    Verdict::fail, "Compose v2 is missing"}),
    case_name::caseName);

// --- memory, CPUs and disk -------------------------------------------------------------------

struct ResourceCase
{
  const char* name;
  double memGiB;
  int cpus;
  std::optional<doctor::InstallKind> kind;
  Platform platform;
  Verdict verdict;
  std::string mention;
};

class Resources : public testing::TestWithParam<ResourceCase>
{
};

TEST_P(Resources, AgainstTheStackFromTheComposeFiles)
{
  const auto& tc = GetParam();
  doctortest::DoctorWorld w(tc.platform);
  doctor::EngineFacts engine{true, tc.cpus, static_cast<std::uint64_t>(tc.memGiB * (1ull << 30)),
                             "Docker Desktop", "27"};
  const auto f = doctor::checkResources(w.doctor(), engine, tc.kind);
  EXPECT_EQ(f.verdict, tc.verdict) << allText(f);
  EXPECT_NE(allText(f).find(tc.mention), std::string::npos) << allText(f);
}

// Heaps 11776 MiB (11.5 GiB); local needs 15360 MiB (15.0 GiB), private network 15872 (15.5 GiB).
INSTANTIATE_TEST_SUITE_P(
    Doctor, Resources,
    testing::Values(ResourceCase{"DesktopDefault8GiB", 7.7, 8, std::nullopt, Platform::macOs,
                                 Verdict::fail, "Settings > Resources"},
                    ResourceCase{"BelowHeapsLinux", 11, 8, doctor::InstallKind::local,
                                 Platform::linuxOs, Verdict::fail, "11.5 GiB"},
                    ResourceCase{"HeapsFitButNotTheRest", 14, 8, doctor::InstallKind::local,
                                 Platform::macOs, Verdict::warn, "15.0 GiB"},
                    ResourceCase{"LocalFits", 15.2, 8, doctor::InstallKind::local, Platform::macOs,
                                 Verdict::ok, "11776 MiB"},
                    ResourceCase{"PrivateNeedsMore", 15.2, 8, doctor::InstallKind::privateNetwork,
                                 Platform::macOs, Verdict::warn, "15.5 GiB"},
                    ResourceCase{"FewCpus", 32, 2, std::nullopt, Platform::linuxOs, Verdict::warn,
                                 "fewer CPUs than the 4 Java services"}),
    case_name::caseName);

TEST(DoctorResources, SkippedWhileTheEngineIsDown)
{
  doctortest::DoctorWorld w;
  EXPECT_EQ(doctor::checkResources(w.doctor(), doctor::EngineFacts{}, std::nullopt).verdict,
            Verdict::skipped);
}

TEST(DoctorDisk, AgainstTheStatedMinimum)
{
  struct Row
  {
    std::uint64_t freeGiB;
    Verdict verdict;
  };
  for (const auto& row : {Row{2, Verdict::fail}, Row{5, Verdict::warn}, Row{19, Verdict::warn},
                          Row{20, Verdict::ok}}) {
    doctortest::DoctorWorld w;
    *w.freeBytes = row.freeGiB << 30;
    const auto f = doctor::checkDisk(w.doctor(), "/tmp/does/not/exist/yet");
    EXPECT_EQ(f.verdict, row.verdict) << row.freeGiB << " GiB: " << allText(f);
    // The nearest existing parent is measured.
    EXPECT_NE(f.summary.find("free at /tmp"), std::string::npos) << f.summary;
  }
}

TEST(DoctorDisk, SkippedWhenUnknown)
{
  doctortest::DoctorWorld w;
  w.probes.freeBytes = [](const std::string&) -> util::Result<std::uint64_t> {
    return util::fail("statvfs /x: Permission denied");
  };
  EXPECT_EQ(doctor::checkDisk(w.doctor(), "/x").verdict, Verdict::skipped);
}

} // namespace
