#pragma once

#include <string>

#include "PeerLink/DiscoveredPeer.hpp"

namespace veltrin {

// The discovered endpoint the satellite dials, with the name it was advertised under.
struct SelectedDnsSdRoute {
    ServiceEndpoint endpoint;
    std::string displayName;

    bool operator==(const SelectedDnsSdRoute&) const = default;
};

}  // namespace veltrin
