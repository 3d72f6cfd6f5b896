#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "InputInjectionIPC/InjectorPeerRequirementChecker.hpp"
#include "InputInjectionIPC/InjectorIPCClientConnection.hpp"
#include "InputInjectionIPC/LocalSeqPacketLink.hpp"

namespace veltrin {

// A connection to the helper's local socket. activate() connects, exchanges credentials messages
// with the helper (LocalSeqPacketLink::sendCredentials) and checks it against the installed
// requirement before any call is sent; a refused or failed connection is invalidated.
// The invalidation handler runs once, on the connection's reader thread (or a thread of its own
// when no link came up); pending calls get their error handlers first. invalidate() never waits.
class InjectorSocketClientConnection final : public InjectorIPCClientConnection,
                                                public std::enable_shared_from_this<InjectorSocketClientConnection> {
public:
    // How long activate() waits for the helper's credentials message (the helper checks this
    // program first, within its own limits).
    static constexpr std::chrono::milliseconds helperCredentialsTimeLimit{5000};

    static std::shared_ptr<InjectorSocketClientConnection> make(
        std::string socketPath, std::shared_ptr<const InjectorPeerRequirementChecking> checker,
        LocalPeerPidfdSource pidfdSource = LocalPeerPidfdSource::kernelThenSent);
    // Ends the link, so its reader thread does not outlive the connection.
    ~InjectorSocketClientConnection() override;

    std::uint32_t effectiveUserIdentifier() const override;
    void installCodeSigningRequirement(std::string requirement) override;
    void installInterruptionHandler(std::function<void()> handler) override;
    void installInvalidationHandler(std::function<void()> handler) override;
    std::shared_ptr<InjectorIPCProtocol> remoteService(std::function<void()> errorHandler) override;
    void activate() override;
    void invalidate() override;

    // Sends one call; the reply or, when the link ends first, the error handler runs once.
    void call(Bytes request, std::function<void(Bytes)> reply, std::function<void()> errorHandler);

private:
    struct Pending {
        std::function<void(Bytes)> reply;
        std::function<void()> errorHandler;
    };

    InjectorSocketClientConnection(std::string socketPath, std::shared_ptr<const InjectorPeerRequirementChecking> checker,
                                      LocalPeerPidfdSource pidfdSource)
        : socketPath_(std::move(socketPath)), checker_(std::move(checker)), pidfdSource_(pidfdSource) {}
    void received(ByteView message);
    void ended();
    void endWithoutLink();

    const std::string socketPath_;
    const std::shared_ptr<const InjectorPeerRequirementChecking> checker_;
    const LocalPeerPidfdSource pidfdSource_;
    mutable std::mutex mutex_;
    std::string requirement_;
    std::function<void()> invalidationHandler_;
    std::shared_ptr<LocalSeqPacketLink> link_;
    std::uint32_t peerUID_ = static_cast<std::uint32_t>(-1);
    bool activated_ = false;
    bool ended_ = false;
    std::uint64_t nextCallID_ = 1;
    std::map<std::uint64_t, Pending> pending_;
};

// Makes a socket connection to the helper's service path.
class InjectorSocketClientConnectionFactory final : public InjectorIPCClientConnectionFactory {
public:
    // The production factory: the service path in this user's runtime folder (when that folder is
    // missing or insecure every connection fails), the peer checked by LocalInjectorPeerRequirementChecker.
    static std::shared_ptr<InjectorSocketClientConnectionFactory> system();

    InjectorSocketClientConnectionFactory(std::string socketPath,
                                             std::shared_ptr<const InjectorPeerRequirementChecking> checker,
                                             LocalPeerPidfdSource pidfdSource = LocalPeerPidfdSource::kernelThenSent)
        : socketPath_(std::move(socketPath)), checker_(std::move(checker)), pidfdSource_(pidfdSource) {}
    std::shared_ptr<InjectorIPCClientConnection> makeConnection() override {
        return InjectorSocketClientConnection::make(socketPath_, checker_, pidfdSource_);
    }

private:
    std::string socketPath_;
    std::shared_ptr<const InjectorPeerRequirementChecking> checker_;
    LocalPeerPidfdSource pidfdSource_;
};

}  // namespace veltrin
