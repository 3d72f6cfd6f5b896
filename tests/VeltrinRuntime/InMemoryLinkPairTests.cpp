#include "Support/InMemoryLinkPair.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrin::test_support {
namespace {

// Everything one end's handlers saw, in order.
struct Seen {
    std::vector<std::string> log;
    std::vector<LinkSessionContext> contexts;

    template <typename End>
    void attach(End& end) {
        end.setOnLinkStateChange([this](bool up) { log.push_back(up ? "up" : "down"); });
        end.setOnSessionContext([this](const LinkSessionContext& c) {
            contexts.push_back(c);
            log.push_back("context");
        });
        end.setOnControlMessage([this](const ControlMessage&, double at) { log.push_back("control@" + std::to_string(int(at))); });
        end.setOnReliableInputPathClosed([this](const SessionID&) { log.push_back("path closed"); });
        end.setOnMotionLaneStatus([this](const MotionLaneStatus& s, double) { log.push_back(s.active ? "lane on" : "lane off"); });
    }
};

TEST(InMemoryLinkPair, CarriesLinkStatesContextsReportsAndControlBetweenTheEnds) {
    double now = 40;
    const PeerID hostID = PeerID::random();
    const PeerID satelliteID = PeerID::random();
    InMemoryLinkPair pair(hostID, satelliteID, [&] { return now; });
    Seen host, satellite;
    host.attach(*pair.listener());
    satellite.attach(*pair.dialer());
    std::vector<double> reportsAt;
    pair.listener()->setOnReport([&](const GazeReport&, double at) { reportsAt.push_back(at); });
    std::vector<std::string> connectivity;
    pair.dialer()->setOnConnectivityEvent([&](const TransportConnectivityEvent& e) {
        connectivity.push_back(e == TransportConnectivityEvent::ready() ? "ready" : "connecting");
    });

    const ControlMessage message = ControlMessage::capabilities(LinkCapabilities::measuringLink);
    std::vector<bool> completions;
    auto record = [&](bool sent) { completions.push_back(sent); };
    // Nothing crosses while the link is down.
    pair.listener()->sendControl(message, record);
    pair.dialer()->enqueue(GazeReport{}, 100, std::nullopt, record);

    pair.dialer()->connect("host.local", 48620);
    pair.bringUp(7);
    pair.dialer()->send(GazeReport{}, std::nullopt);
    now = 55;
    pair.listener()->sendControl(message, record);
    pair.dialer()->sendControl(message, record);
    pair.listener()->setMotionAuthorityFence(std::nullopt, record);
    pair.setMotionLane(true);
    pair.bringDown();
    pair.dialer()->sendControl(message, record);

    EXPECT_EQ(completions, (std::vector<bool>{false, false, true, true, true, false}));
    EXPECT_EQ(reportsAt, (std::vector<double>{40}));
    EXPECT_EQ(connectivity, (std::vector<std::string>{"connecting", "ready"}));
    EXPECT_EQ(pair.dialled(), (std::vector<std::string>{"host.local:48620"}));
    EXPECT_EQ(host.log, (std::vector<std::string>{"up", "context", "control@55", "lane on", "path closed", "down"}));
    EXPECT_EQ(satellite.log, (std::vector<std::string>{"up", "context", "control@55", "lane on", "path closed", "down"}));
    ASSERT_EQ(host.contexts.size(), 1U);
    ASSERT_EQ(satellite.contexts.size(), 1U);
    EXPECT_EQ(host.contexts[0].localRole(), PeerRole::host);
    EXPECT_EQ(host.contexts[0].remotePeerID(), satelliteID);
    EXPECT_EQ(satellite.contexts[0].localRole(), PeerRole::satellite);
    EXPECT_EQ(satellite.contexts[0].remotePeerID(), hostID);
    EXPECT_EQ(host.contexts[0].sessionID(), satellite.contexts[0].sessionID());
}

}  // namespace
}  // namespace veltrin::test_support
