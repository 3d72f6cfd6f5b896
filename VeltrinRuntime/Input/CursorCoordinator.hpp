#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "LeaseModel/InputPayloads.hpp"
#include "VeltrinRuntime/Input/CursorBackend.hpp"
#include "VeltrinRuntime/Input/CursorCoordinatorError.hpp"
#include "VeltrinRuntime/Input/CursorDisplayGeometry.hpp"
#include "VeltrinRuntime/Input/CursorIntent.hpp"
#include "VeltrinRuntime/Input/CursorOwnershipToken.hpp"

namespace veltrin {

struct CursorCoordinatorSnapshot {
    bool hostCursorIsParked = false;
    std::optional<CursorOwnershipToken> ownershipToken;
    std::optional<CursorPoint> savedHostPosition;
    std::optional<CursorPoint> destinationPosition;

    bool operator==(const CursorCoordinatorSnapshot&) const = default;
};

// Parks the host cursor near the bottom-right corner of the primary display, hidden,
// while the satellite drives input, and puts it back where it was, visible, once input
// has settled on the host. A park and its restore belong to one lease epoch (its
// token). Reaches the window system only through its backend; used on the main thread.
class CursorCoordinator {
public:
    explicit CursorCoordinator(std::shared_ptr<CursorBackend> backend);

    // Parks for `token`. Already parked: the same token does nothing, another one
    // relabels the park without moving the cursor. A failure remembers nothing.
    std::expected<void, CursorCoordinatorError> commitHostRoutingToSatellite(const CursorOwnershipToken& token);
    // Restores when `token` is the one in force; otherwise nothing.
    std::expected<void, CursorCoordinatorError> commitReturnToHost(const CursorOwnershipToken& token);
    // Restores whatever park is in force. A failed restore keeps the park, to be tried again.
    std::expected<void, CursorCoordinatorError> cleanup();
    std::expected<void, CursorCoordinatorError> apply(const CursorIntent& intent);
    // Moves the cursor by an individual delta from the last position reached (at first
    // the primary display's centre), kept on the displays; answers the point reached.
    std::expected<CursorPoint, CursorCoordinatorError> applyRemotePointerDelta(const PointerDelta& delta);

    CursorCoordinatorSnapshot snapshot() const;

private:
    std::expected<void, CursorCoordinatorError> restore();

    std::shared_ptr<CursorBackend> backend_;
    std::optional<CursorPoint> savedHostPosition_;
    std::optional<CursorOwnershipToken> ownershipToken_;
    std::optional<CursorPoint> destinationPosition_;
};

}  // namespace veltrin
