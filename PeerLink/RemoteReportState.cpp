#include "PeerLink/RemoteReportState.hpp"

#include <cmath>

namespace veltrin {

namespace {

bool finiteNonNegative(double v) { return std::isfinite(v) && v >= 0; }  // -0.0 >= 0 holds

bool datable(double ageMs, double arrivalAtMs, double boundMs) {
    return finiteNonNegative(ageMs) && std::isfinite(arrivalAtMs) && finiteNonNegative(boundMs);
}

}  // namespace

void RemoteReportState::apply(const GazeReport& report, double arrivalAtMs,
                              std::optional<double> transportUpperBoundMs) {
    if (!transportUpperBoundMs) return;
    const double bound = *transportUpperBoundMs;

    if (report.healthSeq > lastHealthSeq_) {
        if (!datable(report.healthAgeMs, arrivalAtMs, bound)) return;
        lastHealthSeq_ = report.healthSeq;
        health_ = RemoteHealthState{
            .cameraOperational = report.cameraOperational,
            .locked = report.locked,
            .ready = report.ready,
            .observedAtMs = arrivalAtMs - report.healthAgeMs - bound,
        };
    }

    if (report.sampleSeq > lastSampleSeq_) {
        if (!datable(report.sampleAgeMs, arrivalAtMs, bound)) return;
        lastSampleSeq_ = report.sampleSeq;
        sample_ = RemoteSampleState{
            .score = report.score,
            .neutralScore = report.neutralScore,
            .confidence = report.confidence,
            .sampleAtMs = arrivalAtMs - report.sampleAgeMs - bound,
        };
    }
}

bool RemoteReportState::healthIsFresh(double nowMs, double ttlMs) const {
    if (!health_) return false;
    const double age = nowMs - health_->observedAtMs;
    // Written as "age <= ttl" so a NaN time-to-live never makes stale health fresh.
    return std::isfinite(age) && age >= 0 && age <= ttlMs;
}

}  // namespace veltrin
