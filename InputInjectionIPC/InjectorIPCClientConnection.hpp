#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "InputInjectionIPC/InjectorIPCProtocol.hpp"

namespace veltrin {

// One connection of the application to the helper's service.
class InjectorIPCClientConnection {
public:
    virtual ~InjectorIPCClientConnection() = default;
    // The effective user id of the connection's peer.
    virtual std::uint32_t effectiveUserIdentifier() const = 0;
    // The requirement the peer must satisfy before anything is sent or read.
    virtual void installCodeSigningRequirement(std::string requirement) = 0;
    virtual void installInterruptionHandler(std::function<void()> handler) = 0;
    virtual void installInvalidationHandler(std::function<void()> handler) = 0;
    // The remote service; `errorHandler` runs when a call through it cannot be delivered or
    // answered. Nothing when no remote service can be had.
    virtual std::shared_ptr<InjectorIPCProtocol> remoteService(std::function<void()> errorHandler) = 0;
    virtual void activate() = 0;
    virtual void invalidate() = 0;
};

class InjectorIPCClientConnectionFactory {
public:
    virtual ~InjectorIPCClientConnectionFactory() = default;
    virtual std::shared_ptr<InjectorIPCClientConnection> makeConnection() = 0;
};

class InjectorIPCTimeoutToken {
public:
    virtual ~InjectorIPCTimeoutToken() = default;
    // Keeps the action from starting; an action already running is not stopped.
    virtual void cancel() = 0;
};

class InjectorIPCTimeoutScheduling {
public:
    virtual ~InjectorIPCTimeoutScheduling() = default;
    virtual std::shared_ptr<InjectorIPCTimeoutToken> schedule(double seconds, std::function<void()> action) = 0;
};

}  // namespace veltrin
