#include "VeltrinRuntime/Input/SatelliteHelperOperationToken.hpp"

#include "Toolkit/Hashing.hpp"

namespace veltrin {

std::expected<SatelliteHelperOperationToken, InputModelError> SatelliteHelperOperationToken::make(
    SessionID sessionID, EpochID epoch, std::uint64_t sequence) {
    if (sequence == 0) return std::unexpected(InputModelError::zeroIdentifier());
    return SatelliteHelperOperationToken(sessionID, epoch, sequence);
}

}  // namespace veltrin

std::size_t std::hash<veltrin::SatelliteHelperOperationToken>::operator()(
    const veltrin::SatelliteHelperOperationToken& token) const noexcept {
    return veltrin::hashValues(token.sessionID(), token.epoch(), token.sequence());
}
