/*
 * Handles the signals synchronously: they are blocked first and then collected with sigwait, so no
 * handler runs. Both steps use the same set, which must stay the same for them.
 */
#include "signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace zarvel::drive_mount {

namespace {

sigset_t answered_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int number : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&signals, number);
  return signals;
}

}  // namespace

void block_signals() {
  const auto signals = answered_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int wait_for_signal() {
  const auto signals = answered_signals();
  int number = 0;
  // sigwait returns an error number on failure, and number is then not usable.
  while (sigwait(&signals, &number) != 0) {
  }
  return number;
}

// Sent to the whole process; being blocked, the signal stays pending if nobody is waiting yet.
void wake_signal_waiter() { ::kill(::getpid(), SIGUSR2); }

}  // namespace zarvel::drive_mount
