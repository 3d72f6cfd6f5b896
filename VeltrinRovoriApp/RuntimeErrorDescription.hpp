#pragma once

#include <string>

#include "VeltrinRuntime/RuntimeError.hpp"

namespace veltrin {

// The sentence the window shows for the snapshot's last background error: the same text the
// menu speaks, so each sentence lives once; only the listener and calibration failures append
// their payload, unchanged.
std::string runtimeErrorDescription(const RuntimeError& error);

}  // namespace veltrin
