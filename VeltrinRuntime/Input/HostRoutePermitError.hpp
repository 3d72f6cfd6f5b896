#pragma once

#include <cstdint>

namespace veltrin {

// Why a motion route proof or a host route permit could not be built.
enum class HostRoutePermitError : std::uint8_t { zeroSequence, zeroResourceGeneration, sessionMismatch, deadlineExceedsMotionProof };

}  // namespace veltrin
