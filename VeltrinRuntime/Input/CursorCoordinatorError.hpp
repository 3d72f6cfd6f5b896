#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin {

enum class CursorCoordinatorError : std::uint8_t {
    invalidPoint,
    invalidBounds,
    noDisplayGeometry,
    cursorPositionUnavailable,
    invalidPointerDeltaKind,
    backendRejectedMove,
    backendRejectedVisibility,
};

std::string_view description(CursorCoordinatorError error);

}  // namespace veltrin
