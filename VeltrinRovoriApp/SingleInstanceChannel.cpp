#include "VeltrinRovoriApp/SingleInstanceChannel.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <utility>

#include "InputInjectionIPC/InjectorServiceSocket.hpp"
#include "InputInjectionIPC/LocalSeqPacketLink.hpp"
#include "Toolkit/BundleIdentifiers.hpp"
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

SingleInstanceListener::SingleInstanceListener(SingleInstanceChannel::Listening listening, MainExecutor& executor,
                                               RequestHandler onRequest)
    : fd_(listening.fd),
      path_(std::move(listening.path)),
      executor_(executor),
      state_(std::make_shared<State>()),
      notifier_(new QSocketNotifier(static_cast<qintptr>(listening.fd), QSocketNotifier::Read)) {
    state_->onRequest = std::move(onRequest);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { acceptPending(); });
}

SingleInstanceListener::~SingleInstanceListener() {
    delete notifier_;
    ::close(fd_);
    ::unlink(path_.c_str());
    for (const auto& link : state_->links) link->close();
    state_->links.clear();
    state_->onRequest = nullptr;
}

void SingleInstanceListener::acceptPending() {
    for (;;) {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN: nothing more waits
        }
        const auto link = LocalSeqPacketLink::adopt(connection, SingleInstanceMessage::maximumBytes);
        const auto peer = link->peerCredentials();
        if (!peer || peer->uid != ::geteuid()) {
            link->close();
            ++state_->refusedPeers;
            continue;
        }
        state_->links.insert(link);
        const std::weak_ptr<State> weakState = state_;
        const std::weak_ptr<LocalSeqPacketLink> weakLink = link;
        const auto lifeline = executor_.lifeline();
        // One request per connection: the first message ends it, decoded or not.
        link->start(
            [lifeline, weakState, weakLink](ByteView bytes) {
                auto request = SingleInstanceMessage::decode(bytes);
                if (auto l = weakLink.lock()) l->close();
                if (!request) return;
                lifeline->async([weakState, request = std::move(*request)]() mutable {
                    auto state = weakState.lock();
                    if (state && state->onRequest) state->onRequest(std::move(request));
                });
            },
            [lifeline, weakState, weakLink] {
                lifeline->async([weakState, weakLink] {
                    auto state = weakState.lock();
                    auto l = weakLink.lock();
                    if (state && l) state->links.erase(l);
                });
            });
    }
}

}  // namespace veltrin
