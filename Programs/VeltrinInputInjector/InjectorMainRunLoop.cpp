#include "Programs/VeltrinInputInjector/InjectorMainRunLoop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "Toolkit/TerminationSignals.hpp"

namespace veltrin {

void InjectorMainRunLoop::blockTerminationSignals() { veltrin::blockTerminationSignals(); }

std::unique_ptr<InjectorMainRunLoop> InjectorMainRunLoop::make() {
    sigset_t none;
    sigemptyset(&none);
    const int signalFd = ::signalfd(-1, &none, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) return nullptr;
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        ::close(signalFd);
        return nullptr;
    }
    return std::unique_ptr<InjectorMainRunLoop>(new InjectorMainRunLoop(signalFd, stopFd));
}

InjectorMainRunLoop::~InjectorMainRunLoop() {
    ::close(signalFd_);
    ::close(stopFd_);
}

bool InjectorMainRunLoop::addSignalHandler(int signal, std::function<void()> handler) {
    sigset_t set;
    sigemptyset(&set);
    for (const auto& [watched, unused] : handlers_) sigaddset(&set, watched);
    sigaddset(&set, signal);
    if (::signalfd(signalFd_, &set, 0) < 0) return false;
    handlers_[signal] = std::move(handler);
    return true;
}

void InjectorMainRunLoop::run() {
    while (!stopped_.load()) {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;  // cannot wait any more: leave the loop as if stopped
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                const auto handler = handlers_.find(static_cast<int>(info.ssi_signo));
                if (handler != handlers_.end() && handler->second) handler->second();
            }
        }
    }
}

void InjectorMainRunLoop::stop() {
    stopped_.store(true);
    const std::uint64_t one = 1;
    if (::write(stopFd_, &one, sizeof one) < 0) {
        // The counter cannot overflow from one write per stop; nothing else can fail here.
    }
}

}  // namespace veltrin
