#include "InputInjectionIPC/InjectorXPCMachService.hpp"

#include <cstdio>
#include <cstdlib>

#include "Toolkit/Uuid.hpp"

namespace veltrin {

namespace {
void requireAppPolicy(const InjectorXPCPeerPolicy& policy) {
    if (policy.expectedPeerRole != InjectorXPCPeerRole::app) {
        std::fputs("Injector service: the peer policy must expect the application\n", stderr);
        std::abort();
    }
}
}  // namespace

void ControllerLossHandler::interrupted(InjectorXPCIncomingConnection& connection) {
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

std::shared_ptr<InjectorXPCConnectionAcceptor> InjectorXPCConnectionAcceptor::make(
    InjectorXPCPeerPolicy policy, std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
    std::shared_ptr<InjectorXPCServiceEndpoint> templateEndpoint, std::function<void()> onControllerLost,
    std::shared_ptr<RateLimitedLog> log) {
    requireAppPolicy(policy);
    return std::shared_ptr<InjectorXPCConnectionAcceptor>(new InjectorXPCConnectionAcceptor(
        std::move(policy), std::move(euidValidator), std::move(templateEndpoint), std::move(onControllerLost), log));
}

InjectorXPCConnectionAcceptor::InjectorXPCConnectionAcceptor(
    InjectorXPCPeerPolicy policy, std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
    std::shared_ptr<InjectorXPCServiceEndpoint> templateEndpoint, std::function<void()> onControllerLost,
    std::shared_ptr<RateLimitedLog> log)
    : policy_(std::move(policy)),
      euidValidator_(std::move(euidValidator)),
      endpoint_(std::move(templateEndpoint)),
      connectionAuthority_(std::make_shared<InjectorXPCConnectionAuthority>()),
      onControllerLost_(std::move(onControllerLost)),
      log_(log ? std::move(log) : RateLimitedLog::sharedStandardError()) {}

void InjectorXPCConnectionAcceptor::refuse(const InjectorXPCIncomingConnection& connection, const char* reason) {
    log_->write(std::string("helper: controller refused (") + reason + ")", connection.peerText() + ", no session");
}

bool InjectorXPCConnectionAcceptor::accept(const std::shared_ptr<InjectorXPCIncomingConnection>& connection) {
    if (!euidValidator_->accepts(connection->effectiveUserIdentifier(), policy_.expectedEffectiveUserIdentifier)) {
        refuse(*connection, "another user");
        return false;
    }
    const std::string token = makeLowercaseUuid();
    auto endpoint = std::make_shared<InjectorXPCServiceEndpoint>(endpoint_->handler(), connectionAuthority_, token);
    const std::string sessionText = "session " + token.substr(0, 8);
    endpoint->describe(connection->peerText() + ", " + sessionText, log_);
    const std::weak_ptr<InjectorXPCConnectionAuthority> authority = connectionAuthority_;
    const std::weak_ptr<InjectorXPCConnectionAcceptor> weak = weak_from_this();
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
    const std::weak_ptr<InjectorXPCIncomingConnection> weakConnection = connection;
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

void InjectorXPCConnectionAcceptor::release(const std::string& token) {
    std::lock_guard lock(lock_);
    if (controller_ && controller_->token == token) controller_.reset();
}

void InjectorXPCConnectionAcceptor::closeController() {
    std::optional<Controller> controller;
    {
        std::lock_guard lock(lock_);
        controller = std::move(controller_);
        controller_.reset();
    }
    if (controller) controller->lossHandler->interrupted(*controller->connection);
}

std::shared_ptr<InjectorXPCMachService> InjectorXPCMachService::make(
    std::shared_ptr<InjectorXPCListenerControlling> listener, InjectorXPCPeerPolicy policy,
    std::shared_ptr<InjectorXPCConnectionAcceptor> acceptor) {
    requireAppPolicy(policy);
    return std::shared_ptr<InjectorXPCMachService>(
        new InjectorXPCMachService(std::move(listener), std::move(policy), std::move(acceptor)));
}

std::shared_ptr<InjectorXPCMachService> InjectorXPCMachService::make(
    std::shared_ptr<InjectorXPCListenerControlling> listener, InjectorXPCPeerPolicy policy,
    std::shared_ptr<InjectorIPCRequestHandling> handler,
    std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
    std::function<void()> onControllerLost, std::shared_ptr<RateLimitedLog> log) {
    auto templateEndpoint = std::make_shared<InjectorXPCServiceEndpoint>(std::move(handler));
    auto acceptor = InjectorXPCConnectionAcceptor::make(policy, std::move(euidValidator), std::move(templateEndpoint),
                                                        std::move(onControllerLost), log);
    return make(std::move(listener), std::move(policy), std::move(acceptor));
}

std::expected<void, InjectorXPCAuthenticationError> InjectorXPCMachService::start() {
    std::lock_guard lifecycle(lifecycleLock_);
    if (started_) return std::unexpected(InjectorXPCAuthenticationError::alreadyStarted());
    started_ = true;
    listener_->installConnectionCodeSigningRequirement(policy_.codeSigningRequirement);
    listener_->installDelegate(weak_from_this());
    listener_->activate();
    return {};
}

void InjectorXPCMachService::stop() {
    std::lock_guard lifecycle(lifecycleLock_);
    if (!started_) return;
    started_ = false;
    acceptor_->closeController();
    listener_->invalidate();
}

bool InjectorXPCMachService::shouldAcceptNewConnection(std::shared_ptr<InjectorXPCIncomingConnection> connection) {
    std::lock_guard lifecycle(lifecycleLock_);
    if (!started_) return false;
    return acceptor_->accept(connection);
}

}  // namespace veltrin
