#include "InputInjectionIPC/InjectorIPCClient.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "InputInjectionIPC/InjectorIPCCodec.hpp"
#include "InputInjectionIPC/SerialQueueInjectorIPCTimeoutScheduler.hpp"

namespace veltrin {

namespace {
constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

std::unexpected<InjectorIPCClientError> failed(InjectorIPCClientError error) { return std::unexpected(error); }
}  // namespace

std::string_view description(InjectorIPCClientError error) {
    switch (error) {
        case InjectorIPCClientError::alreadyConnected: return "alreadyConnected";
        case InjectorIPCClientError::notConnected: return "notConnected";
        case InjectorIPCClientError::requestInFlight: return "requestInFlight";
        case InjectorIPCClientError::requestIdentifierOverflow: return "requestIdentifierOverflow";
        case InjectorIPCClientError::connectionGenerationOverflow: return "connectionGenerationOverflow";
        case InjectorIPCClientError::peerNotAuthenticated: return "peerNotAuthenticated";
        case InjectorIPCClientError::peerAuthenticationFailed: return "peerAuthenticationFailed";
        case InjectorIPCClientError::encodingFailed: return "encodingFailed";
        case InjectorIPCClientError::transportFailed: return "transportFailed";
        case InjectorIPCClientError::requestTimedOut: return "requestTimedOut";
        case InjectorIPCClientError::malformedResponse: return "malformedResponse";
        case InjectorIPCClientError::responseCorrelationFailed: return "responseCorrelationFailed";
    }
    return "unknown";
}

std::shared_ptr<InjectorIPCClient> InjectorIPCClient::make(
    InjectorIPCPeerPolicy policy, std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
    std::shared_ptr<InjectorIPCClientConnectionFactory> connectionFactory,
    std::shared_ptr<InjectorIPCTimeoutScheduling> timeoutScheduler, double requestTimeout) {
    if (policy.expectedPeerRole != InjectorIPCPeerRole::helper || !std::isfinite(requestTimeout) ||
        requestTimeout <= 0) {
        std::fputs("InjectorIPCClient: the policy must expect the helper and the time-out must be positive\n", stderr);
        std::abort();
    }
    if (!timeoutScheduler) timeoutScheduler = std::make_shared<SerialQueueInjectorIPCTimeoutScheduler>();
    return std::shared_ptr<InjectorIPCClient>(new InjectorIPCClient(std::move(policy), std::move(euidValidator),
                                                                    std::move(connectionFactory),
                                                                    std::move(timeoutScheduler), requestTimeout));
}

InjectorIPCClient::InjectorIPCClient(InjectorIPCPeerPolicy policy,
                                     std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
                                     std::shared_ptr<InjectorIPCClientConnectionFactory> connectionFactory,
                                     std::shared_ptr<InjectorIPCTimeoutScheduling> timeoutScheduler,
                                     double requestTimeout)
    : policy_(std::move(policy)),
      euidValidator_(std::move(euidValidator)),
      connectionFactory_(std::move(connectionFactory)),
      timeoutScheduler_(std::move(timeoutScheduler)),
      requestTimeout_(requestTimeout) {}

void InjectorIPCClient::installConnectionLossHandler(LossHandler handler) {
    std::lock_guard lock(lock_);
    connectionLossHandler_ = std::move(handler);
}

void InjectorIPCClient::setCountersForTesting(std::uint64_t nextRequestID, std::uint64_t nextConnectionGeneration) {
    std::lock_guard lock(lock_);
    nextRequestID_ = nextRequestID;
    nextConnectionGeneration_ = nextConnectionGeneration;
}

std::expected<std::uint64_t, InjectorIPCClientError> InjectorIPCClient::connect() {
    std::lock_guard lifecycle(lifecycleLock_);
    std::shared_ptr<InjectorIPCClientConnection> connection;
    std::uint64_t generation;
    {
        std::lock_guard lock(lock_);
        if (connection_) return failed(InjectorIPCClientError::alreadyConnected);
        if (nextConnectionGeneration_ == largest) return failed(InjectorIPCClientError::connectionGenerationOverflow);
        generation = nextConnectionGeneration_++;
        connection = connectionFactory_->makeConnection();
        connection_ = connection;
        activeConnectionGeneration_ = generation;
        peerEUIDValidated_ = false;
        connectionReady_ = false;
    }
    connection->installCodeSigningRequirement(policy_.codeSigningRequirement);
    const std::weak_ptr<InjectorIPCClient> weak = weak_from_this();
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

std::expected<void, InjectorIPCClientError> InjectorIPCClient::connect(Completion completion) {
    auto generation = connect();
    if (!generation) return std::unexpected(generation.error());
    send(InjectorIPCRequest::status(), std::move(completion), *generation);
    return {};
}

std::expected<void, InjectorIPCClientError> InjectorIPCClient::connectTrackingLoss(ConnectCompletion completion) {
    auto generation = connect();
    if (!generation) return std::unexpected(generation.error());
    send(
        InjectorIPCRequest::status(),
        [g = *generation, completion = std::move(completion)](InjectorIPCClientResult result) {
            completion(g, std::move(result));
        },
        *generation);
    return {};
}

void InjectorIPCClient::send(InjectorIPCRequest request, Completion completion) {
    send(std::move(request), std::move(completion), std::nullopt);
}

void InjectorIPCClient::send(InjectorIPCRequest request, Completion completion,
                             std::optional<std::uint64_t> connectedGeneration) {
    std::optional<InjectorIPCClientError> refusal;
    std::shared_ptr<InjectorIPCClientConnection> connection;
    Bytes frame;
    std::uint64_t requestID = 0;
    {
        std::lock_guard lock(lock_);
        if (!connection_ || !connectionReady_) {
            // A connection just made that has ended already (the helper refused it) failed.
            const bool lost = connectedGeneration && activeConnectionGeneration_ != connectedGeneration;
            refusal = lost ? InjectorIPCClientError::transportFailed : InjectorIPCClientError::notConnected;
        } else if (inFlight_) {
            refusal = InjectorIPCClientError::requestInFlight;
        } else if (!peerEUIDValidated_ && request.operation() != InjectorIPCOperation::status) {
            refusal = InjectorIPCClientError::peerNotAuthenticated;
        } else if (nextRequestID_ == largest) {
            refusal = InjectorIPCClientError::requestIdentifierOverflow;
        } else {
            auto built = InjectorIPCRequestFrame::make(nextRequestID_, request);
            auto encoded = built ? InjectorIPCCodec::encode(*built) : std::unexpected(built.error());
            if (!encoded) {
                refusal = InjectorIPCClientError::encodingFailed;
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

    const std::weak_ptr<InjectorIPCClient> weak = weak_from_this();
    auto token = timeoutScheduler_->schedule(requestTimeout_, [weak, requestID] {
        if (auto self = weak.lock()) self->finish(requestID, failed(InjectorIPCClientError::requestTimedOut), true);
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
        if (auto self = weak.lock()) self->finish(requestID, failed(InjectorIPCClientError::transportFailed), true);
    });
    if (!proxy) {
        finish(requestID, failed(InjectorIPCClientError::transportFailed), true);
        return;
    }
    proxy->performRequest(std::move(frame), [weak, requestID](Bytes reply) {
        if (auto self = weak.lock()) self->receive(std::move(reply), requestID);
    });
}

void InjectorIPCClient::receive(Bytes reply, std::uint64_t requestID) {
    auto decoded = InjectorIPCCodec::decodeResponse(reply);
    if (!decoded) {
        finish(requestID, failed(InjectorIPCClientError::malformedResponse), true);
        return;
    }
    std::optional<std::pair<std::uint64_t, InjectorIPCOperation>> outstanding;
    std::shared_ptr<InjectorIPCClientConnection> connection;
    bool validated;
    {
        std::lock_guard lock(lock_);
        if (inFlight_) outstanding.emplace(inFlight_->requestID, inFlight_->operation);
        connection = connection_;
        validated = peerEUIDValidated_;
    }
    if (decoded->requestID() != requestID || !outstanding || outstanding->first != requestID ||
        decoded->response().operation() != outstanding->second) {
        finish(requestID, failed(InjectorIPCClientError::responseCorrelationFailed), true);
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
    finish(requestID, failed(InjectorIPCClientError::peerAuthenticationFailed), true);
}

void InjectorIPCClient::finish(std::uint64_t requestID, InjectorIPCClientResult result, bool teardown) {
    std::unique_lock lifecycle(lifecycleLock_, std::defer_lock);
    if (teardown) lifecycle.lock();
    Completion completion;
    std::shared_ptr<InjectorIPCTimeoutToken> token;
    std::shared_ptr<InjectorIPCClientConnection> connection;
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

void InjectorIPCClient::connectionLost(std::uint64_t generation) {
    std::unique_lock lifecycle(lifecycleLock_);
    std::shared_ptr<InjectorIPCClientConnection> connection;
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
    if (outstanding) outstanding->completion(failed(InjectorIPCClientError::transportFailed));
}

void InjectorIPCClient::disconnect() {
    std::unique_lock lifecycle(lifecycleLock_);
    std::shared_ptr<InjectorIPCClientConnection> connection;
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
    if (outstanding) outstanding->completion(failed(InjectorIPCClientError::transportFailed));
}

}  // namespace veltrin
