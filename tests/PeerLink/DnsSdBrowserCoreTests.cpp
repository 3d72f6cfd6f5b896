#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "DiscoveryTestSupport.hpp"
#include "PeerLink/DnsSdBrowserCore.hpp"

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

    void attach(DnsSdBrowserCore& core) {
        core.setOnUpdate([this](const DnsSdBrowserUpdate& update) {
            if (auto* peers = std::get_if<DnsSdBrowserUpdate::Peers>(&update.value)) {
                heard.push_back("update.peers[" + names(peers->list) + "]");
            } else if (auto* failed = std::get_if<DnsSdBrowserUpdate::Failed>(&update.value)) {
                heard.push_back("update.failed(" + std::to_string(failed->error.code) + ")");
            } else {
                heard.push_back("update.ready");
            }
        });
        core.setOnPeersChanged([this](const std::vector<DiscoveredPeer>& list) { heard.push_back("peers[" + names(list) + "]"); });
        core.setOnError([this](const DnsSdBrowserError& error) { heard.push_back("error(" + std::to_string(error.code) + ")"); });
    }
};

const DnsSdBrowserError denied{DnsSdBrowserErrorDomain::dns, DnsSdBrowserError::dnsPolicyDeniedCode};

TEST(DnsSdBrowserCore, EventsChangeTheTableAndReportOnlyChanges) {
    struct Case {
        const char* what;
        std::vector<DnsSdBrowserEvent> before;
        DnsSdBrowserEvent event;
        std::string list;                // names returned by apply
        std::vector<std::string> heard;  // reported by that event
    };
    auto moved = peer("A", 60000);
    const Case cases[] = {
        {"added appends", {}, DnsSdBrowserEvent::added(peer("A")), "A", {"update.peers[A]", "peers[A]"}},
        {"updated is added alike", {DnsSdBrowserEvent::added(peer("A"))}, DnsSdBrowserEvent::updated(peer("B")), "A,B",
         {"update.peers[A,B]", "peers[A,B]"}},
        {"identical entry changes nothing", {DnsSdBrowserEvent::added(peer("A"))}, DnsSdBrowserEvent::updated(peer("A")),
         "A", {}},
        {"changed entry replaced in place",
         {DnsSdBrowserEvent::added(peer("A")), DnsSdBrowserEvent::added(peer("B"))},
         DnsSdBrowserEvent::updated(moved), "A,B", {"update.peers[A,B]", "peers[A,B]"}},
        {"removed drops the name", {DnsSdBrowserEvent::added(peer("A")), DnsSdBrowserEvent::added(peer("B"))},
         DnsSdBrowserEvent::removed("A"), "B", {"update.peers[B]", "peers[B]"}},
        {"removed unknown name changes nothing", {DnsSdBrowserEvent::added(peer("A"))}, DnsSdBrowserEvent::removed("Z"),
         "A", {}},
        {"ready reports ready only", {DnsSdBrowserEvent::added(peer("A"))}, DnsSdBrowserEvent::ready(), "A",
         {"update.ready"}},
        {"waiting reports a failure and keeps the table", {DnsSdBrowserEvent::added(peer("A"))},
         DnsSdBrowserEvent::waiting(denied), "A", {"update.failed(-65570)", "error(-65570)"}},
        {"failed reports a failure and keeps the table", {DnsSdBrowserEvent::added(peer("A"))},
         DnsSdBrowserEvent::failed({DnsSdBrowserErrorDomain::dns, -26}), "A", {"update.failed(-26)", "error(-26)"}},
    };
    for (const auto& c : cases) {
        DnsSdBrowserCore core;
        for (const auto& e : c.before) core.apply(e);
        Recorder recorder;
        recorder.attach(core);
        EXPECT_EQ(Recorder::names(core.apply(c.event)), c.list) << c.what;
        EXPECT_EQ(recorder.heard, c.heard) << c.what;
        EXPECT_EQ(Recorder::names(core.currentPeers()), c.list) << c.what;
    }
}

