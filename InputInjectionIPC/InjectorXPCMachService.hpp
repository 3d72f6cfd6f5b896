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

#include "InputInjectionIPC/InjectorXPCAuthenticationError.hpp"
#include "InputInjectionIPC/InjectorXPCPeerPolicy.hpp"
#include "InputInjectionIPC/InjectorXPCServiceEndpoint.hpp"
#include "Toolkit/RateLimitedLog.hpp"

namespace veltrin {

// One connection that reached the helper's service.
class InjectorXPCIncomingConnection {
public:
    virtual ~InjectorXPCIncomingConnection() = default;
    virtual std::uint32_t effectiveUserIdentifier() const = 0;
    // For the diagnostic log: who is at the other end, and the session its admission began.
    virtual std::string peerText() const { return "uid " + std::to_string(effectiveUserIdentifier()); }
    virtual void nameSession(std::string sessionText) { (void)sessionText; }
    virtual void installExportedObject(std::shared_ptr<InjectorXPCProtocol> object) = 0;
    virtual void installInterruptionHandler(std::function<void()> handler) = 0;
    virtual void installInvalidationHandler(std::function<void()> handler) = 0;
    virtual void activate() = 0;
    virtual void invalidate() = 0;
};

// Asked for each new connection; declining (false) refuses it.
class InjectorXPCListenerDelegate {
public:
    virtual ~InjectorXPCListenerDelegate() = default;
    virtual bool shouldAcceptNewConnection(std::shared_ptr<InjectorXPCIncomingConnection> connection) = 0;
};

// The published service.
class InjectorXPCListenerControlling {
public:
    virtual ~InjectorXPCListenerControlling() = default;
    // The requirement every connecting peer must satisfy before its connection reaches the delegate.
    virtual void installConnectionCodeSigningRequirement(std::string requirement) = 0;
    virtual void installDelegate(std::weak_ptr<InjectorXPCListenerDelegate> delegate) = 0;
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
    void interrupted(InjectorXPCIncomingConnection& connection);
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
class InjectorXPCConnectionAcceptor : public std::enable_shared_from_this<InjectorXPCConnectionAcceptor> {
public:
    // The policy must expect the application; anything else stops the program.
    // Each refused connection is written to `log`.
    static std::shared_ptr<InjectorXPCConnectionAcceptor> make(
        InjectorXPCPeerPolicy policy, std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
        std::shared_ptr<InjectorXPCServiceEndpoint> templateEndpoint, std::function<void()> onControllerLost,
        std::shared_ptr<RateLimitedLog> log = RateLimitedLog::sharedStandardError());

    bool accept(const std::shared_ptr<InjectorXPCIncomingConnection>& connection);
    void closeController();
    void release(const std::string& token);

    const std::shared_ptr<InjectorXPCConnectionAuthority>& connectionAuthority() const { return connectionAuthority_; }

private:
    struct Controller {
        std::string token;
        std::shared_ptr<InjectorXPCIncomingConnection> connection;
        std::shared_ptr<InjectorXPCServiceEndpoint> endpoint;
        std::shared_ptr<ControllerLossHandler> lossHandler;
    };

    InjectorXPCConnectionAcceptor(InjectorXPCPeerPolicy policy,
                                  std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
                                  std::shared_ptr<InjectorXPCServiceEndpoint> templateEndpoint,
                                  std::function<void()> onControllerLost, std::shared_ptr<RateLimitedLog> log);
    void refuse(const InjectorXPCIncomingConnection& connection, const char* reason);

    std::mutex lock_;
    const InjectorXPCPeerPolicy policy_;
    const std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator_;
    const std::shared_ptr<InjectorXPCServiceEndpoint> endpoint_;
    const std::shared_ptr<InjectorXPCConnectionAuthority> connectionAuthority_;
    const std::function<void()> onControllerLost_;
    const std::shared_ptr<RateLimitedLog> log_;
    std::optional<Controller> controller_;
};

// The helper's published service: the listener carries the application's requirement, the
// acceptor admits one controller, and each admitted connection exports its own endpoint.
// Lock order: lifecycle lock (recursive) before the acceptor's lock before the authority's lock.
class InjectorXPCMachService final : public InjectorXPCListenerDelegate,
                                     public std::enable_shared_from_this<InjectorXPCMachService> {
public:
    // The policy must expect the application; anything else stops the program.
    static std::shared_ptr<InjectorXPCMachService> make(std::shared_ptr<InjectorXPCListenerControlling> listener,
                                                        InjectorXPCPeerPolicy policy,
                                                        std::shared_ptr<InjectorXPCConnectionAcceptor> acceptor);
    static std::shared_ptr<InjectorXPCMachService> make(
        std::shared_ptr<InjectorXPCListenerControlling> listener, InjectorXPCPeerPolicy policy,
        std::shared_ptr<InjectorIPCRequestHandling> handler,
        std::shared_ptr<const InjectorEffectiveUserIdentifierValidating> euidValidator,
        std::function<void()> onControllerLost, std::shared_ptr<RateLimitedLog> log = RateLimitedLog::sharedStandardError());

    // alreadyStarted when started.
    std::expected<void, InjectorXPCAuthenticationError> start();
    // Closes the controller (its loss callback has run when stop() returns) and the listener.
    void stop();

    bool shouldAcceptNewConnection(std::shared_ptr<InjectorXPCIncomingConnection> connection) override;

private:
    InjectorXPCMachService(std::shared_ptr<InjectorXPCListenerControlling> listener, InjectorXPCPeerPolicy policy,
                           std::shared_ptr<InjectorXPCConnectionAcceptor> acceptor)
        : listener_(std::move(listener)), policy_(std::move(policy)), acceptor_(std::move(acceptor)) {}

    std::recursive_mutex lifecycleLock_;
    const std::shared_ptr<InjectorXPCListenerControlling> listener_;
    const InjectorXPCPeerPolicy policy_;
    const std::shared_ptr<InjectorXPCConnectionAcceptor> acceptor_;
    bool started_ = false;
};

}  // namespace veltrin
