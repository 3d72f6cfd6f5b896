#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "DiscoveryTestSupport.hpp"
#include "PeerLink/BonjourBrowserCore.hpp"

namespace veltrin {
namespace {

using namespace testing_discovery;

// Everything the three handlers heard, in order, as text for short expectations.
struct Recorder {
    std::vector<std::string> heard;

    static std::string names(const std::vector<DiscoveredPeer>& list) {
        std::string text;
        for (const auto& p : list) text += (text.empty() ? "" : ",") + p.displayName;
        return text;
    }

    void attach(BonjourBrowserCore& core) {
        core.setOnUpdate([this](const BonjourBrowserUpdate& update) {
            if (auto* peers = std::get_if<BonjourBrowserUpdate::Peers>(&update.value)) {
                heard.push_back("update.peers[" + names(peers->list) + "]");
            } else if (auto* failed = std::get_if<BonjourBrowserUpdate::Failed>(&update.value)) {
                heard.push_back("update.failed(" + std::to_string(failed->error.code) + ")");
            } else {
                heard.push_back("update.ready");
            }
        });
        core.setOnPeersChanged([this](const std::vector<DiscoveredPeer>& list) { heard.push_back("peers[" + names(list) + "]"); });
        core.setOnError([this](const BonjourBrowserError& error) { heard.push_back("error(" + std::to_string(error.code) + ")"); });
    }
};

const BonjourBrowserError denied{BonjourBrowserErrorDomain::dns, BonjourBrowserError::dnsPolicyDeniedCode};

TEST(BonjourBrowserCore, EventsChangeTheTableAndReportOnlyChanges) {
    struct Case {
        const char* what;
        std::vector<BonjourBrowserEvent> before;
        BonjourBrowserEvent event;
        std::string list;                // names returned by apply
        std::vector<std::string> heard;  // reported by that event
    };
    auto moved = peer("A", 60000);
    const Case cases[] = {
        {"added appends", {}, BonjourBrowserEvent::added(peer("A")), "A", {"update.peers[A]", "peers[A]"}},
        {"updated is added alike", {BonjourBrowserEvent::added(peer("A"))}, BonjourBrowserEvent::updated(peer("B")), "A,B",
         {"update.peers[A,B]", "peers[A,B]"}},
        {"identical entry changes nothing", {BonjourBrowserEvent::added(peer("A"))}, BonjourBrowserEvent::updated(peer("A")),
         "A", {}},
        {"changed entry replaced in place",
         {BonjourBrowserEvent::added(peer("A")), BonjourBrowserEvent::added(peer("B"))},
         BonjourBrowserEvent::updated(moved), "A,B", {"update.peers[A,B]", "peers[A,B]"}},
        {"removed drops the name", {BonjourBrowserEvent::added(peer("A")), BonjourBrowserEvent::added(peer("B"))},
         BonjourBrowserEvent::removed("A"), "B", {"update.peers[B]", "peers[B]"}},
        {"removed unknown name changes nothing", {BonjourBrowserEvent::added(peer("A"))}, BonjourBrowserEvent::removed("Z"),
         "A", {}},
        {"ready reports ready only", {BonjourBrowserEvent::added(peer("A"))}, BonjourBrowserEvent::ready(), "A",
         {"update.ready"}},
        {"waiting reports a failure and keeps the table", {BonjourBrowserEvent::added(peer("A"))},
         BonjourBrowserEvent::waiting(denied), "A", {"update.failed(-65570)", "error(-65570)"}},
        {"failed reports a failure and keeps the table", {BonjourBrowserEvent::added(peer("A"))},
         BonjourBrowserEvent::failed({BonjourBrowserErrorDomain::dns, -26}), "A", {"update.failed(-26)", "error(-26)"}},
    };
    for (const auto& c : cases) {
        BonjourBrowserCore core;
        for (const auto& e : c.before) core.apply(e);
        Recorder recorder;
        recorder.attach(core);
        EXPECT_EQ(Recorder::names(core.apply(c.event)), c.list) << c.what;
        EXPECT_EQ(recorder.heard, c.heard) << c.what;
        EXPECT_EQ(Recorder::names(core.currentPeers()), c.list) << c.what;
    }
}

TEST(BonjourBrowserCore, ReplacedEntryKeepsItsPlaceAndRemovedNameComesBackAtTheEnd) {
    BonjourBrowserCore core;
    core.apply(BonjourBrowserEvent::added(peer("A")));
    core.apply(BonjourBrowserEvent::added(peer("B")));
    core.apply(BonjourBrowserEvent::updated(peer("A", 60000)));
    auto list = core.currentPeers();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], peer("A", 60000));
    core.apply(BonjourBrowserEvent::removed("A"));
    EXPECT_EQ(Recorder::names(core.apply(BonjourBrowserEvent::added(peer("A")))), "B,A");
}

TEST(BonjourBrowserCore, WaitingWithThePolicyDeniedCodeIsAPolicyDeniedFailure) {
    BonjourBrowserCore core;
    std::optional<BonjourBrowserUpdate> update;
    core.setOnUpdate([&](const BonjourBrowserUpdate& u) { update = u; });
    core.apply(BonjourBrowserEvent::waiting(denied));
    ASSERT_TRUE(update);
    auto* failed = std::get_if<BonjourBrowserUpdate::Failed>(&update->value);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->error.isPolicyDenied());
}

