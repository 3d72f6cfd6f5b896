#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "PeerLink/GazeReport.hpp"

namespace veltrin {

// The latest path ping the satellite received, and when (milliseconds).
struct ReceivedPathPing {
    std::uint64_t id = 0;
    double receivedAtMs = 0;

    bool operator==(const ReceivedPathPing&) const = default;
};

// A report as a dialer sends it at `nowMs`:
// - ages: with `ageMeasuredAtMs`, the time since then (0 when negative or not a
//   number) is added to healthAgeMs, sampleAgeMs and a present
//   evidenceLowerBoundAgeMs; without it the ages stay;
// - echo: with a received ping, echoPingID is its id and echoPingAgeMs the time since
//   it arrived (at least 0); without one the report's own echo fields stay.
GazeReport stampGazeReport(GazeReport report, std::optional<double> ageMeasuredAtMs,
                           const std::optional<ReceivedPathPing>& lastPing, double nowMs);

// How long a dialer's enqueue() waits for its report to be sent, from its time-out in
// milliseconds: none for zero, negative or NaN; at most enqueueTimeoutLongestMs (about
// eleven days), which longer time-outs and infinity get.
inline constexpr double enqueueTimeoutLongestMs = 1e9;
std::chrono::nanoseconds enqueueTimeout(double timeoutMs);

}  // namespace veltrin
