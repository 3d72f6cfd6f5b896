#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <typeinfo>

#include "Toolkit/MainExecutor.hpp"

class QObject;

namespace veltrin {

// The main executor of the windowed application: Qt's event loop on the thread that made
// it (the GUI thread). Work is a posted event to a private object, so it runs in submission
// order with the loop's other posted events; one-shots are precise `QTimer`s armed on the
// GUI thread at the deadline taken when they were scheduled. Destroy it on the GUI thread:
// work still queued and timers still pending are dropped with it.
class QtMainExecutor final : public MainExecutor {
public:
    QtMainExecutor();
    ~QtMainExecutor() override;

    void async(std::function<void()> work) override;
    bool isCurrent() const override;
    std::shared_ptr<MainExecutorTimer> scheduleAfter(std::chrono::nanoseconds delay,
                                                     std::function<void()> handler) override;

    // The type of the work or timer handler this thread last began to run, for naming slow work.
    static const std::type_info* lastWork();
    // How many pieces of work and timer handlers this thread has begun: whether an event ran one.
    static std::uint64_t workBegun();

private:
    QObject* context_;
};

}  // namespace veltrin
