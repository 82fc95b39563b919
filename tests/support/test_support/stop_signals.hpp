#pragma once
// For the fakes run as programs: SIGTERM and SIGINT are blocked in every thread (construct this
// before any thread starts) and taken by wait(), so the program ends through main's return.
#include <csignal>

#include <pthread.h>

namespace test_support {

class StopSignals {
public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }

  void wait() const {
    int signal = 0;
    sigwait(&set_, &signal);
  }

private:
  sigset_t set_{};
};

} // namespace test_support
