#include "installer/build_settings.hpp"
#include "installer/run.hpp"
#include "util/fd_streams.hpp"
#include "util/signals.hpp"

#include <unistd.h>

#include <ios>
#include <istream>
#include <ostream>

// Command-line arguments are ignored: the installer has no options.
int main()
{
  util::FdInputBuf inBuf(STDIN_FILENO);
  util::FdOutputBuf outBuf(STDOUT_FILENO);
  std::istream in(&inBuf);
  std::ostream out(&outBuf);
  // A message that cannot be written (standard output closed, or a pipe whose reader has gone)
  // ends the run with status 1 instead of going on unseen or dying of SIGPIPE.
  util::failWritesToBrokenPipes();
  out.exceptions(std::ios::badbit);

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
  try {
    return installer::runInstaller(sys, installer::kBuildSettings);
  } catch (const std::ios_base::failure&) {
    return 1;
  }
}
