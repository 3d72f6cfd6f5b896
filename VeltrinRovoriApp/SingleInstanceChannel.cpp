#include "VeltrinRovoriApp/SingleInstanceChannel.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <utility>

#include "InputInjectionIPC/InjectorServiceSocket.hpp"
#include "InputInjectionIPC/LocalSeqPacketLink.hpp"
#include "Toolkit/ApplicationIdentifiers.hpp"
#include "Toolkit/MainExecutor.hpp"
#include "Toolkit/UserRuntimeDirectory.hpp"

namespace veltrin {

namespace {

std::string aloneLine(std::string_view reason) {
    return "Veltrin se abre sin comprobar otra instancia: " + std::string(reason) + ".";
}

}  // namespace

std::string SingleInstanceChannel::socketPath(const std::string& runtimeDirectory) {
    return runtimeDirectory + "/" VELTRIN_APP_BUNDLE_IDENTIFIER;
}

SingleInstanceChannel::Claim SingleInstanceChannel::claim(const std::string& path,
                                                          const SingleInstanceMessage& request) {
    const auto connected = InjectorServiceSocket::connectTo(path);
    if (connected) {
        const auto link = LocalSeqPacketLink::adopt(*connected, SingleInstanceMessage::maximumBytes);
        const auto peer = link->peerCredentials();
        if (!peer || peer->uid != ::geteuid()) {
            link->close();
            return Alone{aloneLine("el socket de instancia única pertenece a otro usuario")};
        }
        const bool sent = link->send(request.encode());
        link->close();
        if (!sent) return Alone{aloneLine("la instancia en marcha no aceptó la petición")};
        return Forwarded{};
    }
    const auto& error = connected.error();
    const bool nobodyListens = error.failure == InjectorServiceSocket::Failure::systemError &&
                               (error.error == ECONNREFUSED || error.error == ENOENT);
    if (!nobodyListens) {
        return Alone{aloneLine("no se pudo conectar con el socket de instancia única (" +
                               std::string(InjectorServiceSocket::description(error.failure)) + ")")};
    }
    const auto listening = InjectorServiceSocket::listenAt(path);
    if (!listening) {
        return Alone{aloneLine("no se pudo escuchar en el socket de instancia única (" +
                               std::string(InjectorServiceSocket::description(listening.error().failure)) + ")")};
    }
    return Listening{*listening, path};
}

SingleInstanceChannel::Claim SingleInstanceChannel::claimInRuntimeDirectory(const SingleInstanceMessage& request) {
    const auto directory = userRuntimeDirectory();
    if (!directory) {
        return Alone{aloneLine("la carpeta de ejecución del usuario no se puede usar (" +
                               std::string(description(directory.error().failure)) + ": " + directory.error().path +
                               ")")};
    }
    return claim(socketPath(*directory), request);
}

struct SingleInstanceListener::Waiting {
    int fd;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QTimer> timeLimit;
};

SingleInstanceListener::SingleInstanceListener(SingleInstanceChannel::Listening listening, MainExecutor& executor,
                                               RequestHandler onRequest)
    : fd_(listening.fd),
      path_(std::move(listening.path)),
      executor_(executor),
      onRequest_(std::move(onRequest)),
      notifier_(new QSocketNotifier(static_cast<qintptr>(listening.fd), QSocketNotifier::Read)) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { acceptPending(); });
}

SingleInstanceListener::~SingleInstanceListener() {
    delete notifier_;
    ::close(fd_);
    ::unlink(path_.c_str());
    while (!waiting_.empty()) close(waiting_.front()->fd);
    onRequest_ = nullptr;
}

void SingleInstanceListener::acceptPending() {
    for (;;) {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN: nothing more waits (or no descriptor left: the notifier fires again)
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
            peer.uid != ::geteuid()) {
            ::close(connection);
            ++refusedPeers_;
            continue;
        }
        // A launch sends its request right after connecting: it is usually here already.
        if (readRequest(connection)) {
            ::close(connection);
            continue;
        }
        if (waiting_.size() >= maximumWaitingConnections) close(waiting_.front()->fd);
        auto waiting = std::make_unique<Waiting>();
        waiting->fd = connection;
        waiting->readable = std::make_unique<QSocketNotifier>(static_cast<qintptr>(connection), QSocketNotifier::Read);
        QObject::connect(waiting->readable.get(), &QSocketNotifier::activated, waiting->readable.get(),
                         [this, connection] {
                             if (readRequest(connection)) close(connection);
                         });
        waiting->timeLimit = std::make_unique<QTimer>();
        waiting->timeLimit->setSingleShot(true);
        QObject::connect(waiting->timeLimit.get(), &QTimer::timeout, waiting->timeLimit.get(),
                         [this, connection] { close(connection); });
        waiting->timeLimit->start(requestTimeLimit);
        waiting_.push_back(std::move(waiting));
    }
}

bool SingleInstanceListener::readRequest(int fd) {
    Bytes buffer(SingleInstanceMessage::maximumBytes + 1);
    ssize_t n;
    do {
        n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    // One request per connection: the first message ends it, decoded or not.
    const bool fits = n > 0 && static_cast<std::size_t>(n) <= SingleInstanceMessage::maximumBytes;
    if (!fits) return true;
    auto request = SingleInstanceMessage::decode(ByteView(buffer.data(), static_cast<std::size_t>(n)));
    if (request) {
        executor_.lifeline()->async([this, alive = std::weak_ptr<bool>(alive_), request = std::move(*request)]() mutable {
            if (alive.lock() && onRequest_) onRequest_(std::move(request));
        });
    }
    return true;
}

void SingleInstanceListener::close(int fd) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if ((*it)->fd != fd) continue;
        // Silenced before their descriptor closes, so neither acts on a reused number; deleted
        // later, as this may run inside one of their own signals.
        auto waiting = std::move(*it);
        waiting_.erase(it);
        waiting->readable->setEnabled(false);
        waiting->timeLimit->stop();
        waiting->readable.release()->deleteLater();
        waiting->timeLimit.release()->deleteLater();
        break;
    }
    ::close(fd);
}

}  // namespace veltrin
