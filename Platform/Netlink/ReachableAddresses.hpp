#pragma once

#include <string>
#include <vector>

namespace veltrin {

// This computer's addresses another computer on the local network can type to reach it,
// read from the system's interface list now, by the rule of `NetworkPathTable::reachableAddresses`.
// Empty when the list cannot be read.
std::vector<std::string> readReachableAddresses();

}  // namespace veltrin
