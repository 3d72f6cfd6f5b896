#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "InputInjectionIPC/InjectorIPCAuthenticationError.hpp"
#include "InputInjectionIPC/InjectorIPCPeerPolicy.hpp"
#include "InputInjectionIPC/InjectorIPCServiceEndpoint.hpp"
#include "Toolkit/RateLimitedLog.hpp"

namespace veltrin {

// One connection that reached the helper's service.
class InjectorIPCIncomingConnection {
public:
    virtual ~InjectorIPCIncomingConnection() = default;
    virtual std::uint32_t effectiveUserIdentifier() const = 0;
    // For the diagnostic log: who is at the other end, and the session its admission began.
    virtual std::string peerText() const { return "uid " + std::to_string(effectiveUserIdentifier()); }
    virtual void nameSession(std::string sessionText) { (void)sessionText; }
    virtual void installExportedObject(std::shared_ptr<InjectorIPCProtocol> object) = 0;
    virtual void installInterruptionHandler(std::function<void()> handler) = 0;
    virtual void installInvalidationHandler(std::function<void()> handler) = 0;
    virtual void activate() = 0;
    virtual void invalidate() = 0;
};

// Asked for each new connection; declining (false) refuses it.
class InjectorIPCListenerDelegate {
public:
    virtual ~InjectorIPCListenerDelegate() = default;
    virtual bool shouldAcceptNewConnection(std::shared_ptr<InjectorIPCIncomingConnection> connection) = 0;
};

// The published service.
class InjectorIPCListenerControlling {
public:
    virtual ~InjectorIPCListenerControlling() = default;
    // The requirement every connecting peer must satisfy before its connection reaches the delegate.
    virtual void installConnectionCodeSigningRequirement(std::string requirement) = 0;
    virtual void installDelegate(std::weak_ptr<InjectorIPCListenerDelegate> delegate) = 0;
    virtual void activate() = 0;
    virtual void invalidate() = 0;
};

// Per admitted connection: reports the controller's loss once (after revoking its token) and
// frees the controller slot once the connection has invalidated.
class ControllerLossHandler {
public:
    ControllerLossHandler(std::function<void()> onLoss, std::function<void()> onInvalidation)
        : onLoss_(std::move(onLoss)), onInvalidation_(std::move(onInvalidation)) {}

    // The connection's interruption handler, and closeController().
    void interrupted(InjectorIPCIncomingConnection& connection);
    // The connection's invalidation handler.
    void invalidated();

private:
    // Runs onLoss unless it has already run; when it is running on another thread,
    // waits until it has returned, so that whoever learns of the loss (stop() above
    // all) returns only after the controller-lost callback has finished.
    void deliverLoss(bool lossDelivered, std::unique_lock<std::mutex>& lock);

    std::mutex lock_;
    std::condition_variable lossFinished_;
    std::function<void()> onLoss_;
    std::function<void()> onInvalidation_;
    std::optional<std::thread::id> lossRunningOn_;
    bool lossDelivered_ = false;
    bool invalidationDelivered_ = false;
    bool invalidationRequested_ = false;
};

// Admits one controller connection at a time, from the expected effective user only. A newer
// connection replaces the controller when that one holds nothing (see
// InjectorIPCRequestHandling::controllerHoldsNothing): a client that connected and then fell
// silent cannot keep the slot from the application.
class InjectorIPCConnectionAcceptor : public std::enable_shared_from_this<InjectorIPCConnectionAcceptor> {
public:
    // The policy must expect the application; anything else stops the program.
    // Each refused connection is written to `log`.
    static std::shared_ptr<InjectorIPCConnectionAcceptor> make(
        InjectorIPCPeerPolicy policy, std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
        std::shared_ptr<InjectorIPCServiceEndpoint> templateEndpoint, std::function<void()> onControllerLost,
        std::shared_ptr<RateLimitedLog> log = RateLimitedLog::sharedStandardError());

    bool accept(const std::shared_ptr<InjectorIPCIncomingConnection>& connection);
    void closeController();
    void release(const std::string& token);

    const std::shared_ptr<InjectorIPCConnectionAuthority>& connectionAuthority() const { return connectionAuthority_; }

private:
    struct Controller {
        std::string token;
        std::shared_ptr<InjectorIPCIncomingConnection> connection;
        std::shared_ptr<InjectorIPCServiceEndpoint> endpoint;
        std::shared_ptr<ControllerLossHandler> lossHandler;
    };

    InjectorIPCConnectionAcceptor(InjectorIPCPeerPolicy policy,
                                  std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
                                  std::shared_ptr<InjectorIPCServiceEndpoint> templateEndpoint,
                                  std::function<void()> onControllerLost, std::shared_ptr<RateLimitedLog> log);
    void refuse(const InjectorIPCIncomingConnection& connection, const char* reason);

    std::mutex lock_;
    const InjectorIPCPeerPolicy policy_;
    const std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator_;
    const std::shared_ptr<InjectorIPCServiceEndpoint> endpoint_;
    const std::shared_ptr<InjectorIPCConnectionAuthority> connectionAuthority_;
    const std::function<void()> onControllerLost_;
    const std::shared_ptr<RateLimitedLog> log_;
    std::optional<Controller> controller_;
};

// The helper's published service: the listener carries the application's requirement, the
// acceptor admits one controller, and each admitted connection exports its own endpoint.
// Lock order: lifecycle lock (recursive) before the acceptor's lock before the authority's lock.
class InjectorIPCListenerService final : public InjectorIPCListenerDelegate,
                                     public std::enable_shared_from_this<InjectorIPCListenerService> {
public:
    // The policy must expect the application; anything else stops the program.
    static std::shared_ptr<InjectorIPCListenerService> make(std::shared_ptr<InjectorIPCListenerControlling> listener,
                                                        InjectorIPCPeerPolicy policy,
                                                        std::shared_ptr<InjectorIPCConnectionAcceptor> acceptor);
    static std::shared_ptr<InjectorIPCListenerService> make(
        std::shared_ptr<InjectorIPCListenerControlling> listener, InjectorIPCPeerPolicy policy,
        std::shared_ptr<InjectorIPCRequestHandling> handler,
        std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
        std::function<void()> onControllerLost, std::shared_ptr<RateLimitedLog> log = RateLimitedLog::sharedStandardError());

    // alreadyStarted when started.
    std::expected<void, InjectorIPCAuthenticationError> start();
    // Closes the controller (its loss callback has run when stop() returns) and the listener.
    void stop();

    bool shouldAcceptNewConnection(std::shared_ptr<InjectorIPCIncomingConnection> connection) override;

private:
    InjectorIPCListenerService(std::shared_ptr<InjectorIPCListenerControlling> listener, InjectorIPCPeerPolicy policy,
                           std::shared_ptr<InjectorIPCConnectionAcceptor> acceptor)
        : listener_(std::move(listener)), policy_(std::move(policy)), acceptor_(std::move(acceptor)) {}

    std::recursive_mutex lifecycleLock_;
    const std::shared_ptr<InjectorIPCListenerControlling> listener_;
    const InjectorIPCPeerPolicy policy_;
    const std::shared_ptr<InjectorIPCConnectionAcceptor> acceptor_;
    bool started_ = false;
};

}  // namespace veltrin
