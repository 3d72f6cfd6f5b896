#pragma once

#include <string>
#include <variant>
#include <vector>

#include "PeerLink/DnsSdBrowserError.hpp"
#include "PeerLink/DiscoveredPeer.hpp"

namespace veltrin {

// What the browser reports to its user.
struct DnsSdBrowserUpdate {
    // The found peers in first-seen order.
    struct Peers {
        std::vector<DiscoveredPeer> list;
        bool operator==(const Peers&) const = default;
    };
    struct Failed {
        DnsSdBrowserError error;
        bool operator==(const Failed&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };

    std::variant<Peers, Failed, Ready> value;

    static DnsSdBrowserUpdate peers(std::vector<DiscoveredPeer> list) { return {Peers{std::move(list)}}; }
    static DnsSdBrowserUpdate failed(DnsSdBrowserError error) { return {Failed{error}}; }
    static DnsSdBrowserUpdate ready() { return {Ready{}}; }

    bool operator==(const DnsSdBrowserUpdate&) const = default;
};

// What changes the browser's table.
struct DnsSdBrowserEvent {
    struct Added {
        DiscoveredPeer peer;
        bool operator==(const Added&) const = default;
    };
    struct Updated {
        DiscoveredPeer peer;
        bool operator==(const Updated&) const = default;
    };
    struct Removed {
        std::string displayName;
        bool operator==(const Removed&) const = default;
    };
    struct Waiting {
        DnsSdBrowserError error;
        bool operator==(const Waiting&) const = default;
    };
    struct Failed {
        DnsSdBrowserError error;
        bool operator==(const Failed&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };

    std::variant<Added, Updated, Removed, Waiting, Failed, Ready> value;

    static DnsSdBrowserEvent added(DiscoveredPeer peer) { return {Added{std::move(peer)}}; }
    static DnsSdBrowserEvent updated(DiscoveredPeer peer) { return {Updated{std::move(peer)}}; }
    static DnsSdBrowserEvent removed(std::string displayName) { return {Removed{std::move(displayName)}}; }
    static DnsSdBrowserEvent waiting(DnsSdBrowserError error) { return {Waiting{error}}; }
    static DnsSdBrowserEvent failed(DnsSdBrowserError error) { return {Failed{error}}; }
    static DnsSdBrowserEvent ready() { return {Ready{}}; }

    bool operator==(const DnsSdBrowserEvent&) const = default;
};

}  // namespace veltrin
