#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "InjectorServiceHarness.hpp"
#include "Toolkit/LeaseThreadPriority.hpp"
#include "Toolkit/Support/RecordingThreadPriority.hpp"
#include "VeltrinInputInjector/InjectorServiceQueue.hpp"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using namespace test;

// A gate a block waits at until the test opens it.
class Latch {
public:
    void open() {
        std::lock_guard guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait(std::chrono::milliseconds bound = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST(InjectorServiceQueueConcurrency, AnIdleQueueRunsTheBlockHereAndABusyOneQueuesItBehind) {
    SerialInjectorServiceQueue queue("test.service");
    const auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    queue.asyncOrRunHere([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, caller);  // ran before the call returned, on this thread

    // A block holding the queue's thread: the next one waits behind it on that thread.
    Latch started, release;
    std::promise<std::thread::id> first, second;
    queue.async([&] {
        started.open();
        release.wait();
        first.set_value(std::this_thread::get_id());
    });
    ASSERT_TRUE(started.wait());
    std::atomic<bool> secondRan{false};
    queue.asyncOrRunHere([&] {
        secondRan = true;
        second.set_value(std::this_thread::get_id());
    });
    EXPECT_FALSE(secondRan);  // asyncOrRunHere returned without running it
    release.open();
    const auto queueThread = first.get_future().get();
    EXPECT_NE(queueThread, caller);
    EXPECT_EQ(second.get_future().get(), queueThread);
}

TEST(InjectorServiceQueueConcurrency, BlocksSubmittedWhileOneRunsHereFollowItInOrder) {
    SerialInjectorServiceQueue queue("test.service");
    std::mutex mutex;
    std::vector<int> order;
    auto record = [&](int value) {
        std::lock_guard guard(mutex);
        order.push_back(value);
    };
    Latch inside, proceed;
    std::thread here([&] {
        queue.asyncOrRunHere([&] {
            inside.open();
            proceed.wait();
            record(0);
        });
    });
    ASSERT_TRUE(inside.wait());
    // Submitted while the block runs on the other thread: none may start before it ends.
    queue.async([&] { record(1); });
    queue.asyncOrRunHere([&] { record(2); });
    queue.async([&] { record(3); });
    proceed.open();
    here.join();
    std::promise<void> drained;
    queue.async([&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(10s), std::future_status::ready);
    std::lock_guard guard(mutex);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(InjectorServiceQueueConcurrency, BlocksFromManyThreadsNeverOverlapAndKeepEachThreadsOrder) {
    SerialInjectorServiceQueue queue("test.service");
    constexpr int threads = 4;
    constexpr int perThread = 500;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::vector<int>> seen(threads);  // touched only by the queue's blocks
    std::vector<std::thread> submitters;
    for (int t = 0; t < threads; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                auto block = [&, t, i] {
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    seen[static_cast<std::size_t>(t)].push_back(i);
                    inside.fetch_sub(1);
                };
                if (i % 2 == 0) {
                    queue.asyncOrRunHere(block);
                } else {
                    queue.async(block);
                }
            }
        });
    }
    for (auto& submitter : submitters) submitter.join();
    std::promise<void> drained;
    queue.async([&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(overlapped);
    for (int t = 0; t < threads; ++t) {
        const auto& values = seen[static_cast<std::size_t>(t)];
        ASSERT_EQ(values.size(), static_cast<std::size_t>(perThread)) << t;
        for (int i = 0; i < perThread; ++i) EXPECT_EQ(values[static_cast<std::size_t>(i)], i) << t;
    }
}

TEST(InjectorServiceQueueConcurrency, AShutDownQueueDropsBlocksItWouldHaveRunHere) {
    SerialInjectorServiceQueue queue("test.service");
    queue.shutdown();
    bool ran = false;
    queue.asyncOrRunHere([&] { ran = true; });
    queue.async([&] { ran = true; });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran);
}

// The service over a real core with fake sink and clock, on the production queue.
struct LiveQueueService {
    explicit LiveQueueService(std::shared_ptr<LeaseThreadPriority> threadPriority = nullptr)
        : clock(std::make_shared<SteppingClock>()),
          sink(std::make_shared<RecordingSink>()),
          core(std::make_shared<InjectorServiceCore>(clock, sink, std::make_shared<HookWatchdog>(),
                                                     std::make_shared<ListNonceSource>(),
                                                     InjectorServiceLimits::production())),
          queue(std::make_shared<SerialInjectorServiceQueue>("test.service")),
          abortQueue(std::make_shared<SerialInjectorServiceQueue>("test.service.abort")),
          service(InjectorService::make(core, nullptr, nullptr, session(0xA5), queue, abortQueue,
                                        std::move(threadPriority))) {}
    ~LiveQueueService() {
        abortQueue->shutdown();
        queue->shutdown();
    }

    struct Answer {
        InjectorIPCResponse response;
        std::thread::id thread;
        // The kernel's id of the thread that answered.
        pid_t kernelThread = 0;
    };
    // Sends and waits for the one reply.
    Answer call(InjectorIPCRequest request) {
        std::promise<Answer> answered;
        auto future = answered.get_future();
        service->handle(std::move(request), [&](InjectorIPCResponse r) {
            answered.set_value(Answer{std::move(r), std::this_thread::get_id(), ::gettid()});
        });
        if (future.wait_for(10s) != std::future_status::ready) throw std::logic_error("no reply");
        return future.get();
    }

    std::shared_ptr<SteppingClock> clock;
    std::shared_ptr<RecordingSink> sink;
    std::shared_ptr<InjectorServiceCore> core;
    std::shared_ptr<SerialInjectorServiceQueue> queue;
    std::shared_ptr<SerialInjectorServiceQueue> abortQueue;
    std::shared_ptr<InjectorService> service;
};

TEST(InjectorServiceQueueConcurrency, AnIdleServicePostsABatchOnTheAdmittingThreadAndKeepsRequestsInOrder) {
    LiveQueueService s;
    const auto caller = std::this_thread::get_id();
    const LeaseFenceIdentity leaseFence = fence(1, 1, 1);
    // A status request never runs on the admitting thread.
    EXPECT_NE(s.call(InjectorIPCRequest::status()).thread, caller);
    ASSERT_EQ(s.call(InjectorIPCRequest::beginControllerSession(session(1))).response,
              InjectorIPCResponse::controllerSessionBound(true));
    ASSERT_TRUE(isCase<InjectorIPCResponse::Armed>(
        s.call(InjectorIPCRequest::arm(leaseFence, s.clock->in(500).nanoseconds)).response));

    // Once the queue's thread has finished its blocks (the one that answered the last request
    // may still be ending), a batch is posted and answered inside handle().
    std::uint64_t next = 1;
    bool answeredInside = false;
    for (int attempt = 0; attempt < 200 && !answeredInside; ++attempt) {
        auto answered = std::make_shared<std::promise<std::thread::id>>();
        auto thread = answered->get_future();
        s.service->handle(InjectorIPCRequest::reliableBatch(keyEvents(leaseFence, next, 2)),
                          [answered](InjectorIPCResponse r) {
                              EXPECT_TRUE(isCase<InjectorIPCResponse::BatchAccepted>(r)) << r.description();
                              answered->set_value(std::this_thread::get_id());
                          });
        next += 2;
        // Answered inside handle() means answered by now, and on this thread.
        const bool answeredAlready = thread.wait_for(0s) == std::future_status::ready;
        if (!answeredAlready) {
            ASSERT_EQ(thread.wait_for(10s), std::future_status::ready);
        }
        answeredInside = answeredAlready && thread.get() == caller;
        if (!answeredInside) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(answeredInside);

    // A batch sent right behind a status request is answered after it, whichever thread runs it.
    std::mutex mutex;
    std::vector<InjectorIPCOperation> order;
    std::promise<void> done;
    const std::uint64_t batchesBefore = (next - 1) / 2;
    for (int round = 0; round < 50; ++round) {
        s.service->handle(InjectorIPCRequest::status(), [&](InjectorIPCResponse r) {
            std::lock_guard guard(mutex);
            order.push_back(r.operation());
        });
        s.service->handle(InjectorIPCRequest::reliableBatch(keyEvents(leaseFence, next, 2)),
                          [&, last = round == 49](InjectorIPCResponse r) {
                              std::lock_guard guard(mutex);
                              EXPECT_TRUE(isCase<InjectorIPCResponse::BatchAccepted>(r)) << r.description();
                              order.push_back(r.operation());
                              if (last) done.set_value();
                          });
        next += 2;
    }
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    std::lock_guard guard(mutex);
    ASSERT_EQ(order.size(), 100u);
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i], i % 2 == 0 ? InjectorIPCOperation::status : InjectorIPCOperation::reliableBatch) << i;
    }
    EXPECT_EQ(s.sink->posts().size(), 135u + 2 * (batchesBefore + 50));  // the start-up sweep, then every key
}

// The threads that carry an arm, a renewal and the keys ask for real-time priority: the one that
// admits each request (the connection's reader) and the service queue's. After the raiser put
// them back (one ran past its bound), the next request makes both ask again.
TEST(InjectorServiceQueueConcurrency, TheAdmittingThreadAndTheQueuesThreadAskForRealTimeAndAskAgainAfterADemotion) {
    auto raiser = std::make_shared<test_support::RecordingThreadPriority>();
    raiser->grant();
    std::vector<std::string> lines;
    std::mutex linesMutex;
    auto priority = std::make_shared<LeaseThreadPriority>(
        raiser,
        std::make_shared<RateLimitedLog>(
            [&](std::string_view line) {
                std::lock_guard guard(linesMutex);
                lines.emplace_back(line);
            },
            std::chrono::seconds(0)),
        [](std::function<void()> work) { work(); });
    LiveQueueService s(priority);
    const pid_t connection = ::gettid();
    const auto count = [&](pid_t thread) {
        const auto raised = raiser->raised();
        return std::count(raised.begin(), raised.end(), static_cast<ThreadPriorityRaising::ThreadID>(thread));
    };

    // A status request never runs on the admitting thread.
    const auto first = s.call(InjectorIPCRequest::status());
    ASSERT_NE(first.kernelThread, connection);
    EXPECT_EQ(count(connection), 1);
    EXPECT_EQ(count(first.kernelThread), 1);
    EXPECT_EQ(raiser->kinds().front(), ThreadPriorityKind::realtime);
    s.call(InjectorIPCRequest::status());
    EXPECT_EQ(raiser->raised().size(), 2U);

    raiser->demote();
    const auto again = s.call(InjectorIPCRequest::status());
    ASSERT_EQ(again.kernelThread, first.kernelThread);
    EXPECT_EQ(count(connection), 2);
    EXPECT_EQ(count(first.kernelThread), 2);
    std::lock_guard guard(linesMutex);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(lines.front().starts_with("input: real-time priority dropped: ")) << lines.front();
}

}  // namespace
}  // namespace veltrin
