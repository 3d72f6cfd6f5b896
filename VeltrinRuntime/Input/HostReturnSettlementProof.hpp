#pragma once

#include <cstdint>
#include <optional>

#include "LeaseModel/LeaseFenceIdentity.hpp"

namespace veltrin {

// Why input may settle back on the host: the satellite never held authority, it
// confirmed a clean release, or the failback deadline passed without an answer.
enum class HostReturnSettlementBasis : std::uint8_t { noRemoteAuthority = 1, cleanRevocation = 2, failbackDeadline = 3 };

// The licence to settle back to the host: the generation of the quarantine or guard
// being settled, the fence it is tied to (if any) and the basis.
struct HostReturnSettlementProof {
    std::uint64_t quarantineResourceGeneration = 0;
    std::optional<LeaseFenceIdentity> fence;
    HostReturnSettlementBasis basis = HostReturnSettlementBasis::noRemoteAuthority;

    bool operator==(const HostReturnSettlementProof&) const = default;
};

}  // namespace veltrin
