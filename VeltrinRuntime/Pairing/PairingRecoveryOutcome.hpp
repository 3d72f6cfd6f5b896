#pragma once

#include <cstdint>

namespace veltrin {

// What start-up recovery of the pairing state found: how many half-done pairings it discarded
// in a way the user should hear about (0 when nothing visible was undone).
struct PairingRecoveryOutcome {
    std::int64_t invalidatedArtifactCount = 0;
    bool operator==(const PairingRecoveryOutcome&) const = default;
};

}  // namespace veltrin
