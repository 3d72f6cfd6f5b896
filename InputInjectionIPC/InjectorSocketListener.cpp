#include "InputInjectionIPC/InjectorSocketListener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <optional>
#include <system_error>
#include <thread>

#include "InputInjectionIPC/InjectorSocketEnvelope.hpp"

namespace veltrin {
namespace {

std::string describePeer(const std::optional<LocalPeerCredentials>& peer) {
    if (!peer) return "an unknown peer";
    return "peer pid " + std::to_string(peer->pid) + " uid " + std::to_string(peer->uid);
}

}  // namespace

std::shared_ptr<InjectorSocketIncomingConnection> InjectorSocketIncomingConnection::make(
    std::shared_ptr<LocalSeqPacketLink> link, std::uint32_t peerUID, std::shared_ptr<RateLimitedLog> log) {
    return std::shared_ptr<InjectorSocketIncomingConnection>(
        new InjectorSocketIncomingConnection(std::move(link), peerUID, log));
}

InjectorSocketIncomingConnection::InjectorSocketIncomingConnection(std::shared_ptr<LocalSeqPacketLink> link,
                                                                         std::uint32_t peerUID, std::shared_ptr<RateLimitedLog> log)
    : link_(std::move(link)), peerUID_(peerUID), peerText_(describePeer(link_->peerCredentials())),
      log_(log ? std::move(log) : RateLimitedLog::sharedStandardError()) {}

void InjectorSocketIncomingConnection::nameSession(std::string sessionText) {
    std::lock_guard lock(mutex_);
    sessionText_ = std::move(sessionText);
}

void InjectorSocketIncomingConnection::installExportedObject(std::shared_ptr<InjectorIPCProtocol> object) {
    std::lock_guard lock(mutex_);
    exported_ = std::move(object);
}

void InjectorSocketIncomingConnection::installInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    invalidationHandler_ = std::move(handler);
}

void InjectorSocketIncomingConnection::activate() {
    {
        std::lock_guard lock(mutex_);
        if (activated_) return;
        activated_ = true;
        activatedAt_ = std::chrono::steady_clock::now();
    }
    // The link keeps the connection alive until it ends.
    auto self = shared_from_this();
    link_->start([self](ByteView message) { self->received(message); }, [self] { self->ended(); },
                 sessionStartTimeLimit);
}

void InjectorSocketIncomingConnection::received(ByteView message) {
    auto envelope = InjectorSocketEnvelope::decode(message);
    std::shared_ptr<InjectorIPCProtocol> exported;
    std::string sessionText;
    {
        std::lock_guard lock(mutex_);
        exported = exported_;
        sessionText = sessionText_;
        receivedAny_ = true;
    }
    if (!envelope || envelope->kind != InjectorSocketEnvelope::Kind::call || !exported) {
        log_->write("helper: request refused (a message that is not a call); connection closed",
                   peerText_ + ", " + sessionText);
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

void InjectorSocketIncomingConnection::ended() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        // Nothing came by the time limit (and nobody here ended it): the link dropped a silent controller.
        if (!receivedAny_ && !invalidated_ &&
            std::chrono::steady_clock::now() - activatedAt_ >= sessionStartTimeLimit) {
            log_->write("helper: controller dropped (nothing sent in time)", peerText_ + ", " + sessionText_);
        }
        handler = std::move(invalidationHandler_);
        invalidationHandler_ = nullptr;
        exported_.reset();
    }
    if (handler) handler();
}

void InjectorSocketIncomingConnection::invalidate() {
    bool activated;
    {
        std::lock_guard lock(mutex_);
        activated = activated_;
        activated_ = true;  // never starts reading after this
        invalidated_ = true;
    }
    link_->close();
    if (!activated) {
        try {
            std::thread([self = shared_from_this()] { self->ended(); }).detach();
        } catch (const std::system_error&) {
            ended();  // no thread to be had: reported here instead
        }
    }
}

InjectorSocketListener::AfterAcceptError InjectorSocketListener::afterAcceptError(int error) {
    switch (error) {
        // One connection failed before or while it was taken; the next may be fine.
        case ECONNABORTED:
        case ECONNRESET:
        case EINTR:
        case EAGAIN:
        case EPROTO:
        case EPERM:  // a security module refused this connection
            return AfterAcceptError::acceptAgain;
        default:
            // EMFILE, ENFILE, ENOBUFS, ENOMEM and anything unforeseen: accepting again at once
            // would fail the same way, and a waiting connection stays queued in the kernel, so
            // wait a little before trying again.
            return AfterAcceptError::acceptAfterPause;
    }
}