TEST(DnsSdBrowserCore, ReplacedEntryKeepsItsPlaceAndRemovedNameComesBackAtTheEnd) {
    DnsSdBrowserCore core;
    core.apply(DnsSdBrowserEvent::added(peer("A")));
    core.apply(DnsSdBrowserEvent::added(peer("B")));
    core.apply(DnsSdBrowserEvent::updated(peer("A", 60000)));
    auto list = core.currentPeers();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], peer("A", 60000));
    core.apply(DnsSdBrowserEvent::removed("A"));
    EXPECT_EQ(Recorder::names(core.apply(DnsSdBrowserEvent::added(peer("A")))), "B,A");
}

TEST(DnsSdBrowserCore, WaitingWithThePolicyDeniedCodeIsAPolicyDeniedFailure) {
    DnsSdBrowserCore core;
    std::optional<DnsSdBrowserUpdate> update;
    core.setOnUpdate([&](const DnsSdBrowserUpdate& u) { update = u; });
    core.apply(DnsSdBrowserEvent::waiting(denied));
    ASSERT_TRUE(update);
    auto* failed = std::get_if<DnsSdBrowserUpdate::Failed>(&update->value);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->error.isPolicyDenied());
}

TEST(DnsSdBrowserCore, CancelledCoreIgnoresEventsAndSetters) {
    DnsSdBrowserCore core;
    core.apply(DnsSdBrowserEvent::added(peer("A")));
    Recorder recorder;
    recorder.attach(core);
    core.cancel();
    recorder.attach(core);  // ignored
    EXPECT_TRUE(core.apply(DnsSdBrowserEvent::added(peer("B"))).empty());
    EXPECT_TRUE(core.apply(DnsSdBrowserEvent::ready()).empty());
    EXPECT_TRUE(core.apply(DnsSdBrowserEvent::failed(denied)).empty());
    EXPECT_TRUE(recorder.heard.empty());
    EXPECT_EQ(Recorder::names(core.currentPeers()), "A");
}

TEST(DnsSdBrowserCore, HandlersMayReenterTheCoreAndReplaceOrCancelThemselves) {
    DnsSdBrowserCore core;
    std::vector<std::string> heard;
    // A handler that reads the table, applies a further event and replaces itself.
    core.setOnPeersChanged([&](const std::vector<DiscoveredPeer>& list) {
        heard.push_back("first:" + Recorder::names(core.currentPeers()));
        core.setOnPeersChanged([&](const std::vector<DiscoveredPeer>& again) { heard.push_back("second:" + Recorder::names(again)); });
        if (list.size() == 1) core.apply(DnsSdBrowserEvent::added(peer("B")));
    });
    // apply returns the list it built before calling the handlers.
    EXPECT_EQ(Recorder::names(core.apply(DnsSdBrowserEvent::added(peer("A")))), "A");
    EXPECT_EQ(Recorder::names(core.currentPeers()), "A,B");
    EXPECT_EQ(heard, (std::vector<std::string>{"first:A", "second:A,B"}));

    // Cancelling from the update handler silences the rest of that event.
    heard.clear();
    core.setOnUpdate([&](const DnsSdBrowserUpdate&) {
        heard.push_back("update");
        core.cancel();
    });
    core.apply(DnsSdBrowserEvent::added(peer("C")));
    EXPECT_EQ(heard, (std::vector<std::string>{"update"}));
}

// One computer per name, each at an address of its own.
DiscoveredPeer peerAt(const std::string& name, const std::string& address) {
    DiscoveredPeer found = peer(name);
    found.endpoint.address = address;
    return found;
}

