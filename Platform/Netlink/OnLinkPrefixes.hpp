#pragma once

#include <vector>

#include "PeerLink/Ipv6Prefix.hpp"

namespace veltrin {

// This computer's own on-link IPv6 prefixes: the prefix of each IPv6 address of a link that
// is up, read from the system's interface list now. Empty when the list cannot be read.
std::vector<Ipv6Prefix> readOnLinkPrefixes();

}  // namespace veltrin
