#include "PeerLink/GazeReportStamp.hpp"

#include <algorithm>

namespace veltrin {
namespace {

// now − then, or 0 when that is negative or not a number.
double elapsedSince(double thenMs, double nowMs) {
    const double d = nowMs - thenMs;
    return d >= 0 ? d : 0;
}

}  // namespace

GazeReport stampGazeReport(GazeReport report, std::optional<double> ageMeasuredAtMs,
                           const std::optional<ReceivedPathPing>& lastPing, double nowMs) {
    if (ageMeasuredAtMs) {
        const double d = elapsedSince(*ageMeasuredAtMs, nowMs);
        report.healthAgeMs += d;
        report.sampleAgeMs += d;
        if (report.evidenceLowerBoundAgeMs) *report.evidenceLowerBoundAgeMs += d;
    }
    if (lastPing) {
        report.echoPingID = lastPing->id;
        report.echoPingAgeMs = elapsedSince(lastPing->receivedAtMs, nowMs);
    }
    return report;
}

std::chrono::nanoseconds enqueueTimeout(double timeoutMs) {
    if (!(timeoutMs > 0)) return std::chrono::nanoseconds(0);
    // Clamped in milliseconds first, so the count always fits in nanoseconds.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(timeoutMs, enqueueTimeoutLongestMs) * 1e6));
}

}  // namespace veltrin
