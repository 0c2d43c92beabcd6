// Ending the process by a signal.
#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include "base/stdio.h"

namespace morvith::base {

void EndBySignal(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  // Not reached for a terminating signal; the status a shell would show for it.
  ::_exit(128 + sig);
}

}  // namespace morvith::base
