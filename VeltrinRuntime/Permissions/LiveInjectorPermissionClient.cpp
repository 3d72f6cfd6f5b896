#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/Permissions/LiveInjectorPermissionClient.hpp"

#include <utility>

#include <asio/use_awaitable.hpp>

#include "Toolkit/OneShotValue.hpp"

namespace veltrin {

LiveInjectorPermissionClient::LiveInjectorPermissionClient(std::shared_ptr<InjectorClient> client)
    : client_(std::move(client)) {}

InjectorClient::Completion LiveInjectorPermissionClient::completing(const std::shared_ptr<Receipt>& value) {
    return [value](InjectorClientResult result) { value->resolve(std::move(result)); };
}

asio::awaitable<InjectorClientResult> LiveInjectorPermissionClient::receipt(std::shared_ptr<Receipt> value) {
    co_return co_await value->value(asio::use_awaitable);
}

InjectorClientSnapshot LiveInjectorPermissionClient::snapshot() const { return client_->snapshot(); }

// Each command's completion is made before the wait begins: the completion may run at once,
// before the command call returns, and the one-shot value keeps the result for the wait.
asio::awaitable<InjectorClientResult> LiveInjectorPermissionClient::connect() {
    auto value = std::make_shared<Receipt>();
    client_->connect(completing(value));
    co_return co_await receipt(value);
}

asio::awaitable<InjectorClientResult> LiveInjectorPermissionClient::selfTest(bool requestAccess) {
    auto value = std::make_shared<Receipt>();
    client_->runSelfTest(requestAccess, completing(value));
    co_return co_await receipt(value);
}

asio::awaitable<InjectorClientResult> LiveInjectorPermissionClient::recover(bool requestAccess) {
    auto value = std::make_shared<Receipt>();
    client_->recover(requestAccess, completing(value));
    co_return co_await receipt(value);
}

void LiveInjectorPermissionClient::disconnect() { client_->disconnect(); }

bool LiveInjectorPermissionClient::disconnectHelperIfSafelyIdle(const SessionID& expectedHelperInstanceID,
                                                                std::uint16_t expectedProtocolRevision) {
    return client_->disconnectHelperIfSafelyIdle(expectedHelperInstanceID, expectedProtocolRevision);
}

}  // namespace veltrin
