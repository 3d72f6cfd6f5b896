#include "InputInjectionIPC/SocketInjectorXPCListener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "InputInjectionIPC/InjectorSocketEnvelope.hpp"

namespace veltrin {

std::shared_ptr<SocketInjectorXPCIncomingConnection> SocketInjectorXPCIncomingConnection::make(
    std::shared_ptr<LocalSeqPacketLink> link, std::uint32_t peerUID) {
    return std::shared_ptr<SocketInjectorXPCIncomingConnection>(
        new SocketInjectorXPCIncomingConnection(std::move(link), peerUID));
}

void SocketInjectorXPCIncomingConnection::installExportedObject(std::shared_ptr<InjectorXPCProtocol> object) {
    std::lock_guard lock(mutex_);
    exported_ = std::move(object);
}

void SocketInjectorXPCIncomingConnection::installInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    invalidationHandler_ = std::move(handler);
}

void SocketInjectorXPCIncomingConnection::activate() {
    {
        std::lock_guard lock(mutex_);
        if (activated_) return;
        activated_ = true;
    }
    // The link keeps the connection alive until it ends.
    auto self = shared_from_this();
    link_->start([self](ByteView message) { self->received(message); }, [self] { self->ended(); });
}

void SocketInjectorXPCIncomingConnection::received(ByteView message) {
    auto envelope = InjectorSocketEnvelope::decode(message);
    std::shared_ptr<InjectorXPCProtocol> exported;
    {
        std::lock_guard lock(mutex_);
        exported = exported_;
    }
    if (!envelope || envelope->kind != InjectorSocketEnvelope::Kind::call || !exported) {
        link_->close();  // the peer breaks the protocol
        return;
    }
    const std::weak_ptr<LocalSeqPacketLink> link = link_;
    const std::uint64_t callID = envelope->callID;
    exported->performRequest(std::move(envelope->bytes), [link, callID](Bytes reply) {
        if (auto l = link.lock()) {
            l->send(InjectorSocketEnvelope{InjectorSocketEnvelope::Kind::reply, callID, std::move(reply)}.encode());
        }
    });
}

void SocketInjectorXPCIncomingConnection::ended() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = std::move(invalidationHandler_);
        invalidationHandler_ = nullptr;
        exported_.reset();
    }
    if (handler) handler();
}

void SocketInjectorXPCIncomingConnection::invalidate() {
    bool activated;
    {
        std::lock_guard lock(mutex_);
        activated = activated_;
        activated_ = true;  // never starts reading after this
    }
    link_->close();
    if (!activated) std::thread([self = shared_from_this()] { self->ended(); }).detach();
}

struct SocketInjectorXPCListener::State {
    std::mutex mutex;
    int fd = -1;
    std::string path;
    ino_t inode = 0;
    dev_t device = 0;
    std::string requirement;
    std::weak_ptr<InjectorXPCListenerDelegate> delegate;
    std::shared_ptr<const InjectorPeerRequirementChecking> checker;
    bool activated = false;
    bool invalidated = false;

    void acceptLoop(int listenFd) {
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                break;  // invalidated (or a failure the listener cannot recover from)
            }
            serve(LocalSeqPacketLink::adopt(fd, InjectorSocketEnvelope::maximumBytes));
        }
        std::lock_guard lock(mutex);
        if (this->fd >= 0) {
            ::close(this->fd);
            this->fd = -1;
        }
    }

    void serve(const std::shared_ptr<LocalSeqPacketLink>& link) {
        std::string required;
        std::shared_ptr<InjectorXPCListenerDelegate> owner;
        {
            std::lock_guard lock(mutex);
            if (invalidated) {
                link->close();
                return;
            }
            required = requirement;
            owner = delegate.lock();
        }
        const auto peer = link->peerCredentials();
        if (!owner || !peer || !checker->check(*peer, required)) {
            link->close();
            return;
        }
        auto connection = SocketInjectorXPCIncomingConnection::make(link, peer->uid);
        if (!owner->shouldAcceptNewConnection(connection)) link->close();
    }
};

std::expected<std::shared_ptr<SocketInjectorXPCListener>, InjectorServiceSocket::Error> SocketInjectorXPCListener::make(
    const std::string& path, std::shared_ptr<const InjectorPeerRequirementChecking> checker) {
    auto fd = InjectorServiceSocket::listenAt(path);
    if (!fd) return std::unexpected(fd.error());
    auto state = std::make_shared<State>();
    state->fd = *fd;
    state->path = path;
    state->checker = std::move(checker);
    struct stat info{};
    if (::lstat(path.c_str(), &info) == 0) {
        state->inode = info.st_ino;
        state->device = info.st_dev;
    }
    return std::shared_ptr<SocketInjectorXPCListener>(new SocketInjectorXPCListener(std::move(state)));
}

std::expected<std::shared_ptr<SocketInjectorXPCListener>, InjectorServiceSocket::Error> SocketInjectorXPCListener::system() {
    auto directory = InjectorServiceSocket::runtimeDirectory(::geteuid());
    if (!directory) return std::unexpected(directory.error());
    return make(InjectorServiceSocket::servicePath(*directory), std::make_shared<LocalInjectorPeerRequirementChecker>());
}

SocketInjectorXPCListener::~SocketInjectorXPCListener() { invalidate(); }

void SocketInjectorXPCListener::installConnectionCodeSigningRequirement(std::string requirement) {
    std::lock_guard lock(state_->mutex);
    state_->requirement = std::move(requirement);
}

void SocketInjectorXPCListener::installDelegate(std::weak_ptr<InjectorXPCListenerDelegate> delegate) {
    std::lock_guard lock(state_->mutex);
    state_->delegate = std::move(delegate);
}

void SocketInjectorXPCListener::activate() {
    int fd;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->activated || state_->invalidated) return;
        state_->activated = true;
        fd = state_->fd;
    }
    std::thread([state = state_, fd] { state->acceptLoop(fd); }).detach();
}

void SocketInjectorXPCListener::invalidate() {
    std::lock_guard lock(state_->mutex);
    if (state_->invalidated) return;
    state_->invalidated = true;
    // Remove the path only while it is still the socket this listener bound.
    struct stat info{};
    if (::lstat(state_->path.c_str(), &info) == 0 && info.st_ino == state_->inode && info.st_dev == state_->device) {
        ::unlink(state_->path.c_str());
    }
    if (state_->fd < 0) return;
    if (state_->activated) {
        ::shutdown(state_->fd, SHUT_RDWR);  // wakes the accepting thread, which closes the socket
    } else {
        ::close(state_->fd);
        state_->fd = -1;
    }
}

}  // namespace veltrin
