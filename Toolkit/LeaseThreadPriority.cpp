#include "Toolkit/LeaseThreadPriority.hpp"

#include <atomic>
#include <utility>

#include <asio/post.hpp>

#include "Toolkit/DetachedTaskPool.hpp"

namespace veltrin {

namespace {

std::atomic<std::uint64_t> nextSerial{1};
// The last instance this thread asked through: each key then costs no lock.
thread_local std::uint64_t askedThrough = 0;

}  // namespace

LeaseThreadPriority::LeaseThreadPriority(std::shared_ptr<ThreadPriorityRaising> raiser,
                                         std::shared_ptr<RateLimitedLog> log, OffThread offThread,
                                         ThreadPriorityKind kind)
    : shared_(std::make_shared<Shared>()), offThread_(std::move(offThread)), serial_(nextSerial.fetch_add(1)) {
    shared_->raiser = std::move(raiser);
    shared_->kind = kind;
    shared_->log = log ? std::move(log) : RateLimitedLog::sharedStandardError();
    if (!offThread_) {
        offThread_ = [](std::function<void()> work) { asio::post(detachedTaskPool(), std::move(work)); };
    }
}

void LeaseThreadPriority::askForThisThread(std::string_view role) {
    if (!shared_->raiser || askedThrough == serial_) return;
    askedThrough = serial_;
    const ThreadPriorityRaising::ThreadID thread = shared_->raiser->currentThread();
    {
        std::lock_guard lock(mutex_);
        if (!asked_.insert(thread).second) return;
    }
    offThread_([shared = shared_, thread, role = std::string(role)] {
        auto raised = shared->raiser->raise(thread, shared->kind);
        if (raised) return;
        {
            std::lock_guard lock(shared->mutex);
            if (std::exchange(shared->refusalLogged, true)) return;
        }
        const bool realtime = shared->kind == ThreadPriorityKind::realtime;
        shared->log->write(realtime ? "input: no real-time priority" : "camera: no raised priority",
                           "the thread of " + role + " keeps ordinary priority, so a busy machine can make " +
                               (realtime ? "a lease renewal" : "a gaze switch") + " late (RealtimeKit: " +
                               raised.error().realtimeKit + "; the user's limit: " + raised.error().userLimit + ")");
    });
}

}  // namespace veltrin
