#include "installer/build_settings.hpp"
#include "installer/run.hpp"
#include "util/fd_streams.hpp"

#include <unistd.h>

#include <istream>
#include <ostream>

// Command-line arguments are ignored: the installer has no options.
int main()
{
  util::FdInputBuf inBuf(STDIN_FILENO);
  util::FdOutputBuf outBuf(STDOUT_FILENO);
  std::istream in(&inBuf);
  std::ostream out(&outBuf);

  const auto env = util::processEnvironment();
  util::System sys{
    .console = {in, out},
    .processes = util::systemProcessRunner(env),
    .clock = util::systemClock(),
    .http = util::curlHttpClient(),
    .env = env,
    .random = util::systemRandom(),
    .interfaces = util::systemInterfaces(),
    .lookupHost = util::systemHostLookup(),
  };
  return installer::runInstaller(sys, installer::kBuildSettings);
}