TEST(DnsSdBrowserCore, KeepsAtMostItsMaximumOfServicesAndMakesRoomAsTheyLeave) {
    DnsSdBrowserCore core;
    Recorder recorder;
    for (int i = 0; i < 10000; ++i) {
        core.apply(DnsSdBrowserEvent::added(peerAt("N" + std::to_string(i), "10.1." + std::to_string(i / 256) + "." +
                                                                                  std::to_string(i % 256))));
    }
    const auto kept = core.currentPeers();
    ASSERT_EQ(kept.size(), DnsSdBrowserCore::maximumPeers);
    // The newest names are kept.
    const int first = 10000 - static_cast<int>(DnsSdBrowserCore::maximumPeers);
    EXPECT_EQ(kept.front().displayName, "N" + std::to_string(first));
    EXPECT_EQ(kept.back().displayName, "N9999");

    // One kept updates in place, and one beyond the table takes the place of the name
    // announced least recently.
    recorder.attach(core);
    core.apply(DnsSdBrowserEvent::updated(peer("N" + std::to_string(first), 60000)));
    EXPECT_EQ(recorder.heard.size(), 2U);
    core.apply(DnsSdBrowserEvent::added(peerAt("late", "10.2.0.1")));
    EXPECT_EQ(recorder.heard.size(), 4U);
    const auto afterLate = core.currentPeers();
    EXPECT_EQ(afterLate.size(), DnsSdBrowserCore::maximumPeers);
    EXPECT_EQ(afterLate.front().displayName, "N" + std::to_string(first)) << "announced again, so it stays";
    EXPECT_EQ(afterLate[1].displayName, "N" + std::to_string(first + 2));
    EXPECT_EQ(afterLate.back().displayName, "late");

    // A service that leaves makes room for the next one announced.
    core.apply(DnsSdBrowserEvent::removed("N9999"));
    core.apply(DnsSdBrowserEvent::added(peerAt("later", "10.2.0.2")));
    EXPECT_EQ(core.currentPeers().size(), DnsSdBrowserCore::maximumPeers);
    EXPECT_EQ(core.currentPeers()[1].displayName, "N" + std::to_string(first + 2));
    EXPECT_EQ(core.currentPeers().back().displayName, "later");
}

// A neighbour that announces the whole table's worth of names before the host does cannot hide
// the host: the neighbour's oldest name gives way, and the host's stays however many follow.
TEST(DnsSdBrowserCore, ANeighbourAnnouncingManyNamesCannotHideAComputerThatAnnouncesOne) {
    DnsSdBrowserCore core;
    for (std::size_t i = 0; i < DnsSdBrowserCore::maximumPeers; ++i) {
        core.apply(DnsSdBrowserEvent::added(peerAt("spam" + std::to_string(i), "192.0.2.66")));
    }
    core.apply(DnsSdBrowserEvent::added(peerAt("Mesa de trabajo", "192.0.2.10")));
    for (int i = 64; i < 1000; ++i) core.apply(DnsSdBrowserEvent::added(peerAt("spam" + std::to_string(i), "192.0.2.66")));
    const auto kept = core.currentPeers();
    EXPECT_EQ(kept.size(), DnsSdBrowserCore::maximumPeers);
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const DiscoveredPeer& p) { return p.displayName == "Mesa de trabajo"; }), 1);
    EXPECT_EQ(kept.back().displayName, "spam999");
}

// A neighbour that announces the whole table's worth of names, each at its own address, cannot
// hide the host either: the host's name is taken in, and it stays while browse results keep
// naming it, however many new names the neighbour announces.
TEST(DnsSdBrowserCore, ANeighbourAnnouncingManyNamesAtAsManyAddressesCannotHideTheHost) {
    DnsSdBrowserCore core;
    const auto neighbour = [](int i) { return peerAt("spam" + std::to_string(i), "192.0.2." + std::to_string(i)); };
    const int full = static_cast<int>(DnsSdBrowserCore::maximumPeers);
    for (int i = 0; i < full; ++i) core.apply(DnsSdBrowserEvent::added(neighbour(i)));
    const DiscoveredPeer host = peerAt("Mesa de trabajo", "198.51.100.10");
    core.apply(DnsSdBrowserEvent::added(host));
    const auto listed = [&] {
        const auto kept = core.currentPeers();
        EXPECT_EQ(kept.size(), DnsSdBrowserCore::maximumPeers);
        return std::count(kept.begin(), kept.end(), host) == 1;
    };
    EXPECT_TRUE(listed());

    // The neighbour goes on announcing new names at new addresses; the browse results keep
    // naming the host now and then.
    for (int i = full; i < 4 * full; ++i) {
        core.apply(DnsSdBrowserEvent::added(neighbour(i)));
        ASSERT_TRUE(listed()) << "after spam" << i;
        if (i % 8 == 0) core.apply(DnsSdBrowserEvent::updated(host));
    }
}

}  // namespace
}  // namespace veltrin
