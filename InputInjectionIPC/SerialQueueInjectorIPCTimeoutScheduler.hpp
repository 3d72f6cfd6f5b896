#pragma once

#include <memory>
#include <string>

#include "InputInjectionIPC/InjectorIPCClientConnection.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

// Runs each time-out action on one serial queue, by default labelled with the helper's bundle
// identifier followed by ".xpc-timeouts", once its time-out has passed unless its token was
// cancelled (or dropped) first.
//
// A request's time-out is scheduled and cancelled on the request's own path, so neither wakes the
// queue: the deadlines are kept under a lock, and one queue timer stands for the earliest of them.
// A deadline later than the armed timer's only waits in the list; when the timer fires it runs
// what is due and arms itself again for the earliest deadline left, if any.
class SerialQueueInjectorIPCTimeoutScheduler final : public InjectorIPCTimeoutScheduling {
public:
    SerialQueueInjectorIPCTimeoutScheduler();
    explicit SerialQueueInjectorIPCTimeoutScheduler(std::shared_ptr<SerialQueue> queue);

    std::shared_ptr<InjectorIPCTimeoutToken> schedule(double seconds, std::function<void()> action) override;

    struct Deadlines;

private:
    std::shared_ptr<Deadlines> deadlines_;
};

}  // namespace veltrin
