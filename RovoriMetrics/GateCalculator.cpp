#include "RovoriMetrics/GateCalculator.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace veltrin::GateCalculator {

namespace {

constexpr double msPerHour = 3600000.0;

}  // namespace

GateReport compute(std::span<const JournalEntry> entries) {
    using Kind = JournalEntry::Kind;

    struct Session {
        double start;
        double lastSeen;
    };
    std::optional<Session> open;
    double hours = 0;
    auto close = [&](double end) {
        hours += std::max(end - open->start, 0.0) / msPerHour;
        open.reset();
    };

    int switches = 0;
    int typing = 0;
    std::vector<double> latencies;
    std::unordered_set<std::string_view> switchIDs;
    std::unordered_set<std::string_view> markedIDs;

    for (const JournalEntry& e : entries) {
        switch (e.kind) {
            case Kind::sessionStart:
                if (open) close(open->lastSeen);
                open = Session{e.tsMs, e.tsMs};
                break;
            case Kind::heartbeat:
            case Kind::switchDecision:
            case Kind::falseMark:
                if (open) open->lastSeen = std::max(open->lastSeen, e.tsMs);
                break;
            case Kind::sessionEnd:
                if (open) close(std::max(e.tsMs, open->lastSeen));
                break;
            case Kind::inputAuthority:
                break;
        }
        // False marks count wherever they stand; switches only inside a session.
        if (e.kind == Kind::falseMark && e.decisionID) markedIDs.insert(*e.decisionID);
        if (e.kind != Kind::switchDecision || !open) continue;
        ++switches;
        if (e.decisionID) switchIDs.insert(*e.decisionID);
        if (e.duringTyping == true) ++typing;
        // A NaN cannot come from a journal file; kept out so the sort stays well defined.
        if (e.latencyMs && !std::isnan(*e.latencyMs)) latencies.push_back(*e.latencyMs);
    }
    if (open) close(open->lastSeen);

    int unwanted = 0;
    for (std::string_view id : switchIDs) {
        if (markedIDs.contains(id)) ++unwanted;
    }

    std::ranges::sort(latencies);
    const double h = std::max(hours, 0.001);

    GateReport report;
    report.hoursMeasured = hours;
    report.totalSwitchesPerHour = switches / h;
    report.unwantedSwitchesPerHour = unwanted / h;
    report.switchesDuringTyping = typing;
    report.switchesDuringTypingPer8Hours = hours > 0 ? typing * 8 / hours : 0;
    report.latencySamples = static_cast<int>(latencies.size());
    report.latencyP50Ms = percentile(latencies, 0.5);
    report.latencyP95Ms = percentile(latencies, 0.95);
    report.insufficientData = hours < minHours || report.latencySamples < minLatencySamples;
    return report;
}

std::optional<double> percentile(std::span<const double> sorted, double p) {
    if (sorted.empty()) return std::nullopt;
    const double last = static_cast<double>(sorted.size() - 1);
    double position = std::ceil(p * static_cast<double>(sorted.size())) - 1;
    if (!(position >= 0)) position = 0;  // also a NaN p
    if (position > last) position = last;
    return sorted[static_cast<std::size_t>(position)];
}

}  // namespace veltrin::GateCalculator
