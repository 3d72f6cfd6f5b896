#include "VeltrinRuntime/Input/CursorCoordinator.hpp"

#include "Toolkit/Precondition.hpp"

namespace veltrin {

CursorCoordinator::CursorCoordinator(std::shared_ptr<CursorBackend> backend) : backend_(std::move(backend)) {
    requirePrecondition(backend_ != nullptr, "CursorCoordinator needs a backend");
}

std::expected<void, CursorCoordinatorError> CursorCoordinator::commitHostRoutingToSatellite(
    const CursorOwnershipToken& token) {
    if (ownershipToken_) {
        ownershipToken_ = token;
        return {};
    }
    const auto saved = backend_->currentPosition();
    if (!saved) return std::unexpected(CursorCoordinatorError::cursorPositionUnavailable);
    const auto geometry = backend_->displayGeometry();
    if (!geometry) return std::unexpected(CursorCoordinatorError::noDisplayGeometry);
    if (!backend_->move(geometry->primary().parkingPoint())) {
        return std::unexpected(CursorCoordinatorError::backendRejectedMove);
    }
    if (!backend_->setHiddenUntilMouseMoves(true)) {
        (void)backend_->move(*saved);
        return std::unexpected(CursorCoordinatorError::backendRejectedVisibility);
    }
    savedHostPosition_ = saved;
    ownershipToken_ = token;
    return {};
}

std::expected<void, CursorCoordinatorError> CursorCoordinator::commitReturnToHost(const CursorOwnershipToken& token) {
    if (ownershipToken_ != token) return {};
    return restore();
}

std::expected<void, CursorCoordinatorError> CursorCoordinator::cleanup() { return restore(); }

std::expected<void, CursorCoordinatorError> CursorCoordinator::restore() {
    if (!ownershipToken_) return {};
    if (!savedHostPosition_) return std::unexpected(CursorCoordinatorError::cursorPositionUnavailable);
    if (!backend_->setHiddenUntilMouseMoves(false)) {
        return std::unexpected(CursorCoordinatorError::backendRejectedVisibility);
    }
    if (!backend_->move(*savedHostPosition_)) return std::unexpected(CursorCoordinatorError::backendRejectedMove);
    savedHostPosition_.reset();
    ownershipToken_.reset();
    return {};
}

std::expected<void, CursorCoordinatorError> CursorCoordinator::apply(const CursorIntent& intent) {
    if (intent.kind() == CursorIntent::Case::parkAfterRemoteCommit) {
        return commitHostRoutingToSatellite(intent.token());
    }
    return commitReturnToHost(intent.token());
}

std::expected<CursorPoint, CursorCoordinatorError> CursorCoordinator::applyRemotePointerDelta(
    const PointerDelta& delta) {
    if (delta.kind() != PointerDeltaKind::individual) {
        return std::unexpected(CursorCoordinatorError::invalidPointerDeltaKind);
    }
    const auto geometry = backend_->displayGeometry();
    if (!geometry) return std::unexpected(CursorCoordinatorError::noDisplayGeometry);
    const CursorPoint start = destinationPosition_.value_or(geometry->primary().center());
    const auto target = start.applying(delta.dx(), delta.dy());
    if (!target) return std::unexpected(target.error());
    const CursorPoint reached = geometry->clamped(*target);
    if (!backend_->move(reached)) return std::unexpected(CursorCoordinatorError::backendRejectedMove);
    destinationPosition_ = reached;
    return reached;
}

CursorCoordinatorSnapshot CursorCoordinator::snapshot() const {
    return CursorCoordinatorSnapshot{ownershipToken_.has_value(), ownershipToken_, savedHostPosition_,
                                     destinationPosition_};
}

}  // namespace veltrin
