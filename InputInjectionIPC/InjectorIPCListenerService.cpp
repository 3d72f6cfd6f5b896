#include "InputInjectionIPC/InjectorIPCListenerService.hpp"

#include <cstdio>
#include <cstdlib>

#include "Toolkit/Uuid.hpp"

namespace veltrin {

namespace {
void requireAppPolicy(const InjectorIPCPeerPolicy& policy) {
    if (policy.expectedPeerRole != InjectorIPCPeerRole::app) {
        std::fputs("Injector service: the peer policy must expect the application\n", stderr);
        std::abort();
    }
}
}  // namespace

void ControllerLossHandler::interrupted(InjectorIPCIncomingConnection& connection) {
    std::unique_lock lock(lock_);
    const bool lossDelivered = lossDelivered_;
    const bool invalidationRequested = invalidationRequested_;
    lossDelivered_ = true;
    invalidationRequested_ = true;
    deliverLoss(lossDelivered, lock);
    if (!invalidationRequested) connection.invalidate();
}

void ControllerLossHandler::invalidated() {
    std::unique_lock lock(lock_);
    const bool lossDelivered = lossDelivered_;
    const bool invalidationDelivered = invalidationDelivered_;
    lossDelivered_ = true;
    invalidationDelivered_ = true;
    invalidationRequested_ = true;
    deliverLoss(lossDelivered, lock);
    if (!invalidationDelivered) onInvalidation_();
}

// Called with the lock held; returns with it released.
void ControllerLossHandler::deliverLoss(bool lossDelivered, std::unique_lock<std::mutex>& lock) {
    if (lossDelivered) {
        // A delivery on this very thread (onLoss leading back here) is not waited for.
        lossFinished_.wait(lock, [&] { return !lossRunningOn_ || *lossRunningOn_ == std::this_thread::get_id(); });
        lock.unlock();
        return;
    }
    lossRunningOn_ = std::this_thread::get_id();
    lock.unlock();
    onLoss_();
    lock.lock();
    lossRunningOn_.reset();
    lock.unlock();
    lossFinished_.notify_all();
}

std::shared_ptr<InjectorIPCConnectionAcceptor> InjectorIPCConnectionAcceptor::make(
    InjectorIPCPeerPolicy policy, std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
    std::shared_ptr<InjectorIPCServiceEndpoint> templateEndpoint, std::function<void()> onControllerLost,
    std::shared_ptr<RateLimitedLog> log) {
    requireAppPolicy(policy);
    return std::shared_ptr<InjectorIPCConnectionAcceptor>(new InjectorIPCConnectionAcceptor(
        std::move(policy), std::move(euidValidator), std::move(templateEndpoint), std::move(onControllerLost), log));
}

InjectorIPCConnectionAcceptor::InjectorIPCConnectionAcceptor(
    InjectorIPCPeerPolicy policy, std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
    std::shared_ptr<InjectorIPCServiceEndpoint> templateEndpoint, std::function<void()> onControllerLost,
    std::shared_ptr<RateLimitedLog> log)
    : policy_(std::move(policy)),
      euidValidator_(std::move(euidValidator)),
      endpoint_(std::move(templateEndpoint)),
      connectionAuthority_(std::make_shared<InjectorIPCConnectionAuthority>()),
      onControllerLost_(std::move(onControllerLost)),
      log_(log ? std::move(log) : RateLimitedLog::sharedStandardError()) {}

void InjectorIPCConnectionAcceptor::refuse(const InjectorIPCIncomingConnection& connection, const char* reason) {
    log_->write(std::string("helper: controller refused (") + reason + ")", connection.peerText() + ", no session");
}

bool InjectorIPCConnectionAcceptor::accept(const std::shared_ptr<InjectorIPCIncomingConnection>& connection) {
    if (!euidValidator_->accepts(connection->effectiveUserIdentifier(), policy_.expectedEffectiveUserIdentifier)) {
        refuse(*connection, "another user");
        return false;
    }
    const std::string token = makeLowercaseUuid();
    auto endpoint = std::make_shared<InjectorIPCServiceEndpoint>(endpoint_->handler(), connectionAuthority_, token);
    const std::string sessionText = "session " + token.substr(0, 8);
    endpoint->describe(connection->peerText() + ", " + sessionText, log_);
    const std::weak_ptr<InjectorIPCConnectionAuthority> authority = connectionAuthority_;
    const std::weak_ptr<InjectorIPCConnectionAcceptor> weak = weak_from_this();
    auto onControllerLost = onControllerLost_;
    auto lossHandler = std::make_shared<ControllerLossHandler>(
        [authority, token, onControllerLost] {
            if (auto a = authority.lock()) a->revoke(token);
            onControllerLost();
        },
        [weak, token] {
            if (auto self = weak.lock()) self->release(token);
        });
    std::optional<Controller> replaced;
    {
        std::lock_guard lock(lock_);
        if (controller_) {
            // Under the authority's lock no request of the old controller is handed over between
            // the question and its revocation.
            std::lock_guard authorityLock(connectionAuthority_->lock());
            if (!endpoint_->handler()->controllerHoldsNothing()) {
                refuse(*connection, "the controller slot is taken");
                return false;
            }
            connectionAuthority_->revoke(controller_->token);
            replaced = std::move(controller_);
            controller_.reset();
        }
        if (!connectionAuthority_->activate(token)) {
            refuse(*connection, "the controller slot is taken");
            return false;
        }
        controller_ = Controller{token, connection, endpoint, lossHandler};
    }
    // The old controller's loss is reported before the new one's first request can be read.
    if (replaced) replaced->lossHandler->interrupted(*replaced->connection);
    const std::weak_ptr<InjectorIPCIncomingConnection> weakConnection = connection;
    const std::weak_ptr<ControllerLossHandler> weakLoss = lossHandler;
    connection->nameSession(sessionText);
    connection->installExportedObject(endpoint);
    connection->installInterruptionHandler([weakLoss, weakConnection] {
        auto loss = weakLoss.lock();
        auto c = weakConnection.lock();
        if (loss && c) loss->interrupted(*c);
    });
    connection->installInvalidationHandler([lossHandler] { lossHandler->invalidated(); });
    connection->activate();
    return true;
}

void InjectorIPCConnectionAcceptor::release(const std::string& token) {
    std::lock_guard lock(lock_);
    if (controller_ && controller_->token == token) controller_.reset();
}

void InjectorIPCConnectionAcceptor::closeController() {
    std::optional<Controller> controller;
    {
        std::lock_guard lock(lock_);
        controller = std::move(controller_);
        controller_.reset();
    }
    if (controller) controller->lossHandler->interrupted(*controller->connection);
}

std::shared_ptr<InjectorIPCListenerService> InjectorIPCListenerService::make(
    std::shared_ptr<InjectorIPCListenerControlling> listener, InjectorIPCPeerPolicy policy,
    std::shared_ptr<InjectorIPCConnectionAcceptor> acceptor) {
    requireAppPolicy(policy);
    return std::shared_ptr<InjectorIPCListenerService>(
        new InjectorIPCListenerService(std::move(listener), std::move(policy), std::move(acceptor)));
}

std::shared_ptr<InjectorIPCListenerService> InjectorIPCListenerService::make(
    std::shared_ptr<InjectorIPCListenerControlling> listener, InjectorIPCPeerPolicy policy,
    std::shared_ptr<InjectorIPCRequestHandling> handler,
    std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
    std::function<void()> onControllerLost, std::shared_ptr<RateLimitedLog> log) {
    auto templateEndpoint = std::make_shared<InjectorIPCServiceEndpoint>(std::move(handler));
    auto acceptor = InjectorIPCConnectionAcceptor::make(policy, std::move(euidValidator), std::move(templateEndpoint),
                                                        std::move(onControllerLost), log);
    return make(std::move(listener), std::move(policy), std::move(acceptor));
}

std::expected<void, InjectorIPCAuthenticationError> InjectorIPCListenerService::start() {
    std::lock_guard lifecycle(lifecycleLock_);
    if (started_) return std::unexpected(InjectorIPCAuthenticationError::alreadyStarted());
    started_ = true;
    listener_->installConnectionCodeSigningRequirement(policy_.codeSigningRequirement);
    listener_->installDelegate(weak_from_this());
    listener_->activate();
    return {};
}

void InjectorIPCListenerService::stop() {
    std::lock_guard lifecycle(lifecycleLock_);
    if (!started_) return;
    started_ = false;
    acceptor_->closeController();
    listener_->invalidate();
}

bool InjectorIPCListenerService::shouldAcceptNewConnection(std::shared_ptr<InjectorIPCIncomingConnection> connection) {
    std::lock_guard lifecycle(lifecycleLock_);
    if (!started_) return false;
    return acceptor_->accept(connection);
}

}  // namespace veltrin
