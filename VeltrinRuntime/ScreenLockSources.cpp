#include "VeltrinRuntime/ScreenLockSources.hpp"

#include <algorithm>

namespace veltrin {

bool ScreenLockSources::report(std::size_t source, bool locked) {
    if (source >= locked_.size()) locked_.resize(source + 1, false);
    locked_[source] = locked;
    return this->locked();
}

bool ScreenLockSources::locked() const { return std::ranges::any_of(locked_, [](bool l) { return l; }); }

bool ScreenLockSources::lockedBy(std::size_t source) const { return source < locked_.size() && locked_[source]; }

}  // namespace veltrin
