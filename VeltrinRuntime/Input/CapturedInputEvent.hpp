#pragma once

#include <cstdint>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/InputEvent.hpp"
#include "VeltrinRuntime/Input/CapturedInputOrigin.hpp"

namespace veltrin {

// One validated captured event: the input event, where it came from and when the
// capture callback ran.
struct CapturedInputEvent {
    InputEvent event;
    CapturedInputOrigin origin = CapturedInputOrigin::otherSynthetic;
    ContinuousInstant capturedAt;

    // The fixed cost the router's queue limits count for the event's case: 64 bytes for
    // keys, modifiers and buttons, 80 for pointer motion and barriers, 512 for scrolling.
    std::int64_t estimatedByteCount() const;

    bool operator==(const CapturedInputEvent&) const = default;
};

}  // namespace veltrin
