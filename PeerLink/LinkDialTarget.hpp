#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <asio/ip/tcp.hpp>

#include "PeerLink/DiscoveredPeer.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

// Where a dialer connects: host text (a numeric address or a name) and a port, with
// the interface an IPv6 link-local address is scoped to.
struct LinkDialTarget {
    std::string host;
    std::uint16_t port = 0;
    std::uint32_t scopeID = 0;

    static LinkDialTarget hostAndPort(std::string host, std::uint16_t port) { return {std::move(host), port, 0}; }
    // A discovered service: its numeric address (scoped by its interface) and port;
    // its host name when the address is missing.
    static LinkDialTarget serviceEndpoint(const ServiceEndpoint& endpoint);

    // The endpoint at once when the host is a numeric address; nothing for a name.
    std::optional<asio::ip::tcp::endpoint> numericEndpoint() const;

    bool operator==(const LinkDialTarget&) const = default;
};

// Resolves a host name on a queue's context, for one dial attempt. The completion runs
// on the queue with the first address the system prefers, or the resolver's error
// (the DNS family); never after cancel().
class LinkHostResolution : public std::enable_shared_from_this<LinkHostResolution> {
public:
    using Completion = std::function<void(std::expected<asio::ip::tcp::endpoint, std::error_code>)>;

    // On the queue.
    static std::shared_ptr<LinkHostResolution> start(SerialQueue& queue, const LinkDialTarget& target,
                                                     Completion completion);
    // On the queue. Idempotent.
    void cancel();

private:
    explicit LinkHostResolution(SerialQueue& queue) : resolver_(queue.context()) {}

    asio::ip::tcp::resolver resolver_;
    Completion completion_;
};

}  // namespace veltrin
