#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "VeltrinRuntime/Input/InjectorClient.hpp"

namespace veltrin {

// What the satellite permission provider asks of the injector client. Any thread may call it.
class InjectorPermissionClientProviding {
public:
    virtual ~InjectorPermissionClientProviding() = default;
    virtual InjectorClientSnapshot snapshot() const = 0;
    virtual asio::awaitable<InjectorClientResult> connect() = 0;
    virtual asio::awaitable<InjectorClientResult> selfTest(bool requestAccess) = 0;
    virtual asio::awaitable<InjectorClientResult> recover(bool requestAccess) = 0;
    virtual void disconnect() = 0;
    virtual bool disconnectHelperIfSafelyIdle(const SessionID& expectedHelperInstanceID,
                                              std::uint16_t expectedProtocolRevision) = 0;
};

}  // namespace veltrin
