#include "VeltrinRuntime/Input/InputReadinessTracker.hpp"

#include <limits>

namespace veltrin {

namespace {

constexpr std::uint64_t nanosecondsPerMillisecond = 1'000'000;

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    return b > largest - a ? largest : a + b;
}

}  // namespace

void InputReadinessTracker::reset(SessionID sessionID) {
    sessionID_ = sessionID;
    latest_.reset();
}

bool InputReadinessTracker::accept(const InputReadiness& report, ContinuousInstant receivedAt) {
    if (report.sessionID() != sessionID_) return false;
    if (latest_) {
        if (report.sequence() <= latest_->report.sequence()) return false;
        if (receivedAt < latest_->receivedAt) return false;
    }
    latest_ = AcceptedReadiness{report, receivedAt};
    return true;
}

InputReadinessProjection InputReadinessTracker::projection(
    ContinuousInstant instant, const std::optional<LeaseFenceIdentity>& expectedActiveFence) const {
    InputReadinessProjection projection = InputReadinessProjection::unavailable();
    projection.sessionID = sessionID_;
    if (!latest_) return projection;

    const InputReadiness& report = latest_->report;
    projection.sequence = report.sequence();
    projection.receivedAt = latest_->receivedAt;
    projection.flags = report.flags();
    projection.holdsLease = report.activeFence().has_value();
    // A report "received" after the instant says nothing about that instant.
    if (instant < latest_->receivedAt) return projection;

    const std::uint64_t elapsedNanoseconds = instant.nanoseconds - latest_->receivedAt.nanoseconds;
    const std::uint64_t selfTestAge =
        saturatingAdd(report.selfTestAgeMilliseconds(), elapsedNanoseconds / nanosecondsPerMillisecond);
    projection.effectiveSelfTestAgeMilliseconds = selfTestAge;
    projection.isFresh = elapsedNanoseconds < freshnessMilliseconds * nanosecondsPerMillisecond;

    // The tracker checks everything itself rather than trusting the report's own consistency.
    const bool complete = report.flags().contains(InputReadinessFlags::supportedMask) && projection.isFresh &&
                          selfTestAge < InputReadiness::maximumSelfTestAgeMilliseconds;
    projection.canAcquire = complete && report.canAcquire() && !report.activeFence();
    const bool fenceMatches = !expectedActiveFence || report.activeFence() == expectedActiveFence;
    projection.activeHealth = complete && report.activeHealth() && fenceMatches;
    return projection;
}

bool InputReadinessTracker::isLate(ContinuousInstant instant) const {
    if (!latest_ || instant < latest_->receivedAt) return false;
    const std::uint64_t elapsedNanoseconds = instant.nanoseconds - latest_->receivedAt.nanoseconds;
    if (elapsedNanoseconds < freshnessMilliseconds * nanosecondsPerMillisecond) return false;
    if (elapsedNanoseconds >= staleMilliseconds * nanosecondsPerMillisecond) return false;
    return projection(latest_->receivedAt, std::nullopt).canAcquire;
}

std::optional<ReadinessSequence> InputReadinessTracker::latestSequence() const {
    if (!latest_) return std::nullopt;
    return latest_->report.sequence();
}

std::optional<ContinuousInstant> InputReadinessTracker::latestReceivedAt() const {
    if (!latest_) return std::nullopt;
    return latest_->receivedAt;
}

}  // namespace veltrin
