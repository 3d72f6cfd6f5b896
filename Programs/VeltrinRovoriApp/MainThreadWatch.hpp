#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <typeinfo>

#include <QMetaObject>
#include <QObject>

#include "Toolkit/RateLimitedLog.hpp"

class QTimer;

namespace veltrin {

class AppModel;
struct InputRuntimeState;

// Watches the GUI thread, which is the main executor too, while it carries work that cannot
// wait: a 100 ms tick that comes 300 ms or more apart is logged with the time the thread
// spent on a core and waiting for one meanwhile (the kernel's per-thread figures), and the
// event that took the longest by the wall clock, with when it began and the executor's work
// it ran. A late main thread delays lease renewals; the line tells a busy machine from a slow
// or blocked call. It watches only while told to: idle, it sets no timer and sees no event.
class MainThreadWatch final : public QObject {
public:
    explicit MainThreadWatch(RateLimitedLog& log = RateLimitedLog::standardError());
    ~MainThreadWatch() override;

    // Whether input's state is one a late main thread can harm: a hand-over, a lease or a
    // return under way, or the host holding input back.
    static bool watches(const InputRuntimeState& input);

    void setWatching(bool watching);
    bool isWatching() const { return watching_; }

    // Watches while the model's snapshot says `watches`, read after each snapshot is assigned;
    // a model followed before is let go.
    void follow(const std::shared_ptr<AppModel>& model);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tick();
    void followSnapshot();
    void unfollow();
    // The event under way, if any, is over now: it may be the longest since the last tick.
    void closeEvent();

    RateLimitedLog& log_;
    QTimer* timer_;
    int schedstat_;  // this thread's scheduler figures, kept open: read on every tick
    bool watching_ = false;
    QMetaObject::Connection aboutToBlock_;
    std::weak_ptr<AppModel> model_;
    std::size_t modelObserver_ = 0;
    bool followPending_ = false;

    std::chrono::steady_clock::time_point lastTick_;
    std::uint64_t lastCPU_ = 0;
    std::uint64_t lastWait_ = 0;
    // The event under way: when it began (both clocks), its type, receiver and the executor's
    // count of work begun then.
    bool inEvent_ = false;
    std::chrono::steady_clock::time_point eventStart_;
    std::chrono::system_clock::time_point eventStartWall_;
    std::uint64_t eventStartCPU_ = 0;
    int eventType_ = 0;
    const char* eventReceiver_ = nullptr;
    std::uint64_t eventWorkBegun_ = 0;
    // The event that took the longest by the wall clock since the last tick.
    std::chrono::steady_clock::duration longest_{};
    std::uint64_t longestCPU_ = 0;
    std::chrono::system_clock::time_point longestStart_;
    int longestType_ = 0;
    const char* longestReceiver_ = nullptr;
    const std::type_info* longestWork_ = nullptr;
};

}  // namespace veltrin
