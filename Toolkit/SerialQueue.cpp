#include "Toolkit/SerialQueue.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <openssl/crypto.h>

namespace veltrin {

// The context and thread live in an Impl shared with the thread itself, so a queue
// may be destroyed from its own thread (its owner's last reference dropped inside a
// handler): the thread then finishes the handlers already queued and exits on its own.
struct SerialQueue::Impl {
    // The default concurrency hint on purpose: with the single-thread hint, work posted
    // from the queue's own thread waits in a thread-private list until the running
    // handler returns, so work another thread posts meanwhile (say, right after a sync()
    // that posted) would overtake it and break FIFO order.
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
    std::mutex mutex;  // orders submissions against shutdown
    bool stopped = false;
    // A manual queue: no thread, and a clock that only advance() moves.
    bool manual = false;
    std::chrono::nanoseconds manualNow{0};
    std::vector<std::weak_ptr<Timer::State>> manualTimers;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

namespace {

thread_local const SerialQueue::Impl* tCurrentQueue = nullptr;

// A queue destroyed from its own thread cannot join that thread. The thread is handed
// here instead and joined at the latest when the process exits, so it never outlives
// the process's clean-up (thread-local state of libraries included). The reaper itself is
// never destroyed: a queue may still hand its thread over while the process exits (a worker
// releasing itself on its own thread), and that thread is then left to the process's end.
class ThreadReaper {
public:
    void adopt(std::thread thread, std::shared_ptr<std::atomic<bool>> finished) {
        std::lock_guard lock(mutex_);
        // Join those that have finished their work, so finished threads never pile up.
        std::erase_if(threads_, [](Adopted& a) {
            if (!a.finished->load()) return false;
            a.thread.join();
            return true;
        });
        threads_.push_back({std::move(thread), std::move(finished)});
    }

    // Joins every thread handed over so far, outside the lock (a thread may hand over another).
    void joinAll() {
        std::vector<Adopted> adopted;
        {
            std::lock_guard lock(mutex_);
            adopted = std::exchange(threads_, {});
        }
        for (auto& a : adopted) a.thread.join();
    }

private:
    struct Adopted {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex mutex_;
    std::vector<Adopted> threads_;
};

struct JoinAdoptedThreadsAtExit {
    ~JoinAdoptedThreadsAtExit();
};

ThreadReaper& reaper() {
    static ThreadReaper* const instance = new ThreadReaper;
    static JoinAdoptedThreadsAtExit joinAtExit;
    return *instance;
}

JoinAdoptedThreadsAtExit::~JoinAdoptedThreadsAtExit() { reaper().joinAll(); }

}  // namespace

struct SerialQueue::Timer::State {
    std::shared_ptr<SerialQueue::Impl> impl;
    asio::steady_timer timer;
    std::function<void()> handler;
    std::optional<std::chrono::nanoseconds> interval;
    std::atomic<bool> cancelled{false};
    std::chrono::nanoseconds dueAt{0};  // a manual queue's timer

    State(std::shared_ptr<SerialQueue::Impl> i, std::function<void()> h, std::optional<std::chrono::nanoseconds> every)
        : impl(std::move(i)), timer(impl->context), handler(std::move(h)), interval(every) {}

    static void arm(const std::shared_ptr<State>& self) {
        std::weak_ptr<State> weak = self;
        self->timer.async_wait([weak](const std::error_code& error) {
            auto state = weak.lock();
            if (!state || error || state->cancelled.load()) return;
            state->handler();
            if (state->interval && !state->cancelled.load()) {
                state->timer.expires_at(state->timer.expiry() + *state->interval);
                arm(state);
            }
        });
    }
};

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), impl_(std::make_shared<Impl>()) {
    impl_->thread = std::thread([impl = impl_, finished = impl_->finished]() mutable {
        tCurrentQueue = impl.get();
        impl->context.run();
        tCurrentQueue = nullptr;
        impl.reset();
        // Free this thread's OpenSSL state (its random generators) now; relying on the
        // library's thread-exit hook alone leaves it behind when the process exits soon after.
        OPENSSL_thread_stop();
        finished->store(true);
    });
}

SerialQueue::SerialQueue(std::string label, Manual) : label_(std::move(label)), impl_(std::make_shared<Impl>()) {
    impl_->manual = true;
}

SerialQueue::~SerialQueue() {
    shutdown();
    // Only when destroyed on its own thread: it finishes the queued work, then exits.
    if (impl_->thread.joinable()) reaper().adopt(std::move(impl_->thread), impl_->finished);
}

bool SerialQueue::isCurrent() const { return tCurrentQueue == impl_.get(); }

void SerialQueue::async(std::function<void()> work) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    asio::post(impl_->context, std::move(work));
}

bool SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return true;
    }
    if (impl_->manual) {
        if (impl_->stopped) return false;
        // Behind the work already submitted, as on a thread.
        asio::post(impl_->context, [&work] { work(); });
        runUntilIdle();
        return true;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return false;
        // Everything posted before shutdown still runs, so this always completes.
        asio::post(impl_->context, [&] {
            work();
            std::lock_guard doneLock(doneMutex);
            done = true;
            doneSignal.notify_one();
        });
    }
    std::unique_lock doneLock(doneMutex);
    doneSignal.wait(doneLock, [&] { return done; });
    return true;
}

