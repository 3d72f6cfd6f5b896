#pragma once

#include <optional>
#include <string>

#include "Toolkit/ThreadPriorityRaising.hpp"

namespace veltrin {

// Real-time priority as a sound server gets it: RealtimeKit (org.freedesktop.RealtimeKit1 on
// the system bus) raises the thread once this process's RLIMIT_RTTIME is within the broker's
// bound; without it, SCHED_RR at what RLIMIT_RTPRIO allows. A raised thread that runs on a core
// past the soft limit of RLIMIT_RTTIME without sleeping is put back to ordinary priority, never
// ended with the process, and so is every other raised thread of the process; demotions() counts
// it, and the threads keep ordinary priority until raised again. An interactive thread gets a nice level below ordinary processes the
// same two ways: RealtimeKit's high priority, else what RLIMIT_NICE allows.
class RealtimeKitThreadPriority final : public ThreadPriorityRaising {
public:
    // The priority asked for, lowered to what the broker or the limit allows.
    static constexpr int wantedPriority = 8;
    // The nice level asked for an interactive thread, raised to what the broker or the limit
    // allows.
    static constexpr int wantedNiceLevel = -10;

    // `systemBusAddress`: a bus of the tests' own; none: the system bus.
    explicit RealtimeKitThreadPriority(std::optional<std::string> systemBusAddress = std::nullopt);

    ThreadID currentThread() const override;
    std::expected<ThreadPriorityGrant, ThreadPriorityRefusal> raise(ThreadID thread, ThreadPriorityKind kind) override;
    // Process-wide: every instance counts the same demotions.
    std::uint64_t demotions() const override;
    std::string lastOverrun() const override;

private:
    std::optional<std::string> systemBusAddress_;
};

}  // namespace veltrin
