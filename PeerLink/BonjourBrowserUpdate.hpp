#pragma once

#include <string>
#include <variant>
#include <vector>

#include "PeerLink/BonjourBrowserError.hpp"
#include "PeerLink/DiscoveredPeer.hpp"

namespace veltrin {

// What the browser reports to its user.
struct BonjourBrowserUpdate {
    // The found peers in first-seen order.
    struct Peers {
        std::vector<DiscoveredPeer> list;
        bool operator==(const Peers&) const = default;
    };
    struct Failed {
        BonjourBrowserError error;
        bool operator==(const Failed&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };

    std::variant<Peers, Failed, Ready> value;

    static BonjourBrowserUpdate peers(std::vector<DiscoveredPeer> list) { return {Peers{std::move(list)}}; }
    static BonjourBrowserUpdate failed(BonjourBrowserError error) { return {Failed{error}}; }
    static BonjourBrowserUpdate ready() { return {Ready{}}; }

    bool operator==(const BonjourBrowserUpdate&) const = default;
};

// What changes the browser's table.
struct BonjourBrowserEvent {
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
        BonjourBrowserError error;
        bool operator==(const Waiting&) const = default;
    };
    struct Failed {
        BonjourBrowserError error;
        bool operator==(const Failed&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };

    std::variant<Added, Updated, Removed, Waiting, Failed, Ready> value;

    static BonjourBrowserEvent added(DiscoveredPeer peer) { return {Added{std::move(peer)}}; }
    static BonjourBrowserEvent updated(DiscoveredPeer peer) { return {Updated{std::move(peer)}}; }
    static BonjourBrowserEvent removed(std::string displayName) { return {Removed{std::move(displayName)}}; }
    static BonjourBrowserEvent waiting(BonjourBrowserError error) { return {Waiting{error}}; }
    static BonjourBrowserEvent failed(BonjourBrowserError error) { return {Failed{error}}; }
    static BonjourBrowserEvent ready() { return {Ready{}}; }

    bool operator==(const BonjourBrowserEvent&) const = default;
};

}  // namespace veltrin
