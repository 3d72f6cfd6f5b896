#pragma once

#include <chrono>
#include <cstdint>
#include <typeinfo>

#include <QObject>

class QTimer;

namespace veltrin {

// Watches the GUI thread, which is the main executor too: a 100 ms tick that comes 300 ms or
// more apart is logged with the time the thread spent on a core and waiting for one meanwhile
// (the kernel's per-thread figures), and the event that took the most of its processor time.
// A late main thread delays lease renewals; the line tells a busy machine from slow work.
class MainThreadWatch final : public QObject {
public:
    MainThreadWatch();
    ~MainThreadWatch() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tick();

    QTimer* timer_;
    int schedstat_;  // this thread's scheduler figures, kept open: read on every tick
    std::chrono::steady_clock::time_point lastTick_;
    std::uint64_t lastCPU_ = 0;
    std::uint64_t lastWait_ = 0;
    // The event under way: its start on the thread's processor clock, type and receiver.
    std::uint64_t eventStartCPU_ = 0;
    int eventType_ = 0;
    const char* eventReceiver_ = nullptr;
    // The event that took the most processor time since the last tick.
    std::uint64_t longestCPU_ = 0;
    int longestType_ = 0;
    const char* longestReceiver_ = nullptr;
    const std::type_info* longestWork_ = nullptr;
};

}  // namespace veltrin
