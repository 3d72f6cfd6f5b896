#include "VeltrinRovoriApp/QtMainExecutor.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <utility>

namespace veltrin {

namespace {

thread_local const std::type_info* lastWorkType = nullptr;
thread_local std::uint64_t workBegunCount = 0;

void beginWork(const std::function<void()>& work) {
    lastWorkType = &work.target_type();
    ++workBegunCount;
}

// One submitted piece of work, carried by a posted event.
class QtMainExecutorWorkEvent final : public QEvent {
public:
    static QEvent::Type workType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    explicit QtMainExecutorWorkEvent(std::function<void()> work) : QEvent(workType()), work(std::move(work)) {}
    std::function<void()> work;
};

// Receives the posted work on the GUI thread and parents the pending timers.
class QtMainExecutorContext final : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() != QtMainExecutorWorkEvent::workType()) return QObject::event(e);
        auto work = std::move(static_cast<QtMainExecutorWorkEvent*>(e)->work);
        if (work) beginWork(work);
        if (work) work();
        return true;
    }
};

// One pending one-shot. The QTimer and the handler live on the GUI thread only; the handle
// reaches them there through the context, and across threads only through `cancelled`.
struct QtOneShot {
    std::atomic<bool> cancelled{false};
    std::chrono::steady_clock::time_point deadline;
    std::function<void()> handler;  // GUI thread only
    QPointer<QTimer> timer;         // GUI thread only
};

class QtOneShotHandle final : public MainExecutorTimer {
public:
    QtOneShotHandle(std::weak_ptr<MainExecutorLifeline> lifeline, QThread* thread, std::weak_ptr<QtOneShot> state)
        : lifeline_(std::move(lifeline)), thread_(thread), state_(std::move(state)) {}

    void cancel() override {
        auto state = state_.lock();
        if (!state || state->cancelled.exchange(true)) return;
        // Release the timer and its handler now rather than at the due time.
        auto release = [weak = std::weak_ptr<QtOneShot>(state)] {
            if (auto s = weak.lock()) {
                if (s->timer) s->timer->deleteLater();
                s->timer = nullptr;
                s->handler = nullptr;
            }
        };
        state.reset();
        // On the GUI thread a live state means a live executor (both end there together).
        if (QThread::currentThread() == thread_) {
            release();
        } else if (auto lifeline = lifeline_.lock()) {
            lifeline->async(std::move(release));
        }
    }

private:
    std::weak_ptr<MainExecutorLifeline> lifeline_;
    QThread* thread_;
    std::weak_ptr<QtOneShot> state_;
};

// A QTimer interval in whole milliseconds, rounded up so a run never comes early, and
// capped at what a QTimer holds; a longer wait re-arms when the capped one ends.
int timerMilliseconds(std::chrono::steady_clock::duration remaining) {
    if (remaining <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

void arm(QObject* context, const std::shared_ptr<QtOneShot>& state) {
    if (state->cancelled.load()) {
        state->handler = nullptr;
        return;
    }
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    state->timer = timer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, state] {
        if (!state->cancelled.load() && std::chrono::steady_clock::now() < state->deadline) {
            timer->start(timerMilliseconds(state->deadline - std::chrono::steady_clock::now()));
            return;
        }
        timer->deleteLater();
        state->timer = nullptr;
        auto run = std::move(state->handler);
        state->handler = nullptr;
        if (run) beginWork(run);
        if (run && !state->cancelled.load()) run();
    });
    timer->start(timerMilliseconds(state->deadline - std::chrono::steady_clock::now()));
}

}  // namespace

QtMainExecutor::QtMainExecutor() : context_(new QtMainExecutorContext) {}

QtMainExecutor::~QtMainExecutor() {
    retire();
    // Drops the posted work not yet run and the pending timers with their handlers.
    delete context_;
}

void QtMainExecutor::async(std::function<void()> work) {
    QCoreApplication::postEvent(context_, new QtMainExecutorWorkEvent(std::move(work)));
}

const std::type_info* QtMainExecutor::lastWork() { return lastWorkType; }

std::uint64_t QtMainExecutor::workBegun() { return workBegunCount; }

bool QtMainExecutor::isCurrent() const { return QThread::currentThread() == context_->thread(); }

std::shared_ptr<MainExecutorTimer> QtMainExecutor::scheduleAfter(std::chrono::nanoseconds delay,
                                                                  std::function<void()> handler) {
    if (delay < std::chrono::nanoseconds::zero()) delay = std::chrono::nanoseconds::zero();
    auto state = std::make_shared<QtOneShot>();
    state->deadline = std::chrono::steady_clock::now() + std::chrono::ceil<std::chrono::steady_clock::duration>(delay);
    state->handler = std::move(handler);
    auto handle = std::make_shared<QtOneShotHandle>(lifeline(), context_->thread(), state);
    if (isCurrent()) {
        arm(context_, state);
    } else {
        async([context = context_, state] { arm(context, state); });
    }
    return handle;
}

}  // namespace veltrin
