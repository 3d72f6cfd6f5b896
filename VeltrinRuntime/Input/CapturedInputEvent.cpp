#include "VeltrinRuntime/Input/CapturedInputEvent.hpp"

namespace veltrin {

std::int64_t CapturedInputEvent::estimatedByteCount() const {
    switch (event.kind()) {
        case InputEvent::Case::keyDown:
        case InputEvent::Case::keyUp:
        case InputEvent::Case::flagsChanged:
        case InputEvent::Case::mouseButtonDown:
        case InputEvent::Case::mouseButtonUp: return 64;
        case InputEvent::Case::mouseMoved:
        case InputEvent::Case::pointerBarrier: return 80;
        case InputEvent::Case::scrollDelta:
        case InputEvent::Case::scrollBoundary: return 512;
    }
    return 512;
}

}  // namespace veltrin