struct InjectorSocketListener::State : std::enable_shared_from_this<InjectorSocketListener::State> {
    std::mutex mutex;
    std::condition_variable invalidatedChanged;
    int fd = -1;
    int pathLock = -1;  // held until the path has been removed
    std::string path;
    ino_t inode = 0;
    dev_t device = 0;
    std::string requirement;
    std::weak_ptr<InjectorIPCListenerDelegate> delegate;
    std::shared_ptr<const InjectorPeerRequirementChecking> checker;
    std::chrono::milliseconds checkTimeLimit{0};
    LocalPeerPidfdSource pidfdSource = LocalPeerPidfdSource::kernelThenSent;
    std::shared_ptr<RateLimitedLog> log = RateLimitedLog::sharedStandardError();
    std::function<void(int)> acceptFailed;
    bool activated = false;
    bool invalidated = false;

    void acceptLoop(int listenFd) {
        while (acceptOnce(listenFd)) {
        }
        std::lock_guard lock(mutex);
        if (this->fd >= 0) {
            ::close(this->fd);
            this->fd = -1;
        }
    }

    // Takes and serves one connection, or gets past one failed accept; false once invalidated
    // (invalidate() shuts the socket down, which fails the accept under way).
    bool acceptOnce(int listenFd) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            serve(LocalSeqPacketLink::adopt(fd, InjectorSocketEnvelope::maximumBytes, pidfdSource));
            return true;
        }
        const int error = errno;
        std::function<void(int)> report;
        {
            std::lock_guard lock(mutex);
            if (invalidated) return false;
            report = acceptFailed;
        }
        if (report) report(error);
        if (afterAcceptError(error) == AfterAcceptError::acceptAgain) return true;
        std::unique_lock lock(mutex);
        return !invalidatedChanged.wait_for(lock, pauseAfterShortage, [this] { return invalidated; });
    }

    // The peer is checked on a thread of its own, so that a slow check (reading the peer's
    // executable) never holds the accepting thread up; a check that has not answered within
    // `checkTimeLimit` refuses the peer.
    void serve(const std::shared_ptr<LocalSeqPacketLink>& link) {
        std::string required;
        {
            std::lock_guard lock(mutex);
            if (invalidated) {
                link->close();
                return;
            }
            required = requirement;
        }
        const auto refusals = log;
        try {
        std::thread([state = weak_from_this(), link, required = std::move(required), limit = checkTimeLimit,
                     checking = checker, refusals] {
            const auto refuse = [&](const char* reason) {
                refusals->write(std::string("helper: controller refused (") + reason + ")",
                               describePeer(link->peerCredentials()) + ", no session");
                link->close();
            };
            // The peer's first message carries its pidfd, for kernels that give none themselves.
            if (!link->receiveCredentials(limit)) return refuse("no credentials message");
            const auto peer = link->peerCredentials();
            if (!peer) return refuse("no peer credentials");
            if (!checkWithin(checking, link, *peer, required, limit)) return refuse("the peer check failed");
            if (!link->sendCredentials()) return refuse("the helper's credentials message could not be sent");
            auto self = state.lock();
            std::shared_ptr<InjectorIPCListenerDelegate> owner;
            if (self) {
                std::lock_guard lock(self->mutex);
                if (!self->invalidated) owner = self->delegate.lock();
            }
            if (!owner) return refuse("the helper is stopping");
            auto connection = InjectorSocketIncomingConnection::make(link, peer->uid, refusals);
            if (!owner->shouldAcceptNewConnection(connection)) link->close();  // the delegate logs why
        }).detach();
        } catch (const std::system_error&) {
            refusals->write("helper: controller refused (no thread to check the peer with)",
                           describePeer(link->peerCredentials()) + ", no session");
            link->close();  // a task limit: refused
        }
    }

    // Runs the check on a thread of its own and waits for it at most `limit`; a check still
    // running then is left to end on its own, its answer unused.
    static bool checkWithin(std::shared_ptr<const InjectorPeerRequirementChecking> checking,
                            std::shared_ptr<LocalSeqPacketLink> link, const LocalPeerCredentials& peer,
                            const std::string& required, std::chrono::milliseconds limit) {
        struct Answer {
            std::mutex mutex;
            std::condition_variable given;
            std::optional<bool> passed;
        };
        auto answer = std::make_shared<Answer>();
        // The check holds the checker and the link (whose pidfd it reads) until it ends.
        try {
            std::thread([answer, checking = std::move(checking), link = std::move(link), peer, required] {
                const bool passed = checking->check(peer, required).has_value();
                std::lock_guard lock(answer->mutex);
                answer->passed = passed;
                answer->given.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        std::unique_lock lock(answer->mutex);
        answer->given.wait_for(lock, limit, [&] { return answer->passed.has_value(); });
        return answer->passed.value_or(false);
    }
};

std::expected<std::shared_ptr<InjectorSocketListener>, InjectorServiceSocket::Error> InjectorSocketListener::make(
    const std::string& path, std::shared_ptr<const InjectorPeerRequirementChecking> checker,
    std::chrono::milliseconds checkTimeLimit, LocalPeerPidfdSource pidfdSource, std::shared_ptr<RateLimitedLog> log) {
    auto listening = InjectorServiceSocket::listenExclusivelyAt(path);
    if (!listening) return std::unexpected(listening.error());
    auto state = std::make_shared<State>();
    state->fd = listening->socket;
    state->pathLock = listening->pathLock;
    state->path = path;
    state->checker = std::move(checker);
    state->checkTimeLimit = checkTimeLimit;
    state->pidfdSource = pidfdSource;
    state->log = log ? std::move(log) : RateLimitedLog::sharedStandardError();
    struct stat info{};
    if (::lstat(path.c_str(), &info) == 0) {
        state->inode = info.st_ino;
        state->device = info.st_dev;
    }
    return std::shared_ptr<InjectorSocketListener>(new InjectorSocketListener(std::move(state)));
}

std::expected<std::shared_ptr<InjectorSocketListener>, InjectorServiceSocket::Error> InjectorSocketListener::system() {
    auto directory = userRuntimeDirectory();
    if (!directory) return std::unexpected(InjectorServiceSocket::runtimeDirectoryError(directory.error()));
    return make(InjectorServiceSocket::servicePath(*directory), std::make_shared<LocalInjectorPeerRequirementChecker>());
}

InjectorSocketListener::~InjectorSocketListener() { invalidate(); }

void InjectorSocketListener::installConnectionCodeSigningRequirement(std::string requirement) {
    std::lock_guard lock(state_->mutex);
    state_->requirement = std::move(requirement);
}

void InjectorSocketListener::installDelegate(std::weak_ptr<InjectorIPCListenerDelegate> delegate) {
    std::lock_guard lock(state_->mutex);
    state_->delegate = std::move(delegate);
}

void InjectorSocketListener::activate() {
    int fd;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->activated || state_->invalidated) return;
        state_->activated = true;
        fd = state_->fd;
    }
    std::thread([state = state_, fd] { state->acceptLoop(fd); }).detach();
}

void InjectorSocketListener::installAcceptFailureHandler(std::function<void(int error)> handler) {
    std::lock_guard lock(state_->mutex);
    state_->acceptFailed = std::move(handler);
}

void InjectorSocketListener::invalidate() {
    std::lock_guard lock(state_->mutex);
    if (state_->invalidated) return;
    state_->invalidated = true;
    state_->invalidatedChanged.notify_all();  // ends a pause after a shortage
    // Remove the path only while it is still the socket this listener bound.
    struct stat info{};
    if (::lstat(state_->path.c_str(), &info) == 0 && info.st_ino == state_->inode && info.st_dev == state_->device) {
        ::unlink(state_->path.c_str());
    }
    if (state_->pathLock >= 0) {
        ::close(state_->pathLock);
        state_->pathLock = -1;
    }
    if (state_->fd < 0) return;
    if (state_->activated) {
        ::shutdown(state_->fd, SHUT_RDWR);  // fails the accept under way; the accepting thread closes the socket
    } else {
        ::close(state_->fd);
        state_->fd = -1;
    }
}

}  // namespace veltrin
