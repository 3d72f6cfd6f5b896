#include "RovoriMetrics/GateReportAccumulator.hpp"

#include <algorithm>
#include <cmath>

namespace veltrin {

namespace {

constexpr double msPerHour = 3600000.0;

}  // namespace

void GateReportAccumulator::closeSession(double end) {
    hours_ += std::max(end - open_->start, 0.0) / msPerHour;
    open_.reset();
}

void GateReportAccumulator::add(const JournalEntry& e) {
    using Kind = JournalEntry::Kind;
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
    if (e.kind == Kind::falseMark && e.decisionID) markedIDs_.insert(*e.decisionID);
    if (e.kind != Kind::switchDecision || !open_) return;
    ++switches_;
    if (e.decisionID) switchIDs_.insert(*e.decisionID);
    if (e.duringTyping == true) ++typing_;
    // A NaN cannot come from a journal file; kept out so the sort stays well defined.
    if (e.latencyMs && !std::isnan(*e.latencyMs)) latencies_.push_back(*e.latencyMs);
}

GateReport GateReportAccumulator::report() const {
    double hours = hours_;
    if (open_) hours += std::max(open_->lastSeen - open_->start, 0.0) / msPerHour;

    int unwanted = 0;
    for (const std::string& id : switchIDs_) {
        if (markedIDs_.contains(id)) ++unwanted;
    }

    std::vector<double> latencies = latencies_;
    std::ranges::sort(latencies);
    const double h = std::max(hours, 0.001);

    GateReport report;
    report.hoursMeasured = hours;
    report.totalSwitchesPerHour = switches_ / h;
    report.unwantedSwitchesPerHour = unwanted / h;
    report.switchesDuringTyping = typing_;
    report.switchesDuringTypingPer8Hours = hours > 0 ? typing_ * 8 / hours : 0;
    report.latencySamples = static_cast<int>(latencies.size());
    report.latencyP50Ms = GateCalculator::percentile(latencies, 0.5);
    report.latencyP95Ms = GateCalculator::percentile(latencies, 0.95);
    report.insufficientData =
        hours < GateCalculator::minHours || report.latencySamples < GateCalculator::minLatencySamples;
    return report;
}

}  // namespace veltrin
