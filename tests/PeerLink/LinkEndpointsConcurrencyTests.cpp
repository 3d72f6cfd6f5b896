#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "LinkTestValues.hpp"
#include "Support/LinkEndpointPair.hpp"

namespace veltrin {
namespace {

using namespace testing;
namespace tv = testvalues;

// Reliable input from several threads at once, while the link queue seals and writes its own
// records (pings, control messages): every batch is delivered once, each thread's in the order
// it sent them, and the session stays up.
TEST(LinkEndpointsConcurrency, ReliableInputFromSeveralThreadsBesideTheQueuesOwnSends) {
    // Before the endpoints, so they outlive the link threads' last completions.
    Recorder<bool> delivered, controlsSent;
    HostEndpoint host;
    SatelliteEndpoint satellite;
    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(host.linkStates.waitFor([](const auto& v) { return !v.empty() && v.back(); }));
    ASSERT_TRUE(satellite.linkStates.waitFor([](const auto& v) { return !v.empty() && v.back(); }));
    const SessionID session = satellite.contexts.values()[0].sessionID();
    const LeaseFenceIdentity fence{session, tv::epoch(1), tv::generation(1)};
    const ControlMessage panic =
        ControlMessage::panicHost(PanicHostControl{session, std::nullopt, PanicHostReason::shortcut});
    auto batch = [&](std::uint64_t seq) {
        return ReliableInputControl::batch(tv::must(ReliableEventBatch::make({tv::keyEvent(seq, fence)})));
    };
    // The first goes through the queue, which then knows the driver for the others.
    host.listener->sendReliableInput(batch(1), delivered.sink());
    ASSERT_TRUE(satellite.reliable.waitForCount(1));

    constexpr std::uint64_t threads = 4, perThread = 40, controls = 20;
    std::vector<std::thread> senders;
    for (std::uint64_t t = 1; t <= threads; ++t) {
        senders.emplace_back([&, t] {
            for (std::uint64_t i = 1; i <= perThread; ++i) {
                host.listener->sendReliableInput(batch(t * 1000 + i), delivered.sink());
            }
        });
    }
    for (std::uint64_t i = 1; i <= controls; ++i) {
        host.listener->sendPing(i);
        host.listener->sendControl(panic, controlsSent.sink());
    }
    for (auto& sender : senders) sender.join();

    const std::size_t total = 1 + threads * perThread;
    ASSERT_TRUE(delivered.waitForCount(total));
    ASSERT_TRUE(controlsSent.waitForCount(controls));
    ASSERT_TRUE(satellite.reliable.waitForCount(total));
    ASSERT_TRUE(satellite.controls.waitForCount(controls));
    EXPECT_EQ(delivered.values(), std::vector<bool>(total, true));
    EXPECT_EQ(controlsSent.values(), std::vector<bool>(controls, true));
    std::vector<std::uint64_t> lastOf(threads + 1, 0);
    for (const auto& [received, at] : satellite.reliable.values()) {
        const auto& events = std::get<ReliableEventBatch>(received.value).events();
        ASSERT_EQ(events.size(), 1u);
        const std::uint64_t seq = events[0].sequence.rawValue();
        const std::uint64_t thread = seq / 1000;
        ASSERT_LE(thread, threads);
        EXPECT_GT(seq, lastOf[thread]) << "out of its thread's order";
        lastOf[thread] = seq;
    }
    EXPECT_EQ(satellite.reliable.size(), total);
    EXPECT_EQ(host.linkStates.values(), std::vector<bool>{true});
    EXPECT_EQ(satellite.linkStates.values(), std::vector<bool>{true});
}

}  // namespace
}  // namespace veltrin
