#pragma once

#include <cstdint>
#include <optional>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/SessionID.hpp"
#include "PeerLink/InputReadiness.hpp"
#include "VeltrinRuntime/Input/InputReadinessProjection.hpp"

namespace veltrin {

// The latest accepted readiness report of one link session, projected at a given
// instant. Reports come from the peer and may be stale, repeated or reordered:
// only a report of this session with a greater sequence, received no earlier
// than the held one, replaces it. A plain value without a clock.
class InputReadinessTracker {
public:
    // A report is fresh while younger than this.
    static constexpr std::uint64_t freshnessMilliseconds = 750;
    // Past fresh, a report is late until this age: a busy machine delays reports that still come.
    static constexpr std::uint64_t staleMilliseconds = 2000;

    struct AcceptedReadiness {
        InputReadiness report;
        ContinuousInstant receivedAt;
        bool operator==(const AcceptedReadiness&) const = default;
    };

    explicit InputReadinessTracker(SessionID sessionID) : sessionID_(sessionID) {}

    // Switches to another session and forgets the report.
    void reset(SessionID sessionID);

    // True when the report became the latest.
    bool accept(const InputReadiness& report, ContinuousInstant receivedAt);

    // The projection at `instant`; with a fence expected, active health also
    // needs the report to carry exactly that fence.
    InputReadinessProjection projection(ContinuousInstant instant,
                                        const std::optional<LeaseFenceIdentity>& expectedActiveFence) const;

    // The latest report allowed acquiring when it came and, at `instant`, is no longer fresh
    // but not yet stale: the peer is most likely still ready and its next report is late.
    bool isLate(ContinuousInstant instant) const;

    const SessionID& sessionID() const { return sessionID_; }
    const std::optional<AcceptedReadiness>& latest() const { return latest_; }
    std::optional<ReadinessSequence> latestSequence() const;
    std::optional<ContinuousInstant> latestReceivedAt() const;

    bool operator==(const InputReadinessTracker&) const = default;

private:
    SessionID sessionID_;
    std::optional<AcceptedReadiness> latest_;
};

}  // namespace veltrin
