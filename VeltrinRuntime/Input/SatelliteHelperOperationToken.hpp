#pragma once

#include <cstdint>
#include <expected>
#include <functional>

#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/InputModelError.hpp"
#include "LeaseModel/SessionID.hpp"

namespace veltrin {

// Ties a command to the injector helper to its completion: the session and epoch it was
// issued for and a sequence that is never 0.
class SatelliteHelperOperationToken {
public:
    // zeroIdentifier for sequence 0.
    static std::expected<SatelliteHelperOperationToken, InputModelError> make(SessionID sessionID, EpochID epoch,
                                                                              std::uint64_t sequence);

    const SessionID& sessionID() const { return sessionID_; }
    EpochID epoch() const { return epoch_; }
    std::uint64_t sequence() const { return sequence_; }

    bool operator==(const SatelliteHelperOperationToken&) const = default;

private:
    SatelliteHelperOperationToken(SessionID sessionID, EpochID epoch, std::uint64_t sequence)
        : sessionID_(sessionID), epoch_(epoch), sequence_(sequence) {}

    SessionID sessionID_;
    EpochID epoch_;
    std::uint64_t sequence_;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::SatelliteHelperOperationToken> {
    std::size_t operator()(const veltrin::SatelliteHelperOperationToken& token) const noexcept;
};
