#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "PeerLink/DnsSdAdvertisement.hpp"
#include "PeerLink/DnsSdBrowserError.hpp"

namespace veltrin {

// Publishes one DNS-SD service (the host listener's) on the local network for as long
// as it runs. When another service already holds the name, it takes the platform's
// next alternative name and publishes under that.
class ServiceAdvertising {
public:
    virtual ~ServiceAdvertising() = default;

    // Starts publishing `service` at `port`. Fails at once when the name cannot be
    // published or the platform's DNS-SD service cannot be reached. Once.
    virtual std::expected<void, DnsSdBrowserError> start(const DnsSdServiceDescription& service,
                                                           std::uint16_t port) = 0;

    // The name the service is published under once the platform confirmed it.
    virtual std::optional<std::string> publishedName() const = 0;

    // Withdraws the service. Idempotent.
    virtual void stop() = 0;
};

}  // namespace veltrin
