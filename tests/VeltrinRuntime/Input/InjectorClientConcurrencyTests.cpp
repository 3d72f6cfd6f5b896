#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VeltrinRuntime/Input/InjectorClientHarness.hpp"

namespace veltrin::runtime_test {
namespace {

using namespace ipc_test;

using namespace std::chrono_literals;

// Three threads queue batches while the helper answers from a thread of its own and every
// completion of the first thread's commands queues one more from inside its call.
TEST(InjectorClientConcurrency, EnqueuesFromThreadsRepliesFromAnotherAndReentrantCompletions) {
    InjectorClientRig rig;
    rig.armed();
    auto& client = *rig.client;

    constexpr int threads = 3;
    constexpr int perThread = 40;
    constexpr int expectedTotal = threads * perThread + perThread;

    std::mutex lock;
    std::condition_variable allDone;
    std::vector<std::vector<int>> completedPerThread(threads + 1);
    int completed = 0;
    int failures = 0;
    std::atomic<std::uint64_t> nextSequence{1000};

    const auto record = [&](int source, int index) {
        return [&, source, index](InjectorClientResult result) {
            std::lock_guard guard(lock);
            if (!result) ++failures;
            completedPerThread[source].push_back(index);
            if (++completed == expectedTotal) allDone.notify_all();
        };
    };

    std::atomic<bool> stop{false};
    std::thread helper([&] {
        while (!stop) {
            auto request = rig.transport->waitForRequest(20ms);
            if (!request) continue;
            rig.transport->reply(ScriptedInjectorClientTransport::acceptingResponse(*request, idleStatus()));
        }
    });

    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                auto done = record(t, i);
                InjectorClient::Completion completion = done;
                if (t == 0) {
                    completion = [&, done, i](InjectorClientResult result) {
                        client.sendReliableBatch(keyBatch(1, nextSequence++), record(threads, i));
                        done(std::move(result));
                    };
                }
                client.sendReliableBatch(keyBatch(1, nextSequence++), completion);
            }
        });
    }
    for (auto& s : senders) s.join();

    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(allDone.wait_for(guard, 60s, [&] { return completed == expectedTotal; }))
            << completed << " of " << expectedTotal << " completed";
    }
    stop = true;
    helper.join();

    std::lock_guard guard(lock);
    EXPECT_EQ(failures, 0);
    for (int t = 0; t < threads; ++t) {
        std::vector<int> inOrder(perThread);
        for (int i = 0; i < perThread; ++i) inOrder[i] = i;
        EXPECT_EQ(completedPerThread[t], inOrder) << "thread " << t << " completed out of order";
    }
    const auto s = client.snapshot();
    EXPECT_EQ(s.pendingItemCount, 0);
    EXPECT_EQ(s.pendingByteCount, 0);
    EXPECT_FALSE(s.operationInFlight);
    EXPECT_FALSE(s.cleanupUncertain);
}

// Losses and disconnects race with enqueues and replies; every command still completes once.
TEST(InjectorClientConcurrency, LossesAndDisconnectsRacingWithTraffic) {
    InjectorClientRig rig;
    auto& client = *rig.client;
    std::atomic<int> completed{0};
    std::atomic<int> issued{0};
    std::atomic<bool> stop{false};

    std::thread helper([&] {
        int n = 0;
        while (!stop) {
            auto request = rig.transport->waitForRequest(5ms);
            if (!request) continue;
            if (++n % 17 == 0) {
                rig.transport->loseConnection();
            } else {
                rig.transport->reply(ScriptedInjectorClientTransport::acceptingResponse(*request, idleStatus()));
            }
        }
    });
    std::thread disconnector([&] {
        while (!stop) {
            std::this_thread::sleep_for(3ms);
            client.disconnect();
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < 2; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                issued += 4;
                const auto done = [&](InjectorClientResult) { ++completed; };
                client.connect(done);
                client.bindControllerSession(session(7), done);
                client.recover(false, done);
                client.sendReliableBatch(keyBatch(1), done);
            }
        });
    }
    for (auto& s : senders) s.join();
    stop = true;
    disconnector.join();
    helper.join();
    client.disconnect();  // fails whatever is still outstanding
    EXPECT_EQ(completed.load(), issued.load());
    EXPECT_EQ(client.snapshot().pendingItemCount, 0);
}

}  // namespace
}  // namespace veltrin::runtime_test