std::shared_ptr<SerialQueue::Timer> SerialQueue::schedule(std::chrono::nanoseconds delay,
                                                          std::optional<std::chrono::nanoseconds> interval,
                                                          std::function<void()> handler) {
    auto state = std::make_shared<Timer::State>(impl_, std::move(handler), interval);
    auto timer = std::make_shared<Timer>(state);
    std::weak_ptr<Timer::State> weak = state;
    if (impl_->manual) {
        state->dueAt = impl_->manualNow + std::max(delay, std::chrono::nanoseconds(0));
        // Timers already gone are forgotten here too, so a queue never advanced stays small.
        std::erase_if(impl_->manualTimers, [](const std::weak_ptr<Timer::State>& timer) { return timer.expired(); });
        impl_->manualTimers.push_back(weak);
        return timer;
    }
    async([weak, delay] {
        auto s = weak.lock();
        if (!s || s->cancelled.load()) return;
        s->timer.expires_after(delay);
        Timer::State::arm(s);
    });
    return timer;
}

void SerialQueue::runUntilIdle() {
    if (!impl_->manual) return;
    const Impl* previous = tCurrentQueue;
    tCurrentQueue = impl_.get();
    while (impl_->context.poll() > 0) {
    }
    tCurrentQueue = previous;
}

void SerialQueue::advance(std::chrono::nanoseconds duration) {
    if (!impl_->manual) return;
    const auto target = impl_->manualNow + std::max(duration, std::chrono::nanoseconds(0));
    runUntilIdle();
    for (;;) {
        auto& timers = impl_->manualTimers;
        std::erase_if(timers, [](const std::weak_ptr<Timer::State>& weak) {
            auto state = weak.lock();
            return !state || state->cancelled.load();
        });
        std::shared_ptr<Timer::State> next;
        for (const auto& weak : timers) {
            auto state = weak.lock();
            if (state->dueAt <= target && (!next || state->dueAt < next->dueAt)) next = state;
        }
        if (!next || impl_->stopped) break;
        impl_->manualNow = std::max(impl_->manualNow, next->dueAt);
        if (next->interval) {
            next->dueAt += std::max(*next->interval, std::chrono::nanoseconds(1));
        } else {
            std::erase_if(timers, [&](const std::weak_ptr<Timer::State>& weak) { return weak.lock() == next; });
        }
        std::weak_ptr<Timer::State> weak = next;
        next.reset();
        asio::post(impl_->context, [weak] {
            auto state = weak.lock();
            if (state && !state->cancelled.load()) state->handler();
        });
        runUntilIdle();
    }
    impl_->manualNow = target;
}

void SerialQueue::shutdown() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return;
        impl_->stopped = true;
        // Runs after everything already queued; timers still pending never fire.
        asio::post(impl_->context, [impl = impl_.get()] { impl->context.stop(); });
        impl_->guard.reset();
    }
    if (!isCurrent() && impl_->thread.joinable()) impl_->thread.join();
}

bool SerialQueue::isShutDown() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stopped;
}

asio::io_context& SerialQueue::context() { return impl_->context; }

SerialQueue::Timer::Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}

SerialQueue::Timer::~Timer() { cancel(); }

void SerialQueue::Timer::cancel() {
    if (state_->cancelled.exchange(true)) return;
    // The Asio timer is only touched on its queue; the flag already stops the handler.
    std::weak_ptr<State> weak = state_;
    auto cancelOnQueue = [weak] {
        if (auto s = weak.lock()) s->timer.cancel();
    };
    if (tCurrentQueue == state_->impl.get()) {
        cancelOnQueue();
        return;
    }
    std::lock_guard lock(state_->impl->mutex);
    if (!state_->impl->stopped) asio::post(state_->impl->context, cancelOnQueue);
}

bool SerialQueue::Timer::isCancelled() const { return state_->cancelled.load(); }

}  // namespace veltrin
