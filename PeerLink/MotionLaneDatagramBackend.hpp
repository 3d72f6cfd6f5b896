#pragma once

#include <functional>
#include <string>

#include "Toolkit/Bytes.hpp"

namespace veltrin {

// Opaque name of one UDP flow of a datagram backend; the lane never looks inside.
struct MotionLaneRouteToken {
    Bytes rawValue;
    bool operator==(const MotionLaneRouteToken&) const = default;
};

struct MotionLaneRouteTokenHash {
    std::size_t operator()(const MotionLaneRouteToken& token) const {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(token.rawValue.data()), token.rawValue.size()));
    }
};

// What the motion lane needs of a datagram transport.
class MotionLaneDatagramBackend {
public:
    using Receive = std::function<void(Bytes datagram, MotionLaneRouteToken from)>;
    using SendCompletion = std::function<void(bool handedToNetwork)>;

    virtual ~MotionLaneDatagramBackend() = default;

    // Begins delivering datagrams, on the backend's own queue. Called at most once.
    virtual void start(Receive receive) = 0;
    // Sends one datagram on the flow the token names; false when closed, unknown or failed.
    virtual void send(Bytes datagram, const MotionLaneRouteToken& to, SendCompletion completion) = 0;
    // Stops receiving, fails every pending send with false and releases every flow.
    virtual void close() = 0;
};

}  // namespace veltrin
