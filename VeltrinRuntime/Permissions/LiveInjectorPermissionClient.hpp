#pragma once

#include <memory>

#include "Toolkit/OneShotValue.hpp"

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
    using Receipt = OneShotValue<InjectorClientResult>;

    // A command's completion that resolves `value`, and the wait that resumes the caller with it.
    static InjectorClient::Completion completing(const std::shared_ptr<Receipt>& value);
    static asio::awaitable<InjectorClientResult> receipt(std::shared_ptr<Receipt> value);

    std::shared_ptr<InjectorClient> client_;
};

}  // namespace veltrin
