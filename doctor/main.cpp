#include "doctor/run.hpp"
#include "installer/build_settings.hpp"
#include "util/fd_streams.hpp"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <istream>
#include <ostream>

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "0"
#endif

int main(int argc, char** argv)
{
  util::FdInputBuf inBuf(STDIN_FILENO);
  util::FdOutputBuf outBuf(STDOUT_FILENO);
  util::FdOutputBuf errBuf(STDERR_FILENO);
  std::istream in(&inBuf);
  std::ostream out(&outBuf);
  std::ostream err(&errBuf);

  const auto env = util::processEnvironment();
  util::System sys{
      .console = {in, out},
      .processes = util::systemProcessRunner(env),
      .clock = util::systemClock(),
      // The network checks send their requests side by side, and one client's calls must not
      // overlap: each request gets a client of its own.
      .http = [](const util::HttpRequest& request) { return util::curlHttpClient()(request); },
      .env = env,
      .random = util::systemRandom(),
      .interfaces = util::systemInterfaces(),
      .lookupHost = util::systemHostLookup(),
  };
  const doctor::Probes probes = doctor::systemProbes(env);
  const auto& b = installer::kBuildSettings;
  const doctor::Settings settings{
      .version = KELVANE_VERSION,
      .providerDomain = b.providerDomain,
      .providerApiUrl = b.providerApiUrl,
      .ipEchoUrls = b.ipEchoUrls,
  };
  const doctor::Doctor d{sys, probes, settings};

  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) {
    err << "kelvane-doctor: current directory: " << ec.message() << "\n";
    return 1;
  }
  return doctor::runDoctor(d, std::vector<std::string>(argv + 1, argv + argc), cwd,
                           ::isatty(STDOUT_FILENO) == 1, out, err);
}
