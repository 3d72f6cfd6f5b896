#pragma once

#include <cstdint>
#include <optional>

#include "VeltrinRuntime/Input/CapturedEventRecord.hpp"

namespace veltrin {

// The private source of one capture probe: it makes a zero pointer move that carries a
// marker and posts it where physical input enters the system, so that a running event tap
// sees it as the system would deliver it. One object per probe, used from one thread at a time.
class CaptureProbePosting {
public:
    virtual ~CaptureProbePosting() = default;

    // Readies the private source and returns the probe event as the tap will record it,
    // carrying `marker`; nothing when no private source can be made.
    virtual std::optional<CapturedEventRecord> prepare(std::uint64_t marker) = 0;
    // Posts the prepared probe event once; false when it could not be posted.
    virtual bool post() = 0;
    // Removes the private source; safe to call more than once.
    virtual void release() = 0;
};

}  // namespace veltrin
