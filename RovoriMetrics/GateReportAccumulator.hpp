#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "RovoriMetrics/GateCalculator.hpp"
#include "RovoriMetrics/JournalEntry.hpp"

namespace veltrin {

// The gate report built one entry at a time, in file order, so a journal can be summarised while
// it is read. Holds the open session, the counts, the latencies and the decision identifiers, and
// nothing of the entries themselves.
class GateReportAccumulator {
public:
    void add(const JournalEntry& entry);

    // The report over every entry added so far.
    GateReport report() const;

private:
    struct Session {
        double start;
        double lastSeen;
    };

    void closeSession(double end);

    std::optional<Session> open_;
    double hours_ = 0;
    int switches_ = 0;
    int typing_ = 0;
    std::vector<double> latencies_;
    std::unordered_set<std::string> switchIDs_;
    std::unordered_set<std::string> markedIDs_;
};

}  // namespace veltrin
