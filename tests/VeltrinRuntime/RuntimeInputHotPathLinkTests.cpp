#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/PeerLink/Support/LinkEndpointPair.hpp"
#include "tests/VeltrinRuntime/RuntimeInputHotPathHarness.hpp"

namespace veltrin {
namespace {

using namespace hot_path_test;
using veltrin::testing::HostEndpoint;
using veltrin::testing::SatelliteEndpoint;

HostRoutePermit linkPermit(const SessionID& id) {
    const LeaseFenceIdentity leaseFence{id, *EpochID::make(1), *LeaseGeneration::make(1)};
    const auto proof = MotionRouteProof::make(id, 1, 1, 1, at(10'000), 2);
    return *HostRoutePermit::make(leaseFence, at(10'000), HostRouteAuthorityState::routeSatellite, *proof, 2);
}

// The link admits only a few reliable items not yet on its control path and releases them on
// its own queue; a burst handed over from that queue (as held events are released) must not
// overflow it, nor be overtaken by a live key from the tap's thread.
TEST(RuntimeInputHotPathLink, ABurstFromTheLinkQueueArrivesInSequenceOrderAndTheLinkStaysUp) {
    HostEndpoint host;
    SatelliteEndpoint satellite;
    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(host.contexts.waitForCount(1));
    ASSERT_TRUE(satellite.linkStates.waitFor([](const auto& v) { return !v.empty() && v.back(); }));
    const auto context = host.contexts.values()[0];

    HostRig rig;
    rig.installNeutralBaseline();
    const auto listener = host.listener;
    rig.hotPath->activate(
        context,
        [listener](const ReliableInputControl& item, RuntimeInputHotPath::SendCompletion done) {
            listener->sendReliableInput(item, std::move(done));
        },
        {}, {});
    const auto permit = linkPermit(context.sessionID());
    ASSERT_TRUE(RuntimeInputHotPathTestAccess::installRoute(*rig.hotPath, permit));

    // The fence setter answers on the link's queue; held events are released from there.
    std::thread liveKey;
    std::promise<void> released;
    listener->setMotionAuthorityFence(permit.fence(), [&](bool) {
        liveKey = std::thread([&] { rig.send(keyDown(40)); });
        for (std::uint16_t i = 0; i < 15; ++i) {
            rig.send(keyDown(i + 1));
            rig.send(keyUp(i + 1));
        }
        for (int click = 0; click < 3; ++click) {
            rig.send(buttonDown(1));
            rig.send(buttonUp(1));
        }
        released.set_value();
    });
    released.get_future().wait();
    liveKey.join();
    // 30 keys, 6 buttons (barrier and batch each) and the live key.
    constexpr std::size_t expected = 30 + 12 + 1;
    ASSERT_TRUE(satellite.reliable.waitForCount(expected));

    std::vector<ReliableInputControl> items;
    for (const auto& [item, at] : satellite.reliable.values()) items.push_back(item);
    const auto sequences = carried(items);
    ASSERT_EQ(sequences.size(), expected);
    for (std::size_t i = 0; i < sequences.size(); ++i) EXPECT_EQ(sequences[i].first, i + 1) << "item " << i;
    EXPECT_EQ(satellite.linkStates.values(), std::vector<bool>{true});
    EXPECT_TRUE(satellite.pathsClosed.values().empty());
    EXPECT_TRUE(rig.reports.kinds().empty());
    // The host's answers may trail what the satellite received.
    for (int i = 0; i < 1000 && rig.pending() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(rig.pending(), 0);
}

}  // namespace
}  // namespace veltrin
