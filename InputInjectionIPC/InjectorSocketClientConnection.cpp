#include "InputInjectionIPC/InjectorSocketClientConnection.hpp"

#include <unistd.h>

#include <thread>
#include <vector>

#include "InputInjectionIPC/InjectorServiceSocket.hpp"
#include "InputInjectionIPC/InjectorSocketEnvelope.hpp"

namespace veltrin {

namespace {

class Proxy final : public InjectorIPCProtocol {
public:
    Proxy(std::weak_ptr<InjectorSocketClientConnection> connection, std::function<void()> errorHandler)
        : connection_(std::move(connection)), errorHandler_(std::move(errorHandler)) {}
    void performRequest(Bytes request, std::function<void(Bytes)> reply) override {
        if (auto connection = connection_.lock()) {
            connection->call(std::move(request), std::move(reply), errorHandler_);
        } else {
            errorHandler_();
        }
    }

private:
    std::weak_ptr<InjectorSocketClientConnection> connection_;
    std::function<void()> errorHandler_;
};

}  // namespace

std::shared_ptr<InjectorSocketClientConnectionFactory> InjectorSocketClientConnectionFactory::system() {
    // An empty path names no socket: connecting fails and the connection is invalidated.
    auto directory = userRuntimeDirectory();
    return std::make_shared<InjectorSocketClientConnectionFactory>(
        directory ? InjectorServiceSocket::servicePath(*directory) : std::string(),
        std::make_shared<LocalInjectorPeerRequirementChecker>());
}

std::shared_ptr<InjectorSocketClientConnection> InjectorSocketClientConnection::make(
    std::string socketPath, std::shared_ptr<const InjectorPeerRequirementChecking> checker,
    LocalPeerPidfdSource pidfdSource) {
    return std::shared_ptr<InjectorSocketClientConnection>(
        new InjectorSocketClientConnection(std::move(socketPath), std::move(checker), pidfdSource));
}

InjectorSocketClientConnection::~InjectorSocketClientConnection() {
    if (link_) link_->close();
}

std::uint32_t InjectorSocketClientConnection::effectiveUserIdentifier() const {
    std::lock_guard lock(mutex_);
    return peerUID_;
}

void InjectorSocketClientConnection::installCodeSigningRequirement(std::string requirement) {
    std::lock_guard lock(mutex_);
    requirement_ = std::move(requirement);
}

// A local socket is never interrupted and resumed: its end is always an invalidation.
void InjectorSocketClientConnection::installInterruptionHandler(std::function<void()>) {}

void InjectorSocketClientConnection::installInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    invalidationHandler_ = std::move(handler);
}

std::shared_ptr<InjectorIPCProtocol> InjectorSocketClientConnection::remoteService(
    std::function<void()> errorHandler) {
    return std::make_shared<Proxy>(weak_from_this(), std::move(errorHandler));
}

void InjectorSocketClientConnection::activate() {
    std::string requirement;
    {
        std::lock_guard lock(mutex_);
        if (activated_ || ended_) return;
        activated_ = true;
        requirement = requirement_;
    }
    auto fd = InjectorServiceSocket::connectTo(socketPath_);
    if (!fd) {
        endWithoutLink();
        return;
    }
    auto link = LocalSeqPacketLink::adopt(*fd, InjectorSocketEnvelope::maximumBytes, pidfdSource_);
    // Each side's first message carries its pidfd; the helper sends its own once it has checked us.
    const bool introduced = link->sendCredentials() && link->receiveCredentials(helperCredentialsTimeLimit);
    const auto peer = introduced ? link->peerCredentials() : std::nullopt;
    if (!peer || !checker_->check(*peer, requirement)) {
        link->close();
        endWithoutLink();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (ended_) {  // invalidated while connecting
            link->close();
            return;
        }
        link_ = link;
        peerUID_ = peer->uid;
    }
    const std::weak_ptr<InjectorSocketClientConnection> weak = weak_from_this();
    link->start(
        [weak](ByteView message) {
            if (auto self = weak.lock()) self->received(message);
        },
        [weak] {
            if (auto self = weak.lock()) self->ended();
        });
}

void InjectorSocketClientConnection::call(Bytes request, std::function<void(Bytes)> reply,
                                             std::function<void()> errorHandler) {
    std::shared_ptr<LocalSeqPacketLink> link;
    std::uint64_t callID = 0;
    {
        std::lock_guard lock(mutex_);
        if (link_ && !ended_) {
            link = link_;
            callID = nextCallID_++;
            pending_.emplace(callID, Pending{std::move(reply), errorHandler});
        }
    }
    if (!link) {
        errorHandler();
        return;
    }
    // A failed send closes the link; its end then reports this call's error.
    link->send(InjectorSocketEnvelope{InjectorSocketEnvelope::Kind::call, callID, std::move(request)}.encode());
}

void InjectorSocketClientConnection::received(ByteView message) {
    auto envelope = InjectorSocketEnvelope::decode(message);
    std::function<void(Bytes)> reply;
    std::shared_ptr<LocalSeqPacketLink> link;
    {
        std::lock_guard lock(mutex_);
        link = link_;
        if (envelope && envelope->kind == InjectorSocketEnvelope::Kind::reply) {
            auto it = pending_.find(envelope->callID);
            if (it != pending_.end()) {
                reply = std::move(it->second.reply);
                pending_.erase(it);
            }
        }
    }
    if (!reply) {  // not a reply to a call of ours: the peer breaks the protocol
        if (link) link->close();
        return;
    }
    reply(std::move(envelope->bytes));
}

void InjectorSocketClientConnection::ended() {
    std::vector<std::function<void()>> errorHandlers;
    std::function<void()> invalidation;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        for (auto& [id, call] : pending_) errorHandlers.push_back(std::move(call.errorHandler));
        pending_.clear();
        invalidation = std::move(invalidationHandler_);
        invalidationHandler_ = nullptr;
    }
    for (auto& handler : errorHandlers) handler();
    if (invalidation) invalidation();
}

void InjectorSocketClientConnection::endWithoutLink() {
    // Like the platform, report the end asynchronously, never inside the caller's call.
    std::thread([self = shared_from_this()] { self->ended(); }).detach();
}

void InjectorSocketClientConnection::invalidate() {
    std::shared_ptr<LocalSeqPacketLink> link;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        link = link_;
        // Never connected, or still connecting (activate() then drops its link): only we report the end.
        if (!link) ended_ = true;
    }
    if (link) {
        link->close();  // the reader reports the end
    } else {
        endWithoutLink();
    }
}

}  // namespace veltrin
