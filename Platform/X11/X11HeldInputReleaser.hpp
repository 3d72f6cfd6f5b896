#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "LeaseModel/InputControl.hpp"
#include "Platform/X11/X11EventPoster.hpp"

namespace veltrin {

// Releases keys and buttons through XTest on a display connection of its own, for a program
// that must take back input another one (the helper) pressed and can no longer release. The
// connection opens on first use, within X11ConnectionOpener's bound. Thread-safe.
class X11HeldInputReleaser {
public:
    // `displayName` empty: the DISPLAY environment variable.
    explicit X11HeldInputReleaser(std::string displayName = {});

    // Releases each control (a key without a key on this server is skipped); true once the
    // server has handled them all. Bounded: every wait on the server is.
    bool release(const std::vector<InputControl>& controls);

private:
    std::mutex lock_;
    X11EventPoster poster_;
};

}  // namespace veltrin
