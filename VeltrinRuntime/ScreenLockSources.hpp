#pragma once

#include <cstddef>
#include <vector>

#include "VeltrinRuntime/ScreenLockCause.hpp"

namespace veltrin {

// The screen lock as several sources report it: locked while any source says locked,
// unlocked only once every source that said locked has said unlocked again. One source's
// unlock never ends another's lock (the X screen saver turning off under a lock screen
// that logind still reports, one saver service going inactive while another is active).
// A plain value; sources are numbered by their owner, and the combined cause is that of
// the lowest-numbered source that says locked.
class ScreenLockSources {
public:
    // Records what `source` says now and returns the combined state.
    ScreenLockState report(std::size_t source, ScreenLockState state);
    ScreenLockState state() const;
    bool locked() const;
    bool lockedBy(std::size_t source) const;

private:
    std::vector<ScreenLockState> states_;
};

}  // namespace veltrin
