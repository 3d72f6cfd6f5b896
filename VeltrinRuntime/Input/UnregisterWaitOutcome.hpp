#pragma once

#include <cstdint>

namespace veltrin {

// How waiting for the helper's unregistration ended.
enum class UnregisterWaitOutcome : std::uint8_t { success, failed, timedOut, cancelled };

}  // namespace veltrin
