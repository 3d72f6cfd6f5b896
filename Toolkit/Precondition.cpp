#include "Toolkit/Precondition.hpp"

#include <cstdio>
#include <cstdlib>

namespace veltrin {

void preconditionFailure(const char* message) noexcept {
    std::fputs("precondition failed: ", stderr);
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace veltrin
