#pragma once

#include <memory>

#include "VeltrinRuntime/Permissions/InjectorPermissionClientProviding.hpp"

namespace veltrin {

// The injector client's connect, self-test and recovery as awaitable operations.
class LiveInjectorPermissionClient final : public InjectorPermissionClientProviding {
public:
    explicit LiveInjectorPermissionClient(std::shared_ptr<InjectorClient> client);

    InjectorClientSnapshot snapshot() const override;
    asio::awaitable<InjectorClientResult> connect() override;
    asio::awaitable<InjectorClientResult> selfTest(bool requestAccess) override;
    asio::awaitable<InjectorClientResult> recover(bool requestAccess) override;
    void disconnect() override;
    bool disconnectHelperIfSafelyIdle(const SessionID& expectedHelperInstanceID,
                                      std::uint16_t expectedProtocolRevision) override;

private:
    // Queues a command through `start` and resumes the caller once its completion ran.
    static asio::awaitable<InjectorClientResult> receipt(
        const std::function<void(InjectorClient::Completion)>& start);

    std::shared_ptr<InjectorClient> client_;
};

}  // namespace veltrin
