#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace veltrin {

// Measures how long a gaze switch took.
//
// For each target it keeps an evidence run: a stretch of samples that speak for the target, with
// a lower bound of when the stretch began (the last time evidence was known to be missing, or a
// remote run's start back-dated by the report's age and an upper bound of the transport time).
// A switch's latency is measured from that bound, so it never understates the true latency.
// Times are milliseconds.
class EvidenceClock {
public:
    EvidenceClock() = default;

    // One sample of this computer's camera. `isPositiveSample`: the sample speaks for the target;
    // `windowEvidenceActive`: the scorer's window as a whole does.
    void observeLocal(std::string_view target, bool isPositiveSample, bool windowEvidenceActive,
                      double capturedAtMs);

    // One report of the peer's run for the target: its identifier and the age of its start.
    void observeRemote(std::string_view target, std::optional<std::uint64_t> evidenceRunID,
                       std::optional<double> evidenceLowerBoundAgeMs, double receivedAtMs,
                       std::optional<double> transportUpperBoundMs);

    // Forgets the target's run and its last no-evidence time; runs may not start before
    // `notBeforeMs` from now on (no bound when absent or not finite).
    void reset(std::string_view target, std::optional<double> notBeforeMs = std::nullopt);

    std::optional<std::uint64_t> runID(std::string_view target) const;
    std::optional<double> startLowerBound(std::string_view target) const;

    // Decision time minus the open run's start (0 when negative); nothing without a run or start.
    std::optional<double> latency(std::string_view target, double decisionAtMs) const;

    // Round trip of the last ping minus the time the peer held it: an upper bound of the one-way
    // transport time. Nothing when the inputs do not give a sound bound.
    static std::optional<double> transportUpperBoundMs(double pingSentAtMs, double reportReceivedAtMs,
                                                       double echoPingAgeMs);

private:
    struct Run {
        std::uint64_t id = 0;
        std::optional<double> startLowerBoundMs;
        bool qualified = false;
    };

    const Run* findRun(std::string_view target) const;

    std::map<std::string, Run, std::less<>> runs_;
    std::map<std::string, double, std::less<>> lastNoEvidence_;
    std::map<std::string, double, std::less<>> notBefore_;
    std::uint64_t nextLocalRunID_ = 0;
};

}  // namespace veltrin
