#include "PeerLink/HostLinkAttempts.hpp"

#include <algorithm>
#include <map>

#include <asio/ip/address_v6.hpp>

namespace veltrin {

HostLinkAttempts::HostLinkAttempts(std::size_t capacity, std::chrono::nanoseconds attemptDuration,
                                   std::size_t waitingCapacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), waitingCapacity_(std::max<std::size_t>(waitingCapacity, 1)),
      attemptDuration_(attemptDuration) {}

bool HostLinkAttempts::isWaiting(const Entry& entry) {
    return entry.stage == Stage::awaitingHello || entry.stage == Stage::awaitingProof;
}

std::size_t HostLinkAttempts::waiting() const {
    return static_cast<std::size_t>(std::count_if(attempts_.begin(), attempts_.end(), isWaiting));
}

std::vector<HostLinkAttempts::Entry>::iterator HostLinkAttempts::waitingToGiveWay(Instant now) {
    // One that has had its few round trips and proved nothing.
    const auto overdue = std::find_if(attempts_.begin(), attempts_.end(), [&](const Entry& e) {
        return isWaiting(e) && now - e.acceptedAt >= answerGrace;
    });
    if (overdue != attempts_.end()) return overdue;
    // Else the oldest of the source holding the most: a crowd from a few addresses ends its own.
    std::map<std::string, std::size_t> held;
    std::size_t most = 0;
    for (const Entry& e : attempts_) {
        if (isWaiting(e)) most = std::max(most, ++held[e.source]);
    }
    return std::find_if(attempts_.begin(), attempts_.end(),
                        [&](const Entry& e) { return isWaiting(e) && held[e.source] == most; });
}

HostLinkAttempts::Entry* HostLinkAttempts::find(std::uint64_t generation) {
    auto found = std::find_if(attempts_.begin(), attempts_.end(),
                              [generation](const Entry& e) { return e.generation == generation; });
    return found == attempts_.end() ? nullptr : &*found;
}

const HostLinkAttempts::Entry* HostLinkAttempts::find(std::uint64_t generation) const {
    return const_cast<HostLinkAttempts*>(this)->find(generation);
}

std::string HostLinkAttempts::sourceOf(const std::string& address) {
    std::error_code error;
    const auto parsed = asio::ip::make_address_v6(address, error);
    if (error || parsed.is_v4_mapped()) return address;
    auto bytes = parsed.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

HostLinkAttempts::Accepted HostLinkAttempts::accept(Instant now, const std::string& source) {
    std::vector<std::uint64_t> displaced;
    const auto fromSource = std::count_if(attempts_.begin(), attempts_.end(),
                                          [&](const Entry& e) { return e.source == source; });
    const bool bySource = static_cast<std::size_t>(fromSource) >= perSource;
    if (bySource) {
        // The source's own oldest waiting attempt, else its own that sat on this side's hello.
        auto own = std::find_if(attempts_.begin(), attempts_.end(),
                                [&](const Entry& e) { return e.source == source && isWaiting(e); });
        if (own == attempts_.end()) {
            own = std::find_if(attempts_.begin(), attempts_.end(), [&](const Entry& e) {
                return e.source == source && e.answeredAt && now - *e.answeredAt >= answerGrace;
            });
        }
        if (own == attempts_.end()) return Accepted{0, now, {}, true, true};
        displaced.push_back(own->generation);
        remove(own->generation);
    }
    if (waiting() >= waitingCapacity_) {
        const auto giving = waitingToGiveWay(now);
        displaced.push_back(giving->generation);
        remove(giving->generation);
    }
    const std::uint64_t generation = ++generation_;
    attempts_.push_back(
        Entry{generation, now, now + attemptDuration_, Stage::awaitingHello, source, std::nullopt});
    return Accepted{generation, attempts_.back().deadline, std::move(displaced), false, bySource};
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
    find(generation)->stage = Stage::awaitingConfiguration;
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
    Entry* entry = find(generation);
    if (!entry || entry->stage != Stage::resolvingConfiguration) return Resolution::stale;
    resolving_.reset();
    if (!found || now >= entry->deadline) {
        remove(generation);
        return Resolution::refuse;
    }
    entry->stage = Stage::handshaking;
    entry->answeredAt = now;
    return Resolution::start;
}

bool HostLinkAttempts::expired(std::uint64_t generation, Instant now) {
    const Entry* entry = find(generation);
    if (!entry || entry->stage == Stage::handshaking || now < entry->deadline) return false;
    remove(generation);
    return true;
}

bool HostLinkAttempts::remove(std::uint64_t generation) {
    auto found = std::find_if(attempts_.begin(), attempts_.end(),
                              [generation](const Entry& e) { return e.generation == generation; });
    if (found == attempts_.end()) return false;
    attempts_.erase(found);
    std::erase(awaitingConfiguration_, generation);
    // Its answer, whenever it comes, is stale: the next attempt need not wait for it.
    if (resolving_ == generation) resolving_.reset();
    return true;
}

std::vector<std::uint64_t> HostLinkAttempts::clear() {
    std::vector<std::uint64_t> generations;
    for (const Entry& entry : attempts_) generations.push_back(entry.generation);
    attempts_.clear();
    awaitingConfiguration_.clear();
    resolving_.reset();
    return generations;
}

std::optional<HostLinkAttempts::Stage> HostLinkAttempts::stage(std::uint64_t generation) const {
    const Entry* entry = find(generation);
    return entry ? std::optional(entry->stage) : std::nullopt;
}

}  // namespace veltrin
