#include "PeerLink/MotionLaneStatus.hpp"

#include "Toolkit/Hashing.hpp"

std::size_t std::hash<veltrin::MotionLaneProof>::operator()(const veltrin::MotionLaneProof& p) const noexcept {
    return veltrin::hashValues(p.sessionID, p.offerSequence, p.creditSequence, p.probeSequence);
}

std::size_t std::hash<veltrin::MotionLaneStatus>::operator()(const veltrin::MotionLaneStatus& s) const noexcept {
    std::size_t seed = veltrin::hashValues(s.sessionID, s.active, s.proof.has_value() ? 1 : 0);
    if (s.proof) veltrin::hashCombine(seed, *s.proof);
    return seed;
}
