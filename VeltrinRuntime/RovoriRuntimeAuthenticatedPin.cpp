#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

namespace veltrin {

// True when `durable` is `original` with only the peer an authentication pinned since added:
// `original` has no expected peer, `durable` has one, and nothing else differs.
bool RovoriRuntimeCore::differsOnlyByAuthenticatedPin(const ActiveConfig& original, const ActiveConfig& durable) const {
    if (original.expectedPeerID || !durable.expectedPeerID) return false;
    ActiveConfig unpinned = durable;
    unpinned.expectedPeerID.reset();
    return unpinned == original;
}

}  // namespace veltrin
