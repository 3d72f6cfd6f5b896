#pragma once

#include <cstdint>
#include <optional>

#include "PeerLink/GazeReport.hpp"

namespace veltrin {

// The satellite's latest gaze sample, dated on the host's clock.
struct RemoteSampleState {
    double score = 0;
    double neutralScore = 0;
    double confidence = 0;
    double sampleAtMs = 0;  // back-dated by the sample's age and the transport bound

    bool operator==(const RemoteSampleState&) const = default;
};

// The satellite's latest health, dated on the host's clock.
struct RemoteHealthState {
    bool cameraOperational = false;
    bool locked = false;
    bool ready = false;
    double observedAtMs = 0;  // back-dated by the health age and the transport bound

    bool operator==(const RemoteHealthState&) const = default;
};

// The host's record of what the satellite last reported. Sample and health
// advance independently, each only with a strictly newer sequence number, and
// each is stamped with the earliest moment its observation can have been made.
class RemoteReportState {
public:
    RemoteReportState() = default;

    const std::optional<RemoteSampleState>& sample() const { return sample_; }
    const std::optional<RemoteHealthState>& health() const { return health_; }

    // Back to the empty state.
    void beginSession() { *this = RemoteReportState(); }

    // Takes the report's newer facts. Without a transport bound nothing changes;
    // a half with a non-finite or negative age, bound or arrival time stops the
    // report there (a health update already made stays).
    void apply(const GazeReport& report, double arrivalAtMs, std::optional<double> transportUpperBoundMs);

    // True when health is known and its age is finite, not negative and at most ttlMs.
    bool healthIsFresh(double nowMs, double ttlMs) const;

    bool operator==(const RemoteReportState&) const = default;

private:
    std::optional<RemoteSampleState> sample_;
    std::optional<RemoteHealthState> health_;
    std::uint64_t lastSampleSeq_ = 0;
    std::uint64_t lastHealthSeq_ = 0;
};

}  // namespace veltrin
