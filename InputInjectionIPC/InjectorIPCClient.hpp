#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "InputInjectionIPC/InjectorClientTransport.hpp"
#include "InputInjectionIPC/InjectorIPCClientConnection.hpp"
#include "InputInjectionIPC/InjectorIPCPeerPolicy.hpp"

namespace veltrin {

// The application's end of the connection to the helper: one request in flight with a time-out
// each, replies matched by request ID and operation, the helper's effective user id accepted on
// the first status reply of each connection, and every lost connection reported once by its
// generation. Lock order: lifecycle lock (recursive) before state lock; completions and the loss
// handler are never called under either.
class InjectorIPCClient final : public InjectorClientTransport, public std::enable_shared_from_this<InjectorIPCClient> {
public:
    static constexpr double defaultRequestTimeoutSeconds = 2.0;

    // The policy must expect the helper and the time-out must be finite and positive; anything
    // else stops the program. Without a time-out scheduler, the time-outs run on a serial queue of
    // the client's own, labelled with the helper's bundle identifier followed by ".xpc-timeouts".
    static std::shared_ptr<InjectorIPCClient> make(
        InjectorIPCPeerPolicy policy, std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
        std::shared_ptr<InjectorIPCClientConnectionFactory> connectionFactory,
        std::shared_ptr<InjectorIPCTimeoutScheduling> timeoutScheduler = nullptr,
        double requestTimeout = defaultRequestTimeoutSeconds);

    void installConnectionLossHandler(LossHandler handler) override;
    std::expected<void, InjectorIPCClientError> connectTrackingLoss(ConnectCompletion completion) override;
    void send(InjectorIPCRequest request, Completion completion) override;
    void disconnect() override;

    // Opens a connection without sending anything; returns its generation.
    std::expected<std::uint64_t, InjectorIPCClientError> connect();
    // Opens a connection and sends `status` on it.
    std::expected<void, InjectorIPCClientError> connect(Completion completion);

    // For tests of the overflow rules.
    void setCountersForTesting(std::uint64_t nextRequestID, std::uint64_t nextConnectionGeneration);

private:
    struct InFlight {
        std::uint64_t requestID;
        InjectorIPCOperation operation;
        Completion completion;
        std::shared_ptr<InjectorIPCTimeoutToken> timeoutToken;
    };

    InjectorIPCClient(InjectorIPCPeerPolicy policy,
                      std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
                      std::shared_ptr<InjectorIPCClientConnectionFactory> connectionFactory,
                      std::shared_ptr<InjectorIPCTimeoutScheduling> timeoutScheduler, double requestTimeout);

    // `connectedGeneration`: the connection the request is the first of, when it is.
    void send(InjectorIPCRequest request, Completion completion, std::optional<std::uint64_t> connectedGeneration);
    void receive(Bytes reply, std::uint64_t requestID);
    void finish(std::uint64_t requestID, InjectorIPCClientResult result, bool teardown);
    void connectionLost(std::uint64_t generation);

    std::recursive_mutex lifecycleLock_;
    std::mutex lock_;
    const InjectorIPCPeerPolicy policy_;
    const std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator_;
    const std::shared_ptr<InjectorIPCClientConnectionFactory> connectionFactory_;
    const std::shared_ptr<InjectorIPCTimeoutScheduling> timeoutScheduler_;
    const double requestTimeout_;
    std::shared_ptr<InjectorIPCClientConnection> connection_;
    std::uint64_t nextRequestID_ = 1;
    std::optional<InFlight> inFlight_;
    bool peerEUIDValidated_ = false;
    bool connectionReady_ = false;
    std::uint64_t nextConnectionGeneration_ = 1;
    std::optional<std::uint64_t> activeConnectionGeneration_;
    LossHandler connectionLossHandler_;
};

}  // namespace veltrin
