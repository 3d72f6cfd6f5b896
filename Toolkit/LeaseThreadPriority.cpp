#include "Toolkit/LeaseThreadPriority.hpp"

#include <utility>

#include <asio/post.hpp>

#include "Toolkit/DetachedTaskPool.hpp"

namespace veltrin {

namespace {

std::atomic<std::uint64_t> nextSerial{1};
// The last instance (and its life between demotions) this thread asked through: each key then
// costs no lock.
thread_local std::uint64_t askedThrough = 0;

}  // namespace

LeaseThreadPriority::LeaseThreadPriority(std::shared_ptr<ThreadPriorityRaising> raiser,
                                         std::shared_ptr<RateLimitedLog> log, OffThread offThread,
                                         ThreadPriorityKind kind, std::optional<Work> work)
    : shared_(std::make_shared<Shared>()), offThread_(std::move(offThread)), serial_(nextSerial.fetch_add(1)) {
    shared_->raiser = std::move(raiser);
    shared_->kind = kind;
    shared_->work = work.value_or(kind == ThreadPriorityKind::realtime ? Work::lease : Work::camera);
    shared_->log = log ? std::move(log) : RateLimitedLog::sharedStandardError();
    // Demotions before this asker existed put back none of its threads.
    if (shared_->raiser) demotionsSeen_ = shared_->raiser->demotions();
    if (!offThread_) {
        offThread_ = [](std::function<void()> work) { asio::post(detachedTaskPool(), std::move(work)); };
    }
}

void LeaseThreadPriority::askForThisThread(std::string_view role) {
    const std::uint64_t serial = serial_.load(std::memory_order_relaxed);
    if (!shared_->raiser || askedThrough == serial) return;
    askedThrough = serial;
    const ThreadPriorityRaising::ThreadID thread = shared_->raiser->currentThread();
    {
        std::lock_guard lock(mutex_);
        if (!asked_.insert(thread).second) return;
    }
    offThread_([shared = shared_, thread, role = std::string(role)] {
        auto raised = shared->raiser->raise(thread, shared->kind);
        // A thread gone by now (a motion lane replaced with its lane) needs nothing.
        if (raised || raised.error().threadEnded) return;
        {
            std::lock_guard lock(shared->mutex);
            if (std::exchange(shared->refusalLogged, true)) return;
        }
        const bool realtime = shared->kind == ThreadPriorityKind::realtime;
        const bool lease = shared->work == Work::lease;
        shared->log->write(std::string(lease ? "input: " : "camera: ") +
                               (realtime ? "no real-time priority" : "no raised priority"),
                           "the thread of " + role + " keeps ordinary priority, so a busy machine can make " +
                               (lease ? "a lease renewal" : "a gaze switch") + " late (RealtimeKit: " +
                               raised.error().realtimeKit + "; the user's limit: " + raised.error().userLimit + ")");
    });
}

void LeaseThreadPriority::noticeDemotions() {
    // Only real-time threads are ever put back.
    if (!shared_->raiser || shared_->kind != ThreadPriorityKind::realtime) return;
    const std::uint64_t demotions = shared_->raiser->demotions();
    if (demotions == demotionsSeen_.load(std::memory_order_relaxed)) return;
    {
        std::lock_guard lock(mutex_);
        if (demotionsSeen_.exchange(demotions) == demotions) return;
        asked_.clear();
        // Every thread's memory of having asked no longer matches: each asks again.
        serial_.store(nextSerial.fetch_add(1), std::memory_order_relaxed);
    }
    const std::string overrun = shared_->raiser->lastOverrun();
    shared_->log->write("input: real-time priority dropped",
                        "a thread at real-time priority" + (overrun.empty() ? std::string() : " (" + overrun + ")") +
                            " ran past its bound on a core without sleeping, so every raised thread went back to "
                            "ordinary priority; each asks again at its next lease or key work");
}

}  // namespace veltrin
