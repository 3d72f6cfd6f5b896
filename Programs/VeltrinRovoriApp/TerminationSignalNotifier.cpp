#include "Programs/VeltrinRovoriApp/TerminationSignalNotifier.hpp"

#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <csignal>

#include "Toolkit/TerminationSignals.hpp"

namespace veltrin {

void TerminationSignalNotifier::blockTerminationSignals() { veltrin::blockTerminationSignals(); }

std::unique_ptr<TerminationSignalNotifier> TerminationSignalNotifier::make(std::function<void()> onSignal) {
    const sigset_t set = terminationSignalSet();
    const int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) return nullptr;
    return std::unique_ptr<TerminationSignalNotifier>(new TerminationSignalNotifier(fd, std::move(onSignal)));
}

TerminationSignalNotifier::TerminationSignalNotifier(int fd, std::function<void()> onSignal)
    : fd_(fd), onSignal_(std::move(onSignal)), notifier_(new QSocketNotifier(fd, QSocketNotifier::Read)) {
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { readPending(); });
}

TerminationSignalNotifier::~TerminationSignalNotifier() {
    delete notifier_;
    ::close(fd_);
}

void TerminationSignalNotifier::readPending() {
    signalfd_siginfo info{};
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (onSignal_) onSignal_();
    }
}

}  // namespace veltrin
