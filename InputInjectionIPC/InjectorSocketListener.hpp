#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "InputInjectionIPC/InjectorPeerRequirementChecker.hpp"
#include "InputInjectionIPC/InjectorServiceSocket.hpp"
#include "InputInjectionIPC/InjectorIPCListenerService.hpp"
#include "InputInjectionIPC/LocalSeqPacketLink.hpp"
#include "Toolkit/RateLimitedLog.hpp"

namespace veltrin {

// An accepted connection on the helper's socket. Calls reach the exported object on the
// connection's reader thread; each reply goes back under the call's ID. The end of the link is
// reported once through the invalidation handler; invalidate() never waits.
class InjectorSocketIncomingConnection final
    : public InjectorIPCIncomingConnection,
      public std::enable_shared_from_this<InjectorSocketIncomingConnection> {
public:
    // A controller that has not sent its first request within this time after its connection
    // was admitted is dropped, so a silent client cannot hold the one controller slot.
    static constexpr std::chrono::milliseconds sessionStartTimeLimit{5000};

    // Each request refused and each silent controller dropped is written to `log`.
    static std::shared_ptr<InjectorSocketIncomingConnection> make(
        std::shared_ptr<LocalSeqPacketLink> link, std::uint32_t peerUID,
        std::shared_ptr<RateLimitedLog> log = RateLimitedLog::sharedStandardError());

    std::uint32_t effectiveUserIdentifier() const override { return peerUID_; }
    std::string peerText() const override { return peerText_; }
    void nameSession(std::string sessionText) override;
    void installExportedObject(std::shared_ptr<InjectorIPCProtocol> object) override;
    // A local socket is never interrupted and resumed: its end is always an invalidation.
    void installInterruptionHandler(std::function<void()>) override {}
    void installInvalidationHandler(std::function<void()> handler) override;
    void activate() override;
    void invalidate() override;

private:
    InjectorSocketIncomingConnection(std::shared_ptr<LocalSeqPacketLink> link, std::uint32_t peerUID,
                                        std::shared_ptr<RateLimitedLog> log);
    void received(ByteView message);
    void ended();

    const std::shared_ptr<LocalSeqPacketLink> link_;
    const std::uint32_t peerUID_;
    const std::string peerText_;
    const std::shared_ptr<RateLimitedLog> log_;
    std::mutex mutex_;
    std::string sessionText_ = "no session";
    std::chrono::steady_clock::time_point activatedAt_;
    bool receivedAny_ = false;
    bool invalidated_ = false;
    std::shared_ptr<InjectorIPCProtocol> exported_;
    std::function<void()> invalidationHandler_;
    bool activated_ = false;
};

// The helper's listening socket. Each connecting peer introduces itself with its credentials message
// (LocalSeqPacketLink::sendCredentials) and is checked against the installed requirement, then gets
// the helper's own credentials message, before the delegate sees its connection, on a thread of its own (a slow check never holds the
// accepting thread up) and within a time limit (a check that has not answered by then refuses the
// peer); a refused or declined connection is closed unread, and the listener's refusals are
// written to its log (the acceptor writes its own).
//
// Some accept failures concern one connection (it was aborted before it was taken, a security
// module refused it) or a passing shortage (too many open files, no buffer space or memory): the
// listener keeps accepting after them, pausing briefly after a shortage so that it does not spin
// while the shortage lasts (a waiting connection stays queued in the kernel), and stops only once it
// is invalidated.
class InjectorSocketListener final : public InjectorIPCListenerControlling {
public:
    enum class AfterAcceptError { acceptAgain, acceptAfterPause };
    static constexpr std::chrono::milliseconds pauseAfterShortage{100};
    static constexpr std::chrono::milliseconds defaultCheckTimeLimit{2000};

    // What the accepting thread does after a failed accept with system error `error` while the
    // listener is not invalidated: accept at once after a failure of one connection; pause after a
    // shortage and after anything unforeseen.
    static AfterAcceptError afterAcceptError(int error);

    // Binds the socket at `path` under its lock (see InjectorServiceSocket::listenExclusivelyAt),
    // held until invalidate(); accepting starts at activate().
    static std::expected<std::shared_ptr<InjectorSocketListener>, InjectorServiceSocket::Error> make(
        const std::string& path, std::shared_ptr<const InjectorPeerRequirementChecking> checker,
        std::chrono::milliseconds checkTimeLimit = defaultCheckTimeLimit,
        LocalPeerPidfdSource pidfdSource = LocalPeerPidfdSource::kernelThenSent,
        std::shared_ptr<RateLimitedLog> log = RateLimitedLog::sharedStandardError());
    // The production listener: bound at the service path in this user's runtime folder, peers
    // checked by LocalInjectorPeerRequirementChecker. Fails when the folder is missing or insecure.
    static std::expected<std::shared_ptr<InjectorSocketListener>, InjectorServiceSocket::Error> system();
    ~InjectorSocketListener() override;

    void installConnectionCodeSigningRequirement(std::string requirement) override;
    void installDelegate(std::weak_ptr<InjectorIPCListenerDelegate> delegate) override;
    void activate() override;
    // Stops accepting and removes the socket path; never waits for the accepting thread.
    void invalidate() override;

    // Called on the accepting thread with the system error of each failed accept while the listener
    // is not invalidated, before it accepts again (for diagnostics).
    void installAcceptFailureHandler(std::function<void(int error)> handler);

    struct State;

private:
    explicit InjectorSocketListener(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace veltrin
