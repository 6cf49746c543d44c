#pragma once

#include <signal.h>

namespace util {

// Holds back the signals that end a run from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT) while it
// lives: one that arrives meanwhile is delivered, with its usual effect, when the hold ends. For
// short sections that must not be cut in half, such as a write and rename of a file holding
// secrets. Holds nest.
class SignalHold
{
public:
  SignalHold();
  SignalHold(SignalHold&& other) noexcept;
  SignalHold& operator=(SignalHold&&) = delete;
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  ~SignalHold();

private:
  sigset_t previous_;
  bool active_ = false;
};

// Makes a write to a pipe whose reader has gone fail with EPIPE instead of ending the process
// with SIGPIPE. Child processes still start with the default action (a handler, unlike an
// ignored signal, does not survive exec).
void failWritesToBrokenPipes();

} // namespace util
