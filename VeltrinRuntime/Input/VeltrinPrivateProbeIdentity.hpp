#pragma once

#include <cstdint>
#include <optional>

#include "VeltrinRuntime/Input/CapturedEventRecord.hpp"

namespace veltrin {

// Marks the one capture-probe event the program posts itself: the event source it came
// from, this process, and a non-zero random value drawn for each probe.
struct VeltrinPrivateProbeIdentity {
    std::int64_t sourceStateID = 0;
    std::int64_t sourceUnixProcessID = 0;
    std::uint64_t userData = 0;

    // The identity of a freshly made probe event, or nothing when it is not a valid probe:
    // `userData` 0, not a pointer move, a user data field other than `userData`, a source
    // state below 2 (the combined session and the physical devices), a process other than
    // `ownProcessID`, or a non-zero pointer delta.
    static std::optional<VeltrinPrivateProbeIdentity> derive(const CapturedEventRecord& event,
                                                                    std::uint64_t userData,
                                                                    std::int64_t ownProcessID);
    // As above, for this process.
    static std::optional<VeltrinPrivateProbeIdentity> derive(const CapturedEventRecord& event,
                                                                    std::uint64_t userData);

    bool operator==(const VeltrinPrivateProbeIdentity&) const = default;
};

}  // namespace veltrin
