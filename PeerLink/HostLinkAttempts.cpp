#include "PeerLink/HostLinkAttempts.hpp"

#include <algorithm>

#include <asio/ip/address_v6.hpp>

namespace veltrin {

HostLinkAttempts::HostLinkAttempts(std::size_t capacity, std::chrono::nanoseconds attemptDuration,
                                   std::size_t waitingCapacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), waitingCapacity_(std::max<std::size_t>(waitingCapacity, 1)),
      attemptDuration_(attemptDuration) {}

bool HostLinkAttempts::isWaiting(const Entry& entry) {
    return entry.stage == Stage::awaitingHello || entry.stage == Stage::awaitingProof;
}

void HostLinkAttempts::leaveWaiting(const Entry& entry) {
    if (!isWaiting(entry)) return;
    --waiting_;
    const auto held = waitingBySource_.find(entry.source);
    if (--held->second == 0) waitingBySource_.erase(held);
}

std::vector<HostLinkAttempts::Entry>::iterator HostLinkAttempts::waitingToGiveWay(Instant now, std::size_t held) {
    // The oldest waiting one, when it has had its few round trips and proved nothing.
    const auto oldest = std::find_if(attempts_.begin(), attempts_.end(), isWaiting);
    if (oldest == attempts_.end() || now - oldest->acceptedAt >= answerGrace) return oldest;
    // Else the oldest of a source that, once it gave way, would still hold more than the
    // newcomer's: a crowd from a few addresses ends its own, and a source holding one (a
    // satellite that dialled) never gives way to another holding at least none.
    return std::find_if(oldest, attempts_.end(), [&](const Entry& e) {
        return isWaiting(e) && waitingBySource_.at(e.source) >= held + 2;
    });
}

HostLinkAttempts::Entry* HostLinkAttempts::find(std::uint64_t generation) {
    auto found = std::find_if(attempts_.begin(), attempts_.end(),
                              [generation](const Entry& e) { return e.generation == generation; });
    return found == attempts_.end() ? nullptr : &*found;
}

const HostLinkAttempts::Entry* HostLinkAttempts::find(std::uint64_t generation) const {
    return const_cast<HostLinkAttempts*>(this)->find(generation);
}

std::string HostLinkAttempts::sourceOf(const std::string& address, const std::vector<Ipv6Prefix>& onLink) {
    std::error_code error;
    const auto parsed = asio::ip::make_address_v6(address, error);
    if (error || parsed.is_v4_mapped() || parsed.is_link_local()) return address;
    if (std::ranges::any_of(onLink, [&](const Ipv6Prefix& prefix) { return prefix.contains(parsed); })) {
        return address;
    }
    return Ipv6Prefix(parsed, 64).text();
}

HostLinkAttempts::Accepted HostLinkAttempts::accept(Instant now, const std::string& source) {
    const auto heldEntry = waitingBySource_.find(source);
    const std::size_t held = heldEntry == waitingBySource_.end() ? 0 : heldEntry->second;
    std::optional<std::uint64_t> displaced;
    const bool bySource = held >= perSource;
    if (bySource) {
        // Only the source's own oldest waiting attempt that has had its grace gives way.
        const auto own = std::find_if(attempts_.begin(), attempts_.end(), [&](const Entry& e) {
            return e.source == source && isWaiting(e);
        });
        if (now - own->acceptedAt < answerGrace) return Accepted{0, now, std::nullopt, true, true};
        displaced = own->generation;
    } else if (waiting_ >= waitingCapacity_) {
        const auto giving = waitingToGiveWay(now, held);
        if (giving == attempts_.end()) return Accepted{0, now, std::nullopt, true, false};
        displaced = giving->generation;
    }
    if (displaced) remove(*displaced);
    const std::uint64_t generation = ++generation_;
    attempts_.push_back(
        Entry{generation, now, now + attemptDuration_, Stage::awaitingHello, source, std::nullopt});
    ++waiting_;
    ++waitingBySource_[source];
    return Accepted{generation, attempts_.back().deadline, displaced, false, bySource};
}

bool HostLinkAttempts::challenged(std::uint64_t generation) {
    Entry* entry = find(generation);
    if (!entry || entry->stage != Stage::awaitingHello) return false;
    entry->stage = Stage::awaitingProof;
    return true;
}

HostLinkAttempts::Admission HostLinkAttempts::helloArrived(std::uint64_t generation, Instant now) {
    const Entry* entry = find(generation);
    if (!entry || !isWaiting(*entry)) return {};
    std::optional<std::uint64_t> displaced;
    if (attempts_.size() - waiting() >= capacity_) {
        const auto stalled = std::find_if(attempts_.begin(), attempts_.end(), [&](const Entry& e) {
            return e.answeredAt && now - *e.answeredAt >= answerGrace;
        });
        if (stalled == attempts_.end()) {
            remove(generation);
            return Admission{false, true, std::nullopt};
        }
        displaced = stalled->generation;
        remove(*displaced);
    }
    Entry* proven = find(generation);
    leaveWaiting(*proven);
    proven->stage = Stage::awaitingConfiguration;
    awaitingConfiguration_.push_back(generation);
    return Admission{true, false, displaced};
}

bool HostLinkAttempts::freshNonce(const Bytes& nonce) {
    if (!nonces_.insert(nonce).second) return false;
    nonceOrder_.push_back(nonce);
    if (nonceOrder_.size() > rememberedNonces) {
        nonces_.erase(nonceOrder_.front());
        nonceOrder_.pop_front();
    }
    return true;
}

void HostLinkAttempts::peerAnswered(std::uint64_t generation) {
    if (Entry* entry = find(generation); entry && entry->stage == Stage::handshaking) entry->answeredAt.reset();
}

std::optional<std::uint64_t> HostLinkAttempts::nextLookup() {
    if (resolving_) return std::nullopt;
    while (!awaitingConfiguration_.empty()) {
        const std::uint64_t generation = awaitingConfiguration_.front();
        awaitingConfiguration_.pop_front();
        Entry* entry = find(generation);
        if (!entry || entry->stage != Stage::awaitingConfiguration) continue;
        entry->stage = Stage::resolvingConfiguration;
        resolving_ = generation;
        return generation;
    }
    return std::nullopt;
}

HostLinkAttempts::Resolution HostLinkAttempts::configurationResolved(std::uint64_t generation, bool found,
                                                                     Instant now) {
    if (resolving_ == generation) resolving_.reset();
    Entry* entry = find(generation);
    if (!entry || entry->stage != Stage::resolvingConfiguration) return Resolution::stale;
    if (!found || now >= entry->deadline) {
        remove(generation);
        return Resolution::refuse;
    }
    entry->stage = Stage::handshaking;
    entry->answeredAt = now;
    return Resolution::start;
}

std::vector<std::uint64_t> HostLinkAttempts::expire(Instant now) {
    std::vector<std::uint64_t> ended;
    for (const Entry& entry : attempts_) {
        if (entry.stage != Stage::handshaking && now >= entry.deadline) ended.push_back(entry.generation);
    }
    for (const std::uint64_t generation : ended) remove(generation);
    return ended;
}

std::optional<HostLinkAttempts::Instant> HostLinkAttempts::nextDeadline() const {
    std::optional<Instant> next;
    for (const Entry& entry : attempts_) {
        if (entry.stage != Stage::handshaking && (!next || entry.deadline < *next)) next = entry.deadline;
    }
    return next;
}

bool HostLinkAttempts::remove(std::uint64_t generation) {
    auto found = std::find_if(attempts_.begin(), attempts_.end(),
                              [generation](const Entry& e) { return e.generation == generation; });
    if (found == attempts_.end()) return false;
    leaveWaiting(*found);
    attempts_.erase(found);
    std::erase(awaitingConfiguration_, generation);
    return true;
}

std::vector<std::uint64_t> HostLinkAttempts::clear() {
    std::vector<std::uint64_t> generations;
    for (const Entry& entry : attempts_) generations.push_back(entry.generation);
    attempts_.clear();
    waiting_ = 0;
    waitingBySource_.clear();
    awaitingConfiguration_.clear();
    resolving_.reset();
    return generations;
}

std::optional<HostLinkAttempts::Stage> HostLinkAttempts::stage(std::uint64_t generation) const {
    const Entry* entry = find(generation);
    return entry ? std::optional(entry->stage) : std::nullopt;
}

}  // namespace veltrin