TEST(BonjourBrowserCore, CancelledCoreIgnoresEventsAndSetters) {
    BonjourBrowserCore core;
    core.apply(BonjourBrowserEvent::added(peer("A")));
    Recorder recorder;
    recorder.attach(core);
    core.cancel();
    recorder.attach(core);  // ignored
    EXPECT_TRUE(core.apply(BonjourBrowserEvent::added(peer("B"))).empty());
    EXPECT_TRUE(core.apply(BonjourBrowserEvent::ready()).empty());
    EXPECT_TRUE(core.apply(BonjourBrowserEvent::failed(denied)).empty());
    EXPECT_TRUE(recorder.heard.empty());
    EXPECT_EQ(Recorder::names(core.currentPeers()), "A");
}

TEST(BonjourBrowserCore, HandlersMayReenterTheCoreAndReplaceOrCancelThemselves) {
    BonjourBrowserCore core;
    std::vector<std::string> heard;
    // A handler that reads the table, applies a further event and replaces itself.
    core.setOnPeersChanged([&](const std::vector<DiscoveredPeer>& list) {
        heard.push_back("first:" + Recorder::names(core.currentPeers()));
        core.setOnPeersChanged([&](const std::vector<DiscoveredPeer>& again) { heard.push_back("second:" + Recorder::names(again)); });
        if (list.size() == 1) core.apply(BonjourBrowserEvent::added(peer("B")));
    });
    // apply returns the list it built before calling the handlers.
    EXPECT_EQ(Recorder::names(core.apply(BonjourBrowserEvent::added(peer("A")))), "A");
    EXPECT_EQ(Recorder::names(core.currentPeers()), "A,B");
    EXPECT_EQ(heard, (std::vector<std::string>{"first:A", "second:A,B"}));

    // Cancelling from the update handler silences the rest of that event.
    heard.clear();
    core.setOnUpdate([&](const BonjourBrowserUpdate&) {
        heard.push_back("update");
        core.cancel();
    });
    core.apply(BonjourBrowserEvent::added(peer("C")));
    EXPECT_EQ(heard, (std::vector<std::string>{"update"}));
}

// One computer per name, each at an address of its own.
DiscoveredPeer peerAt(const std::string& name, const std::string& address) {
    DiscoveredPeer found = peer(name);
    found.endpoint.address = address;
    return found;
}

TEST(BonjourBrowserCore, KeepsAtMostItsMaximumOfServicesAndMakesRoomAsTheyLeave) {
    BonjourBrowserCore core;
    Recorder recorder;
    for (int i = 0; i < 10000; ++i) {
        core.apply(BonjourBrowserEvent::added(peerAt("N" + std::to_string(i), "10.1." + std::to_string(i / 256) + "." +
                                                                                  std::to_string(i % 256))));
    }
    const auto kept = core.currentPeers();
    ASSERT_EQ(kept.size(), BonjourBrowserCore::maximumPeers);
    EXPECT_EQ(kept.front().displayName, "N0");
    EXPECT_EQ(kept.back().displayName, "N" + std::to_string(BonjourBrowserCore::maximumPeers - 1));

    // One beyond the table is ignored without a report; one kept still updates.
    recorder.attach(core);
    core.apply(BonjourBrowserEvent::added(peerAt("late", "10.2.0.1")));
    EXPECT_TRUE(recorder.heard.empty());
    core.apply(BonjourBrowserEvent::updated(peer("N0", 60000)));
    EXPECT_EQ(recorder.heard.size(), 2U);

    // A service that leaves makes room for the next one announced.
    core.apply(BonjourBrowserEvent::removed("N1"));
    core.apply(BonjourBrowserEvent::added(peerAt("late", "10.2.0.1")));
    EXPECT_EQ(core.currentPeers().size(), BonjourBrowserCore::maximumPeers);
    EXPECT_EQ(core.currentPeers().back().displayName, "late");
}

// A neighbour that announces the whole table's worth of names before the host does cannot hide
// the host: the neighbour's oldest name gives way, and the host's stays however many follow.
TEST(BonjourBrowserCore, ANeighbourAnnouncingManyNamesCannotHideAComputerThatAnnouncesOne) {
    BonjourBrowserCore core;
    for (std::size_t i = 0; i < BonjourBrowserCore::maximumPeers; ++i) {
        core.apply(BonjourBrowserEvent::added(peerAt("spam" + std::to_string(i), "192.0.2.66")));
    }
    core.apply(BonjourBrowserEvent::added(peerAt("Mesa de trabajo", "192.0.2.10")));
    for (int i = 64; i < 1000; ++i) core.apply(BonjourBrowserEvent::added(peerAt("spam" + std::to_string(i), "192.0.2.66")));
    const auto kept = core.currentPeers();
    EXPECT_EQ(kept.size(), BonjourBrowserCore::maximumPeers);
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const DiscoveredPeer& p) { return p.displayName == "Mesa de trabajo"; }), 1);
    EXPECT_EQ(kept.back().displayName, "spam999");
}

}  // namespace
}  // namespace veltrin
