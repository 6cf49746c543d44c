#pragma once

#include "util/clock.hpp"
#include "util/console.hpp"
#include "util/environment.hpp"
#include "util/http.hpp"
#include "util/net.hpp"
#include "util/process.hpp"
#include "util/random.hpp"

namespace util {

// Every effect of a run on the world, passed to the steps as one value. `main` fills it with
// the real implementations; tests fill the members a case needs with fakes.
struct System
{
  Console console;
  ProcessRunner processes;
  Clock clock;
  HttpClient http;
  Environment env;
  RandomSource random;
  InterfaceLister interfaces;
  HostLookup lookupHost;
};

} // namespace util
