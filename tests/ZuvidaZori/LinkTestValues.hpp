#pragma once

// Small builders of valid link values for the ZuvidaZori tests.
#include <cstdint>

#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/SessionID.hpp"
#include "ZuvidaZori/MotionLaneMessages.hpp"

namespace veltrin::testvalues {

inline SessionID session(std::uint8_t fill = 0x5A) {
    SessionID::Storage bytes;
    bytes.fill(fill);
    return SessionID(bytes);
}

inline EpochID epoch(std::uint64_t raw) { return EpochID::make(raw).value(); }
inline LeaseGeneration generation(std::uint64_t raw) { return LeaseGeneration::make(raw).value(); }
inline ReadinessSequence readiness(std::uint64_t raw) { return ReadinessSequence::make(raw).value(); }
inline ReliableSequence reliable(std::uint64_t raw) { return ReliableSequence::make(raw).value(); }
inline MotionLaneSequence laneSeq(std::uint64_t raw) { return MotionLaneSequence::make(raw).value(); }

inline LeaseFenceIdentity fence(std::uint64_t e = 3, std::uint64_t g = 4, std::uint8_t fill = 0x5A) {
    return LeaseFenceIdentity{session(fill), epoch(e), generation(g)};
}

}  // namespace veltrin::testvalues
