#include "VeltrinRuntime/ScreenLockSources.hpp"

#include <algorithm>

namespace veltrin {

ScreenLockState ScreenLockSources::report(std::size_t source, ScreenLockState state) {
    if (source >= states_.size()) states_.resize(source + 1);
    states_[source] = state;
    return this->state();
}

ScreenLockState ScreenLockSources::state() const {
    const auto first = std::ranges::find_if(states_, [](const ScreenLockState& s) { return s.has_value(); });
    return first == states_.end() ? std::nullopt : *first;
}

bool ScreenLockSources::locked() const { return state().has_value(); }

bool ScreenLockSources::lockedBy(std::size_t source) const {
    return source < states_.size() && states_[source].has_value();
}

}  // namespace veltrin
