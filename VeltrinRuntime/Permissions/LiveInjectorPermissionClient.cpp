#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/Permissions/LiveInjectorPermissionClient.hpp"

#include <utility>

#include <asio/use_awaitable.hpp>

#include "Toolkit/OneShotValue.hpp"

namespace veltrin {

LiveInjectorPermissionClient::LiveInjectorPermissionClient(std::shared_ptr<InjectorClient> client)
    : client_(std::move(client)) {}

asio::awaitable<InjectorClientResult> LiveInjectorPermissionClient::receipt(
    const std::function<void(InjectorClient::Completion)>& start) {
    auto value = std::make_shared<OneShotValue<InjectorClientResult>>();
    start([value](InjectorClientResult result) { value->resolve(std::move(result)); });
    co_return co_await value->value(asio::use_awaitable);
}

InjectorClientSnapshot LiveInjectorPermissionClient::snapshot() const { return client_->snapshot(); }

asio::awaitable<InjectorClientResult> LiveInjectorPermissionClient::connect() {
    auto client = client_;
    co_return co_await receipt([client](InjectorClient::Completion done) { client->connect(std::move(done)); });
}

asio::awaitable<InjectorClientResult> LiveInjectorPermissionClient::selfTest(bool requestAccess) {
    auto client = client_;
    co_return co_await receipt(
        [client, requestAccess](InjectorClient::Completion done) { client->runSelfTest(requestAccess, std::move(done)); });
}

asio::awaitable<InjectorClientResult> LiveInjectorPermissionClient::recover(bool requestAccess) {
    auto client = client_;
    co_return co_await receipt(
        [client, requestAccess](InjectorClient::Completion done) { client->recover(requestAccess, std::move(done)); });
}

void LiveInjectorPermissionClient::disconnect() { client_->disconnect(); }

bool LiveInjectorPermissionClient::disconnectHelperIfSafelyIdle(const SessionID& expectedHelperInstanceID,
                                                                std::uint16_t expectedProtocolRevision) {
    return client_->disconnectHelperIfSafelyIdle(expectedHelperInstanceID, expectedProtocolRevision);
}

}  // namespace veltrin
