#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/signals.h"

namespace tarvo {

void installStopSignals(std::function<void()> onStop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A write to a connection the peer has closed must fail with an error, not end the agent.
  signal(SIGPIPE, SIG_IGN);
  // The waiting thread lives until the process ends; nothing joins it.
  std::thread([set, onStop = std::move(onStop)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) onStop();
    }
  }).detach();
}

void stopSignalsDone() {}

}  // namespace tarvo
