#pragma once

#include <string>

#include "PeerLink/DiscoveredPeer.hpp"

namespace veltrin {

// The discovered endpoint the satellite dials, with the name it was advertised under.
struct SelectedBonjourRoute {
    ServiceEndpoint endpoint;
    std::string displayName;

    bool operator==(const SelectedBonjourRoute&) const = default;
};

}  // namespace veltrin
