#include "RovoriMetrics/EvidenceClock.hpp"

#include <cmath>

namespace veltrin {

const EvidenceClock::Run* EvidenceClock::findRun(std::string_view target) const {
    auto it = runs_.find(target);
    return it == runs_.end() ? nullptr : &it->second;
}

void EvidenceClock::observeLocal(std::string_view target, bool isPositiveSample, bool windowEvidenceActive,
                                 double capturedAtMs) {
    if (!std::isfinite(capturedAtMs)) return;

    if (auto it = runs_.find(target); it != runs_.end()) {
        Run& run = it->second;
        if (windowEvidenceActive) {
            run.qualified = true;
        } else if (!isPositiveSample || run.qualified) {
            lastNoEvidence_.insert_or_assign(std::string(target), capturedAtMs);
            runs_.erase(it);
        }
        return;
    }

    if (!isPositiveSample) {
        lastNoEvidence_.insert_or_assign(std::string(target), capturedAtMs);
        return;
    }
    Run run;
    run.id = ++nextLocalRunID_;  // wraps; only a tag told apart from the previous run
    if (auto last = lastNoEvidence_.find(target); last != lastNoEvidence_.end()) {
        auto bound = notBefore_.find(target);
        if (bound == notBefore_.end() || last->second >= bound->second) run.startLowerBoundMs = last->second;
    }
    run.qualified = windowEvidenceActive;
    runs_.insert_or_assign(std::string(target), run);
}

void EvidenceClock::observeRemote(std::string_view target, std::optional<std::uint64_t> evidenceRunID,
                                  std::optional<double> evidenceLowerBoundAgeMs, double receivedAtMs,
                                  std::optional<double> transportUpperBoundMs) {
    if (!evidenceRunID || !evidenceLowerBoundAgeMs) {
        if (auto it = runs_.find(target); it != runs_.end()) runs_.erase(it);
        return;
    }
    auto it = runs_.find(target);
    if (it == runs_.end() || it->second.id != *evidenceRunID) {
        it = runs_.insert_or_assign(std::string(target), Run{*evidenceRunID, std::nullopt, true}).first;
    }
    Run& run = it->second;

    const double age = *evidenceLowerBoundAgeMs;
    if (!std::isfinite(age) || age < 0 || !std::isfinite(receivedAtMs) || !transportUpperBoundMs ||
        !std::isfinite(*transportUpperBoundMs) || *transportUpperBoundMs < 0) {
        return;
    }
    const double candidate = receivedAtMs - age - *transportUpperBoundMs;
    if (auto bound = notBefore_.find(target); bound != notBefore_.end() && candidate < bound->second) return;
    if (!run.startLowerBoundMs || candidate < *run.startLowerBoundMs) run.startLowerBoundMs = candidate;
}

void EvidenceClock::reset(std::string_view target, std::optional<double> notBeforeMs) {
    if (auto it = runs_.find(target); it != runs_.end()) runs_.erase(it);
    if (auto it = lastNoEvidence_.find(target); it != lastNoEvidence_.end()) lastNoEvidence_.erase(it);
    if (notBeforeMs && std::isfinite(*notBeforeMs)) {
        notBefore_.insert_or_assign(std::string(target), *notBeforeMs);
    } else if (auto it = notBefore_.find(target); it != notBefore_.end()) {
        notBefore_.erase(it);
    }
}

std::optional<std::uint64_t> EvidenceClock::runID(std::string_view target) const {
    const Run* run = findRun(target);
    return run ? std::optional(run->id) : std::nullopt;
}

std::optional<double> EvidenceClock::startLowerBound(std::string_view target) const {
    const Run* run = findRun(target);
    return run ? run->startLowerBoundMs : std::nullopt;
}

std::optional<double> EvidenceClock::latency(std::string_view target, double decisionAtMs) const {
    const Run* run = findRun(target);
    if (!run || !run->startLowerBoundMs) return std::nullopt;
    const double latency = decisionAtMs - *run->startLowerBoundMs;
    return latency >= 0 ? latency : 0.0;  // negative or NaN gives 0
}

std::optional<double> EvidenceClock::transportUpperBoundMs(double pingSentAtMs, double reportReceivedAtMs,
                                                           double echoPingAgeMs) {
    if (!std::isfinite(pingSentAtMs) || !std::isfinite(reportReceivedAtMs) || !std::isfinite(echoPingAgeMs) ||
        echoPingAgeMs < 0) {
        return std::nullopt;
    }
    const double bound = reportReceivedAtMs - pingSentAtMs - echoPingAgeMs;
    if (!(bound >= 0)) return std::nullopt;
    return bound;
}

}  // namespace veltrin
