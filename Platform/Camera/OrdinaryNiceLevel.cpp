#include "Platform/Camera/OrdinaryNiceLevel.hpp"

#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

namespace veltrin {

void takeOrdinaryNiceLevel() {
    // On Linux the nice level is each thread's: the process's id names its main thread, 0 the caller.
    errno = 0;
    const int ordinary = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (ordinary == -1 && errno != 0) return;
    errno = 0;
    const int own = ::getpriority(PRIO_PROCESS, 0);
    if (own == -1 && errno != 0) return;
    // Going up to a higher level needs no privilege.
    if (own < ordinary) (void)::setpriority(PRIO_PROCESS, 0, ordinary);
}

}  // namespace veltrin
