#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "PeerLink/DnsSdBrowserError.hpp"
#include "PeerLink/DiscoveredPeer.hpp"

namespace veltrin {

// The state of a platform DNS-SD service browser.
struct ServiceBrowserState {
    struct Setup {
        bool operator==(const Setup&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    struct Waiting {
        DnsSdBrowserError error;
        bool operator==(const Waiting&) const = default;
    };
    struct Failed {
        DnsSdBrowserError error;
        bool operator==(const Failed&) const = default;
    };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };

    std::variant<Setup, Ready, Waiting, Failed, Cancelled> value;

    bool operator==(const ServiceBrowserState&) const = default;
};

// One resolved service in a browse result set, with its TXT record's entries.
struct ServiceBrowseResult {
    ServiceEndpoint endpoint;
    std::vector<std::string> txtEntries;

    bool operator==(const ServiceBrowseResult&) const = default;
};

// A service as the platform resolver reported it, before any checking: every
// field comes from some host on the network.
struct ResolvedServiceRecord {
    std::int32_t interfaceIndex = 0;
    ServiceAddressFamily family = ServiceAddressFamily::ipv4;
    std::string name;
    std::string type;
    std::string domain;
    std::string hostName;
    std::string address;
    std::uint16_t port = 0;
    std::vector<std::string> txtEntries;
};

// The browse result for a resolved record, or nothing when it cannot name or reach a
// peer: a name, type, domain or host name that is empty or not UTF-8, an instance
// name over 63 bytes, a negative interface index, an address that is not a numeric
// address of its family, or port 0.
std::optional<ServiceBrowseResult> serviceBrowseResult(const ResolvedServiceRecord& record);

// The platform reports each service once per interface and address family. Keeps one
// result per instance name, so one host does not flap the peer list: the lowest
// interface index wins, IPv4 before IPv6 on the same interface, then the smallest
// endpoint (so the choice never depends on arrival order). Sorted by name.
std::vector<ServiceBrowseResult> representativeResults(std::vector<ServiceBrowseResult> results);

// A running platform DNS-SD browser for one service type in the default domain,
// reporting its state and, after every change, the complete current result set.
class ServiceBrowsing {
public:
    struct Handlers {
        std::function<void(const ServiceBrowserState&)> onState;
        std::function<void(const std::vector<ServiceBrowseResult>&)> onResults;
    };

    virtual ~ServiceBrowsing() = default;

    // Starts browsing. The handlers run on the browser's own thread, one at a time.
    virtual void start(const std::string& serviceType, Handlers handlers) = 0;

    // Stops for good. Once it returns no handler runs again. Must not be called
    // from a handler.
    virtual void cancel() = 0;
};

}  // namespace veltrin
