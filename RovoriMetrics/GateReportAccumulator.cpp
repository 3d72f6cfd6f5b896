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

bool GateReportAccumulator::LatencyHistogram::keepsMicroseconds(std::size_t tenth) const {
    return std::ranges::find(gateTenths, tenth) != gateTenths.end() ||
           std::ranges::find(keptTenths_, tenth) != keptTenths_.end();
}

void GateReportAccumulator::LatencyHistogram::keepMicroseconds(std::uint32_t tenth) {
    if (!keepsMicroseconds(tenth)) keptTenths_.push_back(tenth);
}

void GateReportAccumulator::LatencyHistogram::addMicros(std::int64_t micros) {
    const auto tenth = static_cast<std::size_t>(micros / microsPerTenth);
    const auto micro = static_cast<std::uint8_t>(micros % microsPerTenth);
    if (tenth >= tenths_.size()) {
        const std::size_t size = std::min<std::size_t>(denseTenths, std::max(tenth + 1, tenths_.size() * 2));
        tenths_.resize(size);
        largestMicro_.resize(size);
        blocks_.resize((size + blockTenths - 1) / blockTenths);
    }
    std::uint8_t& largest = largestMicro_[tenth];
    const auto largestMicro = static_cast<std::uint8_t>(largest & ~sharedBit);
    const bool shared = (largest & sharedBit) != 0;
    if (tenths_[tenth] == 0) {
        largest = micro;
    } else if (micro != largestMicro || shared) {
        // A tenth that keeps its microseconds gets its page with the second one to fall there.
        if (keepsMicroseconds(tenth) && (!shared || pages_.contains(static_cast<std::uint32_t>(tenth)))) {
            auto [page, made] = pages_.try_emplace(static_cast<std::uint32_t>(tenth));
            if (made) page->second[largestMicro] = tenths_[tenth];
            ++page->second[micro];
        }
        largest = static_cast<std::uint8_t>(sharedBit | std::max(largestMicro, micro));
    }
    ++tenths_[tenth];
    ++blocks_[tenth / blockTenths];
    ++denseTotal_;
}

std::optional<GateReportAccumulator::LatencyHistogram::DensePlace>
GateReportAccumulator::LatencyHistogram::densePlace(std::uint64_t rank) const {
    if (rank < below_.total) return std::nullopt;
    rank -= below_.total;
    if (rank >= denseTotal_) return std::nullopt;
    std::size_t block = 0;
    for (; rank >= blocks_[block]; ++block) rank -= blocks_[block];
    for (std::size_t tenth = block * blockTenths;; ++tenth) {
        if (rank < tenths_[tenth]) return DensePlace{tenth, rank};
        rank -= tenths_[tenth];
    }
}

std::optional<double> GateReportAccumulator::LatencyHistogram::latencyAt(std::uint64_t rank) const {
    // Below zero, the largest magnitudes first.
    if (rank < below_.total) {
        for (std::size_t i = below_.counts.size(); i-- > 0;) {
            if (rank < below_.counts[i]) return below_.largest[i];
            rank -= below_.counts[i];
        }
    }
    if (const auto place = densePlace(rank)) {
        const auto base = static_cast<std::int64_t>(place->tenth) * microsPerTenth;
        const auto page = pages_.find(static_cast<std::uint32_t>(place->tenth));
        if (page == pages_.end()) return static_cast<double>(base + (largestMicro_[place->tenth] & ~sharedBit)) / 1000;
        std::uint64_t left = place->rankInTenth;
        for (std::int64_t micro = 0;; ++micro) {
            if (left < page->second[static_cast<std::size_t>(micro)]) return static_cast<double>(base + micro) / 1000;
            left -= page->second[static_cast<std::size_t>(micro)];
        }
    }
    rank -= std::min(rank, below_.total + denseTotal_);
    for (std::size_t i = 0; i < above_.counts.size(); ++i) {
        if (rank < above_.counts[i]) return above_.largest[i];
        rank -= above_.counts[i];
    }
    return std::nullopt;
}

std::optional<std::uint32_t> GateReportAccumulator::LatencyHistogram::inexactTenthAt(std::uint64_t rank) const {
    const auto place = densePlace(rank);
    if (!place || (largestMicro_[place->tenth] & sharedBit) == 0) return std::nullopt;
    const auto tenth = static_cast<std::uint32_t>(place->tenth);
    if (pages_.contains(tenth)) return std::nullopt;
    return tenth;
}

GateReportAccumulator::GateReportAccumulator(const IDSet& markedIDsAhead)
    : marksAhead_(true) {
    markedIDs_.reserve(markedIDsAhead.size());
    for (const std::string& id : markedIDsAhead) markedIDs_.emplace(id, false);
    fillMarkFilter();
}

GateReportAccumulator GateReportAccumulator::ofEntries(std::span<const JournalEntry> entries) {
    // The marks first, so a switch counts as unwanted wherever its mark stands.
    IDSet marked;
    for (const JournalEntry& e : entries) {
        if (e.kind == JournalEntry::Kind::falseMark && e.decisionID) insertID(marked, *e.decisionID);
    }
    GateReportAccumulator accumulator(marked);
    for (const JournalEntry& e : entries) accumulator.add(e);
    const LatencySteps steps = accumulator.stepsToReadExactly();
    if (steps.empty()) return accumulator;
    GateReportAccumulator exact(marked);
    exact.readExactly(steps);
    for (const JournalEntry& e : entries) exact.add(e);
    return exact;
}

std::optional<std::uint64_t> GateReportAccumulator::latencyRank(double p) const {
    // Nearest rank, as GateCalculator::percentile over the sorted list.
    if (latencySamples_ <= 0) return std::nullopt;
    double position = std::ceil(p * latencySamples_) - 1;
    if (!(position >= 0)) position = 0;
    position = std::min(position, static_cast<double>(latencySamples_ - 1));
    return static_cast<std::uint64_t>(position);
}

GateReportAccumulator::LatencySteps GateReportAccumulator::stepsToReadExactly() const {
    LatencySteps steps;
    for (const double p : percentiles) {
        const auto rank = latencyRank(p);
        const auto tenth = rank ? latencies_.inexactTenthAt(*rank) : std::nullopt;
        if (tenth && std::ranges::find(steps, *tenth) == steps.end()) steps.push_back(*tenth);
    }
    return steps;
}

void GateReportAccumulator::readExactly(const LatencySteps& steps) {
    for (const std::uint32_t tenth : steps) latencies_.keepMicroseconds(tenth);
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
    auto percentile = [&](double p) -> std::optional<double> {
        const auto rank = latencyRank(p);
        return rank ? latencies_.latencyAt(*rank) : std::nullopt;
    };
    report.latencyP50Ms = percentile(percentiles[0]);
    report.latencyP95Ms = percentile(percentiles[1]);
    report.insufficientData =
        hours < GateCalculator::minHours || report.latencySamples < GateCalculator::minLatencySamples;
    return report;
}

}  // namespace veltrin
