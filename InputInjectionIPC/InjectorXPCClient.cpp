#include "InputInjectionIPC/InjectorXPCClient.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "InputInjectionIPC/InjectorIPCCodec.hpp"
#include "InputInjectionIPC/SerialQueueInjectorXPCTimeoutScheduler.hpp"

namespace veltrin {

namespace {
constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

std::unexpected<InjectorXPCClientError> failed(InjectorXPCClientError error) { return std::unexpected(error); }
}  // namespace

std::string_view description(InjectorXPCClientError error) {
    switch (error) {
        case InjectorXPCClientError::alreadyConnected: return "alreadyConnected";
        case InjectorXPCClientError::notConnected: return "notConnected";
        case InjectorXPCClientError::requestInFlight: return "requestInFlight";
        case InjectorXPCClientError::requestIdentifierOverflow: return "requestIdentifierOverflow";
        case InjectorXPCClientError::connectionGenerationOverflow: return "connectionGenerationOverflow";
        case InjectorXPCClientError::peerNotAuthenticated: return "peerNotAuthenticated";
        case InjectorXPCClientError::peerAuthenticationFailed: return "peerAuthenticationFailed";
        case InjectorXPCClientError::encodingFailed: return "encodingFailed";
        case InjectorXPCClientError::transportFailed: return "transportFailed";
        case InjectorXPCClientError::requestTimedOut: return "requestTimedOut";
        case InjectorXPCClientError::malformedResponse: return "malformedResponse";
        case InjectorXPCClientError::responseCorrelationFailed: return "responseCorrelationFailed";
    }
    return "unknown";
}

std::shared_ptr<InjectorXPCClient> InjectorXPCClient::make(
    InjectorXPCPeerPolicy policy, std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
    std::shared_ptr<InjectorXPCClientConnectionFactory> connectionFactory,
    std::shared_ptr<InjectorXPCTimeoutScheduling> timeoutScheduler, double requestTimeout) {
    if (policy.expectedPeerRole != InjectorXPCPeerRole::helper || !std::isfinite(requestTimeout) ||
        requestTimeout <= 0) {
        std::fputs("InjectorXPCClient: the policy must expect the helper and the time-out must be positive\n", stderr);
        std::abort();
    }
    if (!timeoutScheduler) timeoutScheduler = std::make_shared<SerialQueueInjectorXPCTimeoutScheduler>();
    return std::shared_ptr<InjectorXPCClient>(new InjectorXPCClient(std::move(policy), std::move(euidValidator),
                                                                    std::move(connectionFactory),
                                                                    std::move(timeoutScheduler), requestTimeout));
}

InjectorXPCClient::InjectorXPCClient(InjectorXPCPeerPolicy policy,
                                     std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
                                     std::shared_ptr<InjectorXPCClientConnectionFactory> connectionFactory,
                                     std::shared_ptr<InjectorXPCTimeoutScheduling> timeoutScheduler,
                                     double requestTimeout)
    : policy_(std::move(policy)),
      euidValidator_(std::move(euidValidator)),
      connectionFactory_(std::move(connectionFactory)),
      timeoutScheduler_(std::move(timeoutScheduler)),
      requestTimeout_(requestTimeout) {}

void InjectorXPCClient::installConnectionLossHandler(LossHandler handler) {
    std::lock_guard lock(lock_);
    connectionLossHandler_ = std::move(handler);
}

void InjectorXPCClient::setCountersForTesting(std::uint64_t nextRequestID, std::uint64_t nextConnectionGeneration) {
    std::lock_guard lock(lock_);
    nextRequestID_ = nextRequestID;
    nextConnectionGeneration_ = nextConnectionGeneration;
}

std::expected<std::uint64_t, InjectorXPCClientError> InjectorXPCClient::connect() {
    std::lock_guard lifecycle(lifecycleLock_);
    std::shared_ptr<InjectorXPCClientConnection> connection;
    std::uint64_t generation;
    {
        std::lock_guard lock(lock_);
        if (connection_) return failed(InjectorXPCClientError::alreadyConnected);
        if (nextConnectionGeneration_ == largest) return failed(InjectorXPCClientError::connectionGenerationOverflow);
        generation = nextConnectionGeneration_++;
        connection = connectionFactory_->makeConnection();
        connection_ = connection;
        activeConnectionGeneration_ = generation;
        peerEUIDValidated_ = false;
        connectionReady_ = false;
    }
    connection->installCodeSigningRequirement(policy_.codeSigningRequirement);
    const std::weak_ptr<InjectorXPCClient> weak = weak_from_this();
    auto lost = [weak, generation] {
        if (auto self = weak.lock()) self->connectionLost(generation);
    };
    connection->installInterruptionHandler(lost);
    connection->installInvalidationHandler(lost);
    connection->activate();
    {
        std::lock_guard lock(lock_);
        if (connection_ == connection) connectionReady_ = true;
    }
    return generation;
}

std::expected<void, InjectorXPCClientError> InjectorXPCClient::connect(Completion completion) {
    auto generation = connect();
    if (!generation) return std::unexpected(generation.error());
    send(InjectorIPCRequest::status(), std::move(completion));
    return {};
}

std::expected<void, InjectorXPCClientError> InjectorXPCClient::connectTrackingLoss(ConnectCompletion completion) {
    auto generation = connect();
    if (!generation) return std::unexpected(generation.error());
    send(InjectorIPCRequest::status(),
         [g = *generation, completion = std::move(completion)](InjectorXPCClientResult result) {
             completion(g, std::move(result));
         });
    return {};
}

void InjectorXPCClient::send(InjectorIPCRequest request, Completion completion) {
    std::optional<InjectorXPCClientError> refusal;
    std::shared_ptr<InjectorXPCClientConnection> connection;
    Bytes frame;
    std::uint64_t requestID = 0;
    {
        std::lock_guard lock(lock_);
        if (!connection_ || !connectionReady_) {
            refusal = InjectorXPCClientError::notConnected;
        } else if (inFlight_) {
            refusal = InjectorXPCClientError::requestInFlight;
        } else if (!peerEUIDValidated_ && request.operation() != InjectorIPCOperation::status) {
            refusal = InjectorXPCClientError::peerNotAuthenticated;
        } else if (nextRequestID_ == largest) {
            refusal = InjectorXPCClientError::requestIdentifierOverflow;
        } else {
            auto built = InjectorIPCRequestFrame::make(nextRequestID_, request);
            auto encoded = built ? InjectorIPCCodec::encode(*built) : std::unexpected(built.error());
            if (!encoded) {
                refusal = InjectorXPCClientError::encodingFailed;
            } else {
                requestID = nextRequestID_++;
                frame = *std::move(encoded);
                connection = connection_;
                inFlight_ = InFlight{requestID, request.operation(), std::move(completion), nullptr};
            }
        }
    }
    if (refusal) {
        completion(failed(*refusal));
        return;
    }

    const std::weak_ptr<InjectorXPCClient> weak = weak_from_this();
    auto token = timeoutScheduler_->schedule(requestTimeout_, [weak, requestID] {
        if (auto self = weak.lock()) self->finish(requestID, failed(InjectorXPCClientError::requestTimedOut), true);
    });
    bool stillOutstanding = false;
    {
        std::lock_guard lock(lock_);
        if (inFlight_ && inFlight_->requestID == requestID) {
            inFlight_->timeoutToken = token;
            stillOutstanding = true;
        }
    }
    if (!stillOutstanding) {
        token->cancel();
        return;
    }
    auto proxy = connection->remoteService([weak, requestID] {
        if (auto self = weak.lock()) self->finish(requestID, failed(InjectorXPCClientError::transportFailed), true);
    });
    if (!proxy) {
        finish(requestID, failed(InjectorXPCClientError::transportFailed), true);
        return;
    }
    proxy->performRequest(std::move(frame), [weak, requestID](Bytes reply) {
        if (auto self = weak.lock()) self->receive(std::move(reply), requestID);
    });
}

void InjectorXPCClient::receive(Bytes reply, std::uint64_t requestID) {
    auto decoded = InjectorIPCCodec::decodeResponse(reply);
    if (!decoded) {
        finish(requestID, failed(InjectorXPCClientError::malformedResponse), true);
        return;
    }
    std::optional<std::pair<std::uint64_t, InjectorIPCOperation>> outstanding;
    std::shared_ptr<InjectorXPCClientConnection> connection;
    bool validated;
    {
        std::lock_guard lock(lock_);
        if (inFlight_) outstanding.emplace(inFlight_->requestID, inFlight_->operation);
        connection = connection_;
        validated = peerEUIDValidated_;
    }
    if (decoded->requestID() != requestID || !outstanding || outstanding->first != requestID ||
        decoded->response().operation() != outstanding->second) {
        finish(requestID, failed(InjectorXPCClientError::responseCorrelationFailed), true);
        return;
    }
    if (validated) {
        finish(requestID, decoded->response(), false);
        return;
    }
    if (outstanding->second == InjectorIPCOperation::status && connection) {
        const std::uint32_t actual = connection->effectiveUserIdentifier();
        if (euidValidator_->accepts(actual, policy_.expectedEffectiveUserIdentifier)) {
            {
                std::lock_guard lock(lock_);
                if (connection_ == connection) peerEUIDValidated_ = true;
            }
            finish(requestID, decoded->response(), false);
            return;
        }
    }
    finish(requestID, failed(InjectorXPCClientError::peerAuthenticationFailed), true);
}

void InjectorXPCClient::finish(std::uint64_t requestID, InjectorXPCClientResult result, bool teardown) {
    std::unique_lock lifecycle(lifecycleLock_, std::defer_lock);
    if (teardown) lifecycle.lock();
    Completion completion;
    std::shared_ptr<InjectorXPCTimeoutToken> token;
    std::shared_ptr<InjectorXPCClientConnection> connection;
    std::optional<std::uint64_t> generation;
    LossHandler lossHandler;
    {
        std::lock_guard lock(lock_);
        if (!inFlight_ || inFlight_->requestID != requestID) return;  // late reply, time-out or error
        completion = std::move(inFlight_->completion);
        token = std::move(inFlight_->timeoutToken);
        inFlight_.reset();
        if (teardown) {
            connection = std::move(connection_);
            connection_.reset();
            generation = activeConnectionGeneration_;
            activeConnectionGeneration_.reset();
            peerEUIDValidated_ = false;
            connectionReady_ = false;
            lossHandler = connectionLossHandler_;
        }
    }
    if (token) token->cancel();
    if (teardown) {
        if (connection) connection->invalidate();
        lifecycle.unlock();
        if (generation && lossHandler) lossHandler(*generation);
    }
    completion(std::move(result));
}

void InjectorXPCClient::connectionLost(std::uint64_t generation) {
    std::unique_lock lifecycle(lifecycleLock_);
    std::shared_ptr<InjectorXPCClientConnection> connection;
    std::optional<InFlight> outstanding;
    LossHandler lossHandler;
    {
        std::lock_guard lock(lock_);
        if (!activeConnectionGeneration_ || *activeConnectionGeneration_ != generation) return;  // stale notice
        connection = std::move(connection_);
        connection_.reset();
        outstanding = std::move(inFlight_);
        inFlight_.reset();
        activeConnectionGeneration_.reset();
        peerEUIDValidated_ = false;
        connectionReady_ = false;
        lossHandler = connectionLossHandler_;
    }
    if (outstanding && outstanding->timeoutToken) outstanding->timeoutToken->cancel();
    if (connection) connection->invalidate();
    lifecycle.unlock();
    if (lossHandler) lossHandler(generation);
    if (outstanding) outstanding->completion(failed(InjectorXPCClientError::transportFailed));
}

void InjectorXPCClient::disconnect() {
    std::unique_lock lifecycle(lifecycleLock_);
    std::shared_ptr<InjectorXPCClientConnection> connection;
    std::optional<InFlight> outstanding;
    {
        std::lock_guard lock(lock_);
        connection = std::move(connection_);
        connection_.reset();
        outstanding = std::move(inFlight_);
        inFlight_.reset();
        activeConnectionGeneration_.reset();
        peerEUIDValidated_ = false;
        connectionReady_ = false;
    }
    if (outstanding && outstanding->timeoutToken) outstanding->timeoutToken->cancel();
    if (connection) connection->invalidate();
    lifecycle.unlock();
    if (outstanding) outstanding->completion(failed(InjectorXPCClientError::transportFailed));
}

}  // namespace veltrin
