#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "VeltrinRuntime/Support/RovoriRuntimeNetworkAccess.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeShutdownRig.hpp"

namespace veltrin {
namespace {

using test_support::endsTrue;
using test_support::Latch;
using test_support::NetworkAccess;
using test_support::NetworkHarness;
using test_support::RovoriRuntimeHarnessOptions;
using test_support::StartedOperation;

// The main executor never waits on a link worker's queue: a listener whose teardown hangs
// (its stop completion never comes) cannot hold up the runtime's stop beyond its time-out.
TEST(RovoriRuntimeNetworkStop, AStopEndsWithinItsTimeOutWhileTheListenersTeardownHangs) {
    auto makeGate = std::make_shared<Latch>();
    ActiveConfig config;
    config.role = RuntimeRole::host;
    config.expectedPeerID = configuration_test::peerB();
    config.credentialID = configuration_test::credentialA();
    RovoriRuntimeHarnessOptions options;
    options.mode = RuntimeMode::measuring(config);
    options.activeConfig = config;
    auto making = std::make_shared<std::atomic<bool>>(false);
    options.adjust = [makeGate, making](RuntimeDependencies& deps) {
        auto make = deps.makeListener;
        deps.makeListener = [make, makeGate, making](const RuntimeLinkConfiguration& link,
                                                     std::function<double()> clock) {
            making->store(true);
            makeGate->wait();
            return make(link, std::move(clock));
        };
    };
    NetworkHarness h(options);
    ManualRuntimeScheduler& main = *h.harness.scheduler;
    h.network->listenerStop->hold();

    // The listener's start turn is under way when the test lets it finish; its completion then
    // waits on the main executor, which the test has not run yet.
    StartedOperation<bool> start(main, NetworkAccess::startNetwork(h.runtime()));
    for (int i = 0; i < 400 && !making->load(); ++i) start.endsWithoutMoreTime(std::chrono::milliseconds(50));
    ASSERT_TRUE(makeGate->waitUntilWaiting());
    makeGate->open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (h.network->listeners().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(h.network->listeners().size(), 1u);
    // The start turn installs the listener right after it is made.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A teardown queued meanwhile (a drain's or a stop's) hangs on the worker's queue.
    NetworkAccess::requestListenerStop(h.runtime());
    while (h.network->listenerStop->stops() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(h.network->listenerStop->stops(), 1);

    // Driven on a thread of its own: a main executor that waits on the queue would never return.
    std::promise<bool> outcome;
    std::future<bool> stopped = outcome.get_future();
    std::thread driver([&] {
        StartedOperation<bool> stop(main, endsTrue(h.runtime().stop(2000)));
        bool ended = false;
        for (int step = 0; step < 22 && !ended; ++step) {
            main.advance(100);
            ended = stop.endsWithoutMoreTime(std::chrono::milliseconds(20));
        }
        outcome.set_value(ended);
    });
    const bool ended = stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready && stopped.get();
    // Still held while the stop ended; let it go so that nothing outlives the test.
    EXPECT_EQ(h.network->listenerStop->stops(), 1);
    h.network->listenerStop->release();
    driver.join();
    EXPECT_TRUE(ended) << "the stop did not end within its 2000 ms";
    EXPECT_TRUE(h.network->listenerStop->waitCompleted(1));
    test_support::letLateWorkFinish(main);
}

}  // namespace
}  // namespace veltrin
