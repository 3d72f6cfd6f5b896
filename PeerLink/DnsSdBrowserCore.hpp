#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "PeerLink/DnsSdBrowserUpdate.hpp"

namespace veltrin {

// The browser's table of found services, keyed by display name and kept in
// first-seen order, and the handlers that hear about it. Shared between the
// browser's queue and its users.
//
// Unlike other shared objects, the core calls its handlers while it holds its
// (recursive) lock: a handler may read currentPeers() or call apply() again on the
// same thread, but must never wait for another thread that needs the core.
class DnsSdBrowserCore {
public:
    // At most this many services are kept, so a neighbour announcing many services cannot grow
    // the table without bound. A full table makes room by dropping the name announced least
    // recently of the address that announces the most (when it announces more than one);
    // otherwise the name announced least recently gives way, so the newest names are kept.
    static constexpr std::size_t maximumPeers = 64;

    using UpdateHandler = std::function<void(const DnsSdBrowserUpdate&)>;
    using PeersHandler = std::function<void(const std::vector<DiscoveredPeer>&)>;
    using ErrorHandler = std::function<void(const DnsSdBrowserError&)>;

    // Replace a handler; ignored once cancelled. Any thread.
    void setOnUpdate(UpdateHandler handler);
    void setOnPeersChanged(PeersHandler handler);
    void setOnError(ErrorHandler handler);

    // Applies one event and returns the resulting peer list (empty, with nothing
    // reported, once cancelled). Reports, in order: `ready`; a waiting or failed
    // browser as `failed` plus the error; a changed table as `peers` plus the list.
    std::vector<DiscoveredPeer> apply(const DnsSdBrowserEvent& event);

    // Takes a complete result set at once (the last result of a name wins) and reports the
    // list once if it changed. Kept names are updated in place; names the set no longer holds
    // leave; a name new to the set is announced then and comes in at the end, making room as
    // above. Only a name new to the set makes room: one the table had no room for waits while
    // the set goes on naming it, and takes room a leaving name frees (the latest announced
    // first). Names new to the same set are announced in an order drawn by chance, so neither
    // a name's spelling nor its place in the set decides whether it is kept. A set that
    // changes nothing reports nothing.
    std::vector<DiscoveredPeer> reconcile(const std::vector<DiscoveredPeer>& set);

    // The entries in first-seen order. Any thread.
    std::vector<DiscoveredPeer> currentPeers() const;

    // For good: drops the handlers; later events change and report nothing.
    void cancel();

private:
    std::vector<DiscoveredPeer> listLocked() const;
    // Drops one name to make room, and returns it with when it was announced.
    std::pair<std::string, std::uint64_t> makeRoomLocked();
    // Reports the list (and returns it) when it changed.
    std::vector<DiscoveredPeer> reportLocked(bool changed, bool ready, const std::optional<DnsSdBrowserError>& error);

    mutable std::recursive_mutex lock_;
    std::vector<std::string> order_;
    std::map<std::string, DiscoveredPeer> peers_;
    // When each name was last announced (added or updated), as a running count of announcements.
    std::map<std::string, std::uint64_t> lastAnnounced_;
    std::uint64_t announcements_ = 0;
    // Names of the latest result set the table had no room for, with when each was announced.
    // As many as the set holds beyond the table, and no more.
    std::map<std::string, std::uint64_t> waiting_;
    std::minstd_rand chance_{std::random_device{}()};
    bool cancelled_ = false;
    UpdateHandler onUpdate_;
    PeersHandler onPeersChanged_;
    ErrorHandler onError_;
};

}  // namespace veltrin
