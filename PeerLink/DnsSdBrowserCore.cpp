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

void DnsSdBrowserCore::makeRoomLocked() {
    // The address announcing the most names gives way, with its oldest name: a neighbour that
    // announces many names first cannot keep a computer that announces one off the table.
    std::map<std::string, std::size_t> perAddress;
    for (const auto& name : order_) ++perAddress[peers_.at(name).endpoint.address];
    const auto crowded = std::max_element(perAddress.begin(), perAddress.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    auto leaving = order_.end();
    if (crowded != perAddress.end() && crowded->second >= 2) {
        leaving = std::find_if(order_.begin(), order_.end(), [&](const std::string& name) {
            return peers_.at(name).endpoint.address == crowded->first;
        });
    } else {
        // One name per address (the announcer chooses its addresses): the name announced least
        // recently gives way, so the newest are kept whatever addresses they claim.
        leaving = std::min_element(order_.begin(), order_.end(), [&](const std::string& a, const std::string& b) {
            return lastAnnounced_.at(a) < lastAnnounced_.at(b);
        });
    }
    if (leaving == order_.end()) return;
    peers_.erase(*leaving);
    lastAnnounced_.erase(*leaving);
    order_.erase(leaving);
}

std::vector<DiscoveredPeer> DnsSdBrowserCore::listLocked() const {
    std::vector<DiscoveredPeer> list;
    list.reserve(order_.size());
    for (const auto& name : order_) list.push_back(peers_.at(name));
    return list;
}

}  // namespace veltrin
