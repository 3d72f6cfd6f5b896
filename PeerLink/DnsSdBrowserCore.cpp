#include "PeerLink/DnsSdBrowserCore.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <optional>

namespace veltrin {

void DnsSdBrowserCore::setOnUpdate(UpdateHandler handler) {
    std::lock_guard guard(lock_);
    if (!cancelled_) onUpdate_ = std::move(handler);
}

void DnsSdBrowserCore::setOnPeersChanged(PeersHandler handler) {
    std::lock_guard guard(lock_);
    if (!cancelled_) onPeersChanged_ = std::move(handler);
}

void DnsSdBrowserCore::setOnError(ErrorHandler handler) {
    std::lock_guard guard(lock_);
    if (!cancelled_) onError_ = std::move(handler);
}

std::vector<DiscoveredPeer> DnsSdBrowserCore::apply(const DnsSdBrowserEvent& event) {
    std::lock_guard guard(lock_);
    if (cancelled_) return {};

    bool changed = false;
    bool ready = false;
    std::optional<DnsSdBrowserError> error;

    auto store = [&](const DiscoveredPeer& peer) {
        waiting_.erase(peer.displayName);
        auto found = peers_.find(peer.displayName);
        if (found == peers_.end()) {
            if (order_.size() >= maximumPeers) makeRoomLocked();
            lastAnnounced_[peer.displayName] = ++announcements_;
            order_.push_back(peer.displayName);
            peers_.emplace(peer.displayName, peer);
            changed = true;
        } else {
            lastAnnounced_[peer.displayName] = ++announcements_;
            if (found->second != peer) {
                found->second = peer;
                changed = true;
            }
        }
    };

    std::visit(
        [&](const auto& payload) {
            using Case = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Case, DnsSdBrowserEvent::Added> ||
                          std::is_same_v<Case, DnsSdBrowserEvent::Updated>) {
                store(payload.peer);
            } else if constexpr (std::is_same_v<Case, DnsSdBrowserEvent::Removed>) {
                waiting_.erase(payload.displayName);
                if (peers_.erase(payload.displayName) > 0) {
                    lastAnnounced_.erase(payload.displayName);
                    std::erase(order_, payload.displayName);
                    changed = true;
                }
            } else if constexpr (std::is_same_v<Case, DnsSdBrowserEvent::Waiting> ||
                                 std::is_same_v<Case, DnsSdBrowserEvent::Failed>) {
                error = payload.error;
            } else {
                ready = true;
            }
        },
        event.value);

    return reportLocked(changed, ready, error);
}

std::vector<DiscoveredPeer> DnsSdBrowserCore::reconcile(const std::vector<DiscoveredPeer>& set) {
    std::lock_guard guard(lock_);
    if (cancelled_) return {};

    std::map<std::string, const DiscoveredPeer*> latest;
    std::vector<std::string> arrivals;  // in the set's order
    for (const DiscoveredPeer& peer : set) {
        const bool first = latest.insert_or_assign(peer.displayName, &peer).second;
        if (first && !peers_.contains(peer.displayName) && !waiting_.contains(peer.displayName)) {
            arrivals.push_back(peer.displayName);
        }
    }

    bool changed = false;
    for (auto name = order_.begin(); name != order_.end();) {
        if (latest.contains(*name)) {
            ++name;
            continue;
        }
        peers_.erase(*name);
        lastAnnounced_.erase(*name);
        name = order_.erase(name);
        changed = true;
    }
    std::erase_if(waiting_, [&](const auto& waiting) { return !latest.contains(waiting.first); });
    for (auto& [name, peer] : peers_) {
        if (const DiscoveredPeer& now = *latest.at(name); peer != now) {
            peer = now;
            changed = true;
        }
    }

    std::vector<std::string> byChance = arrivals;
    std::ranges::shuffle(byChance, chance_);
    std::map<std::string, std::uint64_t> announced;
    for (const std::string& name : byChance) announced[name] = ++announcements_;
    for (const std::string& name : arrivals) {
        if (order_.size() >= maximumPeers) waiting_.insert(makeRoomLocked());
        lastAnnounced_[name] = announced.at(name);
        order_.push_back(name);
        peers_.emplace(name, *latest.at(name));
        changed = true;
    }
    while (order_.size() < maximumPeers && !waiting_.empty()) {
        const auto next = std::ranges::max_element(waiting_, {}, [](const auto& waiting) { return waiting.second; });
        lastAnnounced_[next->first] = next->second;
        order_.push_back(next->first);
        peers_.emplace(next->first, *latest.at(next->first));
        waiting_.erase(next);
        changed = true;
    }
    return reportLocked(changed, false, std::nullopt);
}

std::vector<DiscoveredPeer> DnsSdBrowserCore::reportLocked(bool changed, bool ready,
                                                           const std::optional<DnsSdBrowserError>& error) {
    auto list = listLocked();

    // Handlers run under the lock. Each is copied first, so a handler that replaces
    // itself (or cancels the core) does not destroy the function it is running in.
    auto call = [](auto handler, const auto& argument) {
        if (handler) handler(argument);
    };
    if (ready) call(onUpdate_, DnsSdBrowserUpdate::ready());
    if (error) {
        call(onUpdate_, DnsSdBrowserUpdate::failed(*error));
        call(onError_, *error);
    }
    if (changed) {
        call(onUpdate_, DnsSdBrowserUpdate::peers(list));
        call(onPeersChanged_, list);
    }
    return list;
}

std::vector<DiscoveredPeer> DnsSdBrowserCore::currentPeers() const {
    std::lock_guard guard(lock_);
    return listLocked();
}

void DnsSdBrowserCore::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    onUpdate_ = nullptr;
    onPeersChanged_ = nullptr;
    onError_ = nullptr;
}

std::pair<std::string, std::uint64_t> DnsSdBrowserCore::makeRoomLocked() {
    // The address announcing the most names gives way: a neighbour that announces many names
    // first cannot keep a computer that announces one off the table.
    std::map<std::string, std::size_t> perAddress;
    for (const auto& name : order_) ++perAddress[peers_.at(name).endpoint.address];
    const auto crowded = std::max_element(perAddress.begin(), perAddress.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    const bool oneAddressGivesWay = crowded != perAddress.end() && crowded->second >= 2;
    // Else one name per address (the announcer chooses its addresses): the newest are kept
    // whatever addresses they claim.
    const auto leaving = std::ranges::min_element(order_, [&](const std::string& a, const std::string& b) {
        if (oneAddressGivesWay) {
            const bool aCrowded = peers_.at(a).endpoint.address == crowded->first;
            const bool bCrowded = peers_.at(b).endpoint.address == crowded->first;
            if (aCrowded != bCrowded) return aCrowded;
        }
        return lastAnnounced_.at(a) < lastAnnounced_.at(b);
    });
    if (leaving == order_.end()) return {};
    std::pair<std::string, std::uint64_t> left{*leaving, lastAnnounced_.at(*leaving)};
    peers_.erase(*leaving);
    lastAnnounced_.erase(*leaving);
    order_.erase(leaving);
    return left;
}

std::vector<DiscoveredPeer> DnsSdBrowserCore::listLocked() const {
    std::vector<DiscoveredPeer> list;
    list.reserve(order_.size());
    for (const auto& name : order_) list.push_back(peers_.at(name));
    return list;
}

}  // namespace veltrin
