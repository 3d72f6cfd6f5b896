#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace veltrin {

// SIGTERM and SIGINT read through a signalfd on Qt's thread, as the helper program reads
// them: blockTerminationSignals() runs before any thread exists, so every thread inherits
// the mask and a signal that arrives early waits, pending, until the notifier reads it.
class TerminationSignalNotifier {
public:
    static void blockTerminationSignals();

    // Nothing when the signalfd cannot be made. `onSignal` runs on Qt's thread for each.
    static std::unique_ptr<TerminationSignalNotifier> make(std::function<void()> onSignal);
    ~TerminationSignalNotifier();
    TerminationSignalNotifier(const TerminationSignalNotifier&) = delete;
    TerminationSignalNotifier& operator=(const TerminationSignalNotifier&) = delete;

private:
    TerminationSignalNotifier(int fd, std::function<void()> onSignal);
    void readPending();

    int fd_;
    std::function<void()> onSignal_;
    QSocketNotifier* notifier_;
};

}  // namespace veltrin
