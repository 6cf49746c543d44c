/*
 * SignalHold blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT when it is built and restores the mask it
 * saved when it is destroyed. An inner hold therefore puts back a mask that still blocks them, and
 * they stay held until the outermost hold ends. failWritesToBrokenPipes installs an empty SIGPIPE
 * handler.
 */
#include "util/signals.hpp"

#include <initializer_list>

namespace util {

namespace {

sigset_t heldSignals()
{
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&set, sig);
  }
  return set;
}

void onBrokenPipe(int) {}

} // namespace

SignalHold::SignalHold()
{
  const sigset_t held = heldSignals();
  // The installer has a single thread, so the process mask is this thread's mask.
  active_ = ::sigprocmask(SIG_BLOCK, &held, &previous_) == 0;
}

SignalHold::SignalHold(SignalHold&& other) noexcept
    : previous_(other.previous_), active_(other.active_)
{
  // A moved-from hold must not restore the mask, so it is restored only once.
  other.active_ = false;
}

SignalHold::~SignalHold()
{
  // A hold whose blocking call failed restores nothing.
  if (active_) {
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }
}

void failWritesToBrokenPipes()
{
  struct sigaction action{};
  action.sa_handler = onBrokenPipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &action, nullptr);
}

} // namespace util
