#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/X11/X11Connection.hpp"

namespace veltrin {

// One RandR 1.5 monitor, in root-window coordinates (origin top left, y down).
struct X11Monitor {
    std::uint32_t nameAtom = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
    std::optional<unsigned long> firstOutput;  // absent for a monitor without outputs
};

// The active monitors in the server's order. The primary is the first marked primary,
// else the first listed. The cursor and the display layout both read them here, so they
// agree on the displays and the primary.
struct X11MonitorList {
    std::vector<X11Monitor> monitors;
    std::size_t primaryIndex = 0;
};

// Whether the server offers RandR 1.5 (monitors).
bool x11HasMonitors(X11Connection& connection);

// Nothing when the server cannot be read.
std::optional<X11MonitorList> readX11Monitors(X11Connection& connection);

}  // namespace veltrin
