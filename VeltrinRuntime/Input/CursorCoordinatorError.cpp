#include "VeltrinRuntime/Input/CursorCoordinatorError.hpp"

namespace veltrin {

std::string_view description(CursorCoordinatorError error) {
    switch (error) {
        case CursorCoordinatorError::invalidPoint: return "invalidPoint";
        case CursorCoordinatorError::invalidBounds: return "invalidBounds";
        case CursorCoordinatorError::noDisplayGeometry: return "noDisplayGeometry";
        case CursorCoordinatorError::cursorPositionUnavailable: return "cursorPositionUnavailable";
        case CursorCoordinatorError::invalidPointerDeltaKind: return "invalidPointerDeltaKind";
        case CursorCoordinatorError::backendRejectedMove: return "backendRejectedMove";
        case CursorCoordinatorError::backendRejectedVisibility: return "backendRejectedVisibility";
    }
    return "unknown";
}

}  // namespace veltrin
