#pragma once

#include <string_view>
#include <variant>

#include "PeerLink/DnsSdBrowserError.hpp"
#include "PeerLink/SecureChannel.hpp"

namespace veltrin {

// Why a link listener did not start.
struct ListenerStartError {
    // The listener could not listen (the port is taken, no address to listen on):
    // always the link error badFrame.
    struct Listening {
        LinkError error = LinkError::badFrame;
        bool operator==(const Listening&) const = default;
    };
    // Listening worked but the service could not be advertised on the local network
    // (no DNS-SD daemon, a name that cannot be published); nothing is left listening.
    struct Advertising {
        DnsSdBrowserError error;
        bool operator==(const Advertising&) const = default;
    };

    std::variant<Listening, Advertising> value;

    static ListenerStartError listening() { return {Listening{}}; }
    static ListenerStartError advertising(DnsSdBrowserError error) { return {Advertising{error}}; }

    // "listening" or "advertising".
    std::string_view description() const { return value.index() == 0 ? "listening" : "advertising"; }

    bool operator==(const ListenerStartError&) const = default;
};

}  // namespace veltrin
