#include "RovoriMetrics/GateReportAccumulator.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace veltrin {

namespace {

constexpr double msPerHour = 3600000.0;

// The latency in whole steps, clamped to what the key holds.
std::int64_t latencyStep(double latencyMs) {
    constexpr double largest = 9.0e18;
    const double step = std::round(latencyMs * GateReportAccumulator::latencyStepsPerMs);
    return static_cast<std::int64_t>(std::clamp(step, -largest, largest));
}

// Nearest rank over the counted steps, as GateCalculator::percentile over the sorted list.
std::optional<double> percentileOf(const std::map<std::int64_t, std::uint64_t>& steps, int samples, double p) {
    if (samples <= 0) return std::nullopt;
    double position = std::ceil(p * samples) - 1;
    if (!(position >= 0)) position = 0;
    position = std::min(position, static_cast<double>(samples - 1));
    auto rank = static_cast<std::uint64_t>(position);
    for (const auto& [step, count] : steps) {
        if (rank < count) return static_cast<double>(step) / GateReportAccumulator::latencyStepsPerMs;
        rank -= count;
    }
    return std::nullopt;
}

}  // namespace

GateReportAccumulator::GateReportAccumulator(std::unordered_set<std::string> markedIDsAhead)
    : markedIDs_(std::move(markedIDsAhead)) {}

void GateReportAccumulator::closeSession(double end) {
    hours_ += std::max(end - open_->start, 0.0) / msPerHour;
    open_.reset();
}

void GateReportAccumulator::add(const JournalEntry& e) {
    using Kind = JournalEntry::Kind;
    ++entriesAdded_;
    switch (e.kind) {
        case Kind::sessionStart:
            if (open_) closeSession(open_->lastSeen);
            open_ = Session{e.tsMs, e.tsMs};
            break;
        case Kind::heartbeat:
        case Kind::switchDecision:
        case Kind::falseMark:
            if (open_) open_->lastSeen = std::max(open_->lastSeen, e.tsMs);
            break;
        case Kind::sessionEnd:
            if (open_) closeSession(std::max(e.tsMs, open_->lastSeen));
            break;
        case Kind::inputAuthority:
            break;
    }
    // False marks count wherever they stand; switches only inside a session.
    if (e.kind == Kind::falseMark && e.decisionID) {
        markedIDs_.insert(*e.decisionID);
        if (std::ranges::find(recentSwitchIDs_, *e.decisionID) != recentSwitchIDs_.end()) {
            unwantedIDs_.insert(*e.decisionID);
        }
    }
    if (e.kind != Kind::switchDecision || !open_) return;
    ++switches_;
    if (e.decisionID) {
        if (markedIDs_.contains(*e.decisionID)) unwantedIDs_.insert(*e.decisionID);
        recentSwitchIDs_.push_back(*e.decisionID);
        if (recentSwitchIDs_.size() > recentSwitchesKept) recentSwitchIDs_.pop_front();
    }
    if (e.duringTyping == true) ++typing_;
    // A NaN cannot come from a journal file; kept out so the order stays well defined.
    if (e.latencyMs && !std::isnan(*e.latencyMs)) {
        ++latencySteps_[latencyStep(*e.latencyMs)];
        ++latencySamples_;
    }
}

GateReport GateReportAccumulator::report() const {
    double hours = hours_;
    if (open_) hours += std::max(open_->lastSeen - open_->start, 0.0) / msPerHour;
    const double h = std::max(hours, 0.001);
    const auto unwanted = static_cast<double>(unwantedIDs_.size());

    GateReport report;
    report.hoursMeasured = hours;
    report.totalSwitchesPerHour = switches_ / h;
    report.unwantedSwitchesPerHour = unwanted / h;
    report.switchesDuringTyping = typing_;
    report.switchesDuringTypingPer8Hours = hours > 0 ? typing_ * 8 / hours : 0;
    report.latencySamples = latencySamples_;
    report.latencyP50Ms = percentileOf(latencySteps_, latencySamples_, 0.5);
    report.latencyP95Ms = percentileOf(latencySteps_, latencySamples_, 0.95);
    report.insufficientData =
        hours < GateCalculator::minHours || report.latencySamples < GateCalculator::minLatencySamples;
    return report;
}

}  // namespace veltrin
