#include "RovoriMetrics/GateReportAccumulator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace veltrin {

namespace {

constexpr double msPerHour = 3600000.0;
// Past this a latency counts as this; the buckets stay a few thousand.
constexpr double largestMagnitudeMs = 9.0e18;

}  // namespace

void GateReportAccumulator::LatencyHistogram::LogBuckets::add(double magnitudeMs, double latencyMs) {
    const double octaves = std::log2(std::min(magnitudeMs, largestMagnitudeMs) / smallestMs);
    const auto index = static_cast<std::size_t>(std::max(0.0, std::floor(octaves * bucketsPerOctave)));
    if (index >= counts.size()) {
        counts.resize(index + 1, 0);
        largest.resize(index + 1, -std::numeric_limits<double>::infinity());
    }
    ++counts[index];
    largest[index] = std::max(largest[index], latencyMs);
    ++total;
}

void GateReportAccumulator::LatencyHistogram::add(double latencyMs) {
    if (latencyMs > -1 && latencyMs < 10'001) {
        // The smallest whole microsecond not below the latency.
        double micros = std::round(latencyMs * 1000);
        if (micros / 1000 < latencyMs) micros += 1;
        if (micros >= 0 && micros < static_cast<double>(denseTenths * microsPerTenth)) {
            addMicros(static_cast<std::int64_t>(micros));
            return;
        }
    }
    if (latencyMs < 0) {
        below_.add(-latencyMs, latencyMs);
    } else {
        above_.add(latencyMs, latencyMs);
    }
}

void GateReportAccumulator::LatencyHistogram::addMicros(std::int64_t micros) {
    const auto tenth = static_cast<std::size_t>(micros / microsPerTenth);
    const auto micro = static_cast<std::uint8_t>(micros % microsPerTenth);
    if (tenth >= tenths_.size()) {
        const std::size_t size = std::min<std::size_t>(denseTenths, std::max(tenth + 1, tenths_.size() * 2));
        tenths_.resize(size);
        onlyMicro_.resize(size);
        page_.resize(size);
        blocks_.resize((size + blockTenths - 1) / blockTenths);
    }
    if (page_[tenth] == 0 && tenths_[tenth] > 0 && onlyMicro_[tenth] != micro) {
        // A second microsecond in this tenth: its counts go to a page of their own.
        page_[tenth] = static_cast<std::uint32_t>(pages_.size() / microsPerTenth + 1);
        pages_.resize(pages_.size() + microsPerTenth, 0);
        pages_[(page_[tenth] - 1) * microsPerTenth + onlyMicro_[tenth]] = tenths_[tenth];
    }
    if (page_[tenth] == 0) {
        onlyMicro_[tenth] = micro;
    } else {
        ++pages_[(page_[tenth] - 1) * microsPerTenth + micro];
    }
    ++tenths_[tenth];
    ++blocks_[tenth / blockTenths];
}

std::optional<double> GateReportAccumulator::LatencyHistogram::latencyAt(std::uint64_t rank) const {
    // Below zero, the largest magnitudes first.
    if (rank < below_.total) {
        for (std::size_t i = below_.counts.size(); i-- > 0;) {
            if (rank < below_.counts[i]) return below_.largest[i];
            rank -= below_.counts[i];
        }
    }
    rank -= below_.total;
    for (std::size_t block = 0; block < blocks_.size(); ++block) {
        if (rank >= blocks_[block]) {
            rank -= blocks_[block];
            continue;
        }
        for (std::size_t tenth = block * blockTenths;; ++tenth) {
            if (rank >= tenths_[tenth]) {
                rank -= tenths_[tenth];
                continue;
            }
            const auto base = static_cast<std::int64_t>(tenth) * microsPerTenth;
            if (page_[tenth] == 0) return static_cast<double>(base + onlyMicro_[tenth]) / 1000;
            const std::uint32_t* counts = &pages_[(page_[tenth] - 1) * microsPerTenth];
            for (std::int64_t micro = 0;; ++micro) {
                if (rank < counts[micro]) return static_cast<double>(base + micro) / 1000;
                rank -= counts[micro];
            }
        }
    }
    for (std::size_t i = 0; i < above_.counts.size(); ++i) {
        if (rank < above_.counts[i]) return above_.largest[i];
        rank -= above_.counts[i];
    }
    return std::nullopt;
}

GateReportAccumulator::GateReportAccumulator(const IDSet& markedIDsAhead)
    : marksAhead_(true) {
    markedIDs_.reserve(markedIDsAhead.size());
    for (const std::string& id : markedIDsAhead) markedIDs_.emplace(id, false);
    fillMarkFilter();
}

