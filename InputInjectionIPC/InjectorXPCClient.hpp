#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "InputInjectionIPC/InjectorClientTransport.hpp"
#include "InputInjectionIPC/InjectorXPCClientConnection.hpp"
#include "InputInjectionIPC/InjectorXPCPeerPolicy.hpp"

namespace veltrin {

// The application's end of the connection to the helper: one request in flight with a time-out
// each, replies matched by request ID and operation, the helper's effective user id accepted on
// the first status reply of each connection, and every lost connection reported once by its
// generation. Lock order: lifecycle lock (recursive) before state lock; completions and the loss
// handler are never called under either.
class InjectorXPCClient final : public InjectorClientTransport, public std::enable_shared_from_this<InjectorXPCClient> {
public:
    static constexpr double defaultRequestTimeoutSeconds = 2.0;

    // The policy must expect the helper and the time-out must be finite and positive; anything
    // else stops the program. Without a time-out scheduler, the time-outs run on a serial queue of
    // the client's own, labelled with the helper's bundle identifier followed by ".xpc-timeouts".
    static std::shared_ptr<InjectorXPCClient> make(
        InjectorXPCPeerPolicy policy, std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
        std::shared_ptr<InjectorXPCClientConnectionFactory> connectionFactory,
        std::shared_ptr<InjectorXPCTimeoutScheduling> timeoutScheduler = nullptr,
        double requestTimeout = defaultRequestTimeoutSeconds);

    void installConnectionLossHandler(LossHandler handler) override;
    std::expected<void, InjectorXPCClientError> connectTrackingLoss(ConnectCompletion completion) override;
    void send(InjectorIPCRequest request, Completion completion) override;
    void disconnect() override;

    // Opens a connection without sending anything; returns its generation.
    std::expected<std::uint64_t, InjectorXPCClientError> connect();
    // Opens a connection and sends `status` on it.
    std::expected<void, InjectorXPCClientError> connect(Completion completion);

    // For tests of the overflow rules.
    void setCountersForTesting(std::uint64_t nextRequestID, std::uint64_t nextConnectionGeneration);

private:
    struct InFlight {
        std::uint64_t requestID;
        InjectorIPCOperation operation;
        Completion completion;
        std::shared_ptr<InjectorXPCTimeoutToken> timeoutToken;
    };

    InjectorXPCClient(InjectorXPCPeerPolicy policy,
                      std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
                      std::shared_ptr<InjectorXPCClientConnectionFactory> connectionFactory,
                      std::shared_ptr<InjectorXPCTimeoutScheduling> timeoutScheduler, double requestTimeout);

    void receive(Bytes reply, std::uint64_t requestID);
    void finish(std::uint64_t requestID, InjectorXPCClientResult result, bool teardown);
    void connectionLost(std::uint64_t generation);

    std::recursive_mutex lifecycleLock_;
    std::mutex lock_;
    const InjectorXPCPeerPolicy policy_;
    const std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator_;
    const std::shared_ptr<InjectorXPCClientConnectionFactory> connectionFactory_;
    const std::shared_ptr<InjectorXPCTimeoutScheduling> timeoutScheduler_;
    const double requestTimeout_;
    std::shared_ptr<InjectorXPCClientConnection> connection_;
    std::uint64_t nextRequestID_ = 1;
    std::optional<InFlight> inFlight_;
    bool peerEUIDValidated_ = false;
    bool connectionReady_ = false;
    std::uint64_t nextConnectionGeneration_ = 1;
    std::optional<std::uint64_t> activeConnectionGeneration_;
    LossHandler connectionLossHandler_;
};

}  // namespace veltrin
