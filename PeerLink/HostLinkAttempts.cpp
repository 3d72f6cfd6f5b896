#include "PeerLink/HostLinkAttempts.hpp"

#include <algorithm>

namespace veltrin {

HostLinkAttempts::HostLinkAttempts(std::size_t capacity, std::chrono::nanoseconds attemptDuration)
    : capacity_(std::max<std::size_t>(capacity, 1)), attemptDuration_(attemptDuration) {}

HostLinkAttempts::Entry* HostLinkAttempts::find(std::uint64_t generation) {
    auto found = std::find_if(attempts_.begin(), attempts_.end(),
                              [generation](const Entry& e) { return e.generation == generation; });
    return found == attempts_.end() ? nullptr : &*found;
}

const HostLinkAttempts::Entry* HostLinkAttempts::find(std::uint64_t generation) const {
    return const_cast<HostLinkAttempts*>(this)->find(generation);
}

HostLinkAttempts::Accepted HostLinkAttempts::accept(Instant now, const std::string& source) {
    const auto silentOf = [&](auto&& belongs) {
        return std::find_if(attempts_.begin(), attempts_.end(),
                            [&](const Entry& e) { return e.stage == Stage::awaitingHello && belongs(e); });
    };
    std::optional<std::uint64_t> displaced;
    const auto fromSource = std::count_if(attempts_.begin(), attempts_.end(),
                                          [&](const Entry& e) { return e.source == source; });
    if (static_cast<std::size_t>(fromSource) >= perSource) {
        const auto silent = silentOf([&](const Entry& e) { return e.source == source; });
        if (silent == attempts_.end()) return Accepted{0, now, std::nullopt, true};
        displaced = silent->generation;
    } else if (attempts_.size() >= capacity_) {
        const auto silent = silentOf([](const Entry&) { return true; });
        if (silent == attempts_.end()) return Accepted{0, now, std::nullopt, true};
        displaced = silent->generation;
    }
    if (displaced) remove(*displaced);
    const std::uint64_t generation = ++generation_;
    attempts_.push_back(Entry{generation, now + attemptDuration_, Stage::awaitingHello, source});
    return Accepted{generation, attempts_.back().deadline, displaced};
}

bool HostLinkAttempts::helloArrived(std::uint64_t generation) {
    Entry* entry = find(generation);
    if (!entry || entry->stage != Stage::awaitingHello) return false;
    entry->stage = Stage::awaitingConfiguration;
    awaitingConfiguration_.push_back(generation);
    return true;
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
