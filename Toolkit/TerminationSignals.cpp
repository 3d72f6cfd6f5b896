#include "Toolkit/TerminationSignals.hpp"

#include <pthread.h>

namespace veltrin {

sigset_t terminationSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

void blockTerminationSignals() {
    const sigset_t set = terminationSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace veltrin