void GateReportAccumulator::fillMarkFilter() {
    std::size_t words = std::max<std::size_t>(1, markFilter_.size());
    while (words * 64 < markedIDs_.size() * 16) words *= 2;
    markFilter_.assign(words, 0);
    for (const auto& mark : markedIDs_) setFilterBits(IDHash{}(mark.first));
}

// Two bits per identifier, from the two halves of its hash.
std::array<std::size_t, 2> GateReportAccumulator::filterBits(std::size_t hash) const {
    const std::size_t mask = markFilter_.size() * 64 - 1;
    return {hash & mask, (hash >> 32) & mask};
}

void GateReportAccumulator::setFilterBits(std::size_t hash) {
    for (const std::size_t bit : filterBits(hash)) markFilter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

bool* GateReportAccumulator::markOf(std::string_view id) {
    if (markedIDs_.empty()) return nullptr;
    for (const std::size_t bit : filterBits(IDHash{}(id))) {
        if ((markFilter_[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0) return nullptr;
    }
    const auto mark = markedIDs_.find(id);
    return mark == markedIDs_.end() ? nullptr : &mark->second;
}

void GateReportAccumulator::countUnwanted(bool& counted) {
    if (counted) return;
    counted = true;
    ++unwanted_;
}

bool GateReportAccumulator::insertID(IDSet& set, std::string_view id) {
    // Looked up first: a node is made for every emplace, also of one already there.
    if (set.contains(id)) return false;
    set.emplace(id);
    return true;
}

void GateReportAccumulator::rememberSwitch(std::string_view id) {
    recentSwitchIDs_[recentSwitches_ % recentSwitchesKept].assign(id);
    ++recentSwitches_;
}

void GateReportAccumulator::closeSession(double end) {
    hours_ += std::max(end - open_->start, 0.0) / msPerHour;
    open_.reset();
}

void GateReportAccumulator::add(const JournalEntry& entry) { add(JournalEntryView(entry)); }

void GateReportAccumulator::add(const JournalEntryView& e) {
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
        auto mark = markedIDs_.find(*e.decisionID);
        if (mark == markedIDs_.end()) {
            mark = markedIDs_.emplace(std::string(*e.decisionID), false).first;
            // Grown (and refilled) by doubling, so each mark costs a bit on average.
            if (markFilter_.size() * 64 < markedIDs_.size() * 16) {
                fillMarkFilter();
            } else {
                setFilterBits(IDHash{}(*e.decisionID));
            }
        }
        const std::size_t kept = std::min(recentSwitches_, recentSwitchesKept);
        if (std::ranges::find(recentSwitchIDs_.begin(), recentSwitchIDs_.begin() + static_cast<std::ptrdiff_t>(kept),
                              *e.decisionID) != recentSwitchIDs_.begin() + static_cast<std::ptrdiff_t>(kept)) {
            countUnwanted(mark->second);
        } else if (!marksAhead_) {
            markBeyondRecent_ = true;
        }
    }
    if (e.kind != Kind::switchDecision || !open_) return;
    ++switches_;
    if (e.decisionID) {
        if (bool* counted = markOf(*e.decisionID)) countUnwanted(*counted);
        rememberSwitch(*e.decisionID);
    }
    if (e.duringTyping == true) ++typing_;
    // A NaN cannot come from a journal file; kept out so the order stays well defined.
    if (e.latencyMs && !std::isnan(*e.latencyMs)) {
        latencies_.add(*e.latencyMs);
        ++latencySamples_;
    }
}

GateReport GateReportAccumulator::report() const {
    double hours = hours_;
    if (open_) hours += std::max(open_->lastSeen - open_->start, 0.0) / msPerHour;
    const double h = std::max(hours, 0.001);
    const auto unwanted = static_cast<double>(unwanted_);

    GateReport report;
    report.hoursMeasured = hours;
    report.totalSwitchesPerHour = switches_ / h;
    report.unwantedSwitchesPerHour = unwanted / h;
    report.switchesDuringTyping = typing_;
    report.switchesDuringTypingPer8Hours = hours > 0 ? typing_ * 8 / hours : 0;
    report.latencySamples = latencySamples_;
    // Nearest rank, as GateCalculator::percentile over the sorted list.
    auto percentile = [&](double p) -> std::optional<double> {
        if (latencySamples_ <= 0) return std::nullopt;
        double position = std::ceil(p * latencySamples_) - 1;
        if (!(position >= 0)) position = 0;
        position = std::min(position, static_cast<double>(latencySamples_ - 1));
        return latencies_.latencyAt(static_cast<std::uint64_t>(position));
    };
    report.latencyP50Ms = percentile(0.5);
    report.latencyP95Ms = percentile(0.95);
    report.insufficientData =
        hours < GateCalculator::minHours || report.latencySamples < GateCalculator::minLatencySamples;
    return report;
}

}  // namespace veltrin
