#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "InputInjectionIPC/InjectorIPCRequest.hpp"
#include "InputInjectionIPC/InjectorIPCResponse.hpp"

namespace veltrin {

// Why the application's IPC client could not carry a request.
enum class InjectorIPCClientError {
    alreadyConnected,
    notConnected,
    requestInFlight,
    requestIdentifierOverflow,
    connectionGenerationOverflow,
    peerNotAuthenticated,
    peerAuthenticationFailed,
    encodingFailed,
    transportFailed,
    requestTimedOut,
    malformedResponse,
    responseCorrelationFailed,
};

std::string_view description(InjectorIPCClientError error);

// The helper's response (possibly its own `failure` reply), or the transport's error.
using InjectorIPCClientResult = std::expected<InjectorIPCResponse, InjectorIPCClientError>;

// How the application's injector client drives its connection to the helper.
class InjectorClientTransport {
public:
    using LossHandler = std::function<void(std::uint64_t generation)>;
    using Completion = std::function<void(InjectorIPCClientResult)>;
    using ConnectCompletion = std::function<void(std::uint64_t generation, InjectorIPCClientResult)>;

    virtual ~InjectorClientTransport() = default;

    // Replaces the handler told, outside the transport's locks, the generation of each connection
    // lost or torn down after a failed request (never after disconnect()).
    virtual void installConnectionLossHandler(LossHandler handler) = 0;
    // Opens a connection and sends `status` on it; the completion gets the new generation and the
    // result. alreadyConnected and connectionGenerationOverflow are returned instead, and then
    // the completion is not called.
    virtual std::expected<void, InjectorIPCClientError> connectTrackingLoss(ConnectCompletion completion) = 0;
    // One request; the completion runs exactly once, possibly before send returns.
    virtual void send(InjectorIPCRequest request, Completion completion) = 0;
    // Closes the current connection; an outstanding request completes with transportFailed; no
    // loss notice follows.
    virtual void disconnect() = 0;
};

}  // namespace veltrin
