#include "ZuvidaZori/GazeReportStamp.hpp"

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

}  // namespace veltrin
