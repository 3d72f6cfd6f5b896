#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DiscoveryTestSupport.hpp"
#include "PeerLink/DnsSdBrowser.hpp"

namespace veltrin {
namespace {

using namespace testing_discovery;

// Stands in for the platform browser: the test fires its callbacks by hand, from the
// test thread, as the platform would from its own.
struct FakeServiceBrowser final : ServiceBrowsing {
    struct Shared {
        std::mutex mutex;
        std::string type;
        Handlers handlers;
        int starts = 0;
        int cancels = 0;
    };
    std::shared_ptr<Shared> shared;

    explicit FakeServiceBrowser(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    void start(const std::string& serviceType, Handlers handlers) override {
        std::lock_guard lock(shared->mutex);
        shared->type = serviceType;
        shared->handlers = std::move(handlers);
        ++shared->starts;
    }
    void cancel() override {
        std::lock_guard lock(shared->mutex);
        shared->handlers = {};
        ++shared->cancels;
    }
};

std::string names(const std::vector<DiscoveredPeer>& list) {
    std::string text;
    for (const auto& p : list) text += (text.empty() ? "" : ",") + p.displayName;
    return text;
}

struct BrowserFixture : ::testing::Test {
    std::shared_ptr<FakeServiceBrowser::Shared> platform = std::make_shared<FakeServiceBrowser::Shared>();
    std::shared_ptr<DnsSdBrowser> browser =
        DnsSdBrowser::make([p = platform] { return std::make_unique<FakeServiceBrowser>(p); });
    std::mutex mutex;
    std::vector<std::string> heard;

    void SetUp() override {
        browser->setOnUpdate([this](const DnsSdBrowserUpdate& update) {
            std::lock_guard lock(mutex);
            if (auto* peers = std::get_if<DnsSdBrowserUpdate::Peers>(&update.value)) {
                heard.push_back("[" + names(peers->list) + "]");
            } else if (auto* failed = std::get_if<DnsSdBrowserUpdate::Failed>(&update.value)) {
                heard.push_back("failed(" + std::string(rawValue(failed->error.domain)) + " " +
                                std::to_string(failed->error.code) + ")");
            } else {
                heard.push_back("ready");
            }
        });
    }

    // Copies the handlers, as the platform holds them until cancelled.
    ServiceBrowsing::Handlers handlers() {
        std::lock_guard lock(platform->mutex);
        return platform->handlers;
    }
    void results(std::vector<ServiceBrowseResult> set) {
        if (auto h = handlers(); h.onResults) h.onResults(set);
    }
    void state(ServiceBrowserState s) {
        if (auto h = handlers(); h.onState) h.onState(s);
    }

    // Waits for everything queued so far on the browser's queue: a stop is queued
    // behind it. Only for the end of a test.
    void stopAndWait() {
        std::promise<void> done;
        browser->stop([&] { done.set_value(); });
        done.get_future().wait();
    }
};

TEST_F(BrowserFixture, StartsOnePlatformBrowserForOurServiceType) {
    browser->start();
    browser->start();
    EXPECT_EQ(platform->starts, 1);
    EXPECT_EQ(platform->type, "_veltrin-rovori._tcp");
    stopAndWait();
    EXPECT_EQ(platform->cancels, 1);
}

TEST_F(BrowserFixture, ResultSetsBecomePeerListsOnlyWhenSomethingChanged) {
    browser->start();
    const std::string id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    results({result("A"), result("B", {"peerID=" + id})});  // A, then A and B
    results({result("A"), result("B", {"peerID=" + id})});  // the same set: nothing
    results({result("B", {"peerID=" + id})});               // A vanished
    results({result("B", {"peerID=" + id}, 2, ServiceAddressFamily::ipv4, "192.0.2.11")});  // B moved
    state({ServiceBrowserState::Ready{}});
    stopAndWait();
    EXPECT_EQ(heard, (std::vector<std::string>{"[A,B]", "[B]", "[B]", "ready"}));
    auto last = browser->currentPeers();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].endpoint.address, "192.0.2.11");
    EXPECT_EQ(last[0].hintedPeerID->value(), id);
}

// A result set as the live browser hands it on: the representative of each name, sorted by name.
struct Publisher {
    DnsSdBrowserCore core;
    std::vector<ServiceBrowseResult> sightings;
    std::vector<std::vector<std::string>> reports;  // the lists each publish reported

    Publisher() {
        core.setOnUpdate([this](const DnsSdBrowserUpdate& update) {
            if (auto* peers = std::get_if<DnsSdBrowserUpdate::Peers>(&update.value)) reports.back().push_back(names(peers->list));
        });
    }
    void publish() {
        reports.emplace_back();
        DnsSdBrowser::reconcile(core, representativeResults(sightings));
    }
    void announce(const std::string& name, const std::string& address) {
        sightings.push_back(result(name, {}, 2, ServiceAddressFamily::ipv4, address));
        publish();
    }
    void withdraw(const std::string& name) {
        std::erase_if(sightings, [&](const ServiceBrowseResult& r) { return r.endpoint.name == name; });
        publish();
    }
    bool lists(const std::string& name) const {
        const auto kept = core.currentPeers();
        return std::ranges::any_of(kept, [&](const DiscoveredPeer& p) { return p.displayName == name; });
    }
};

// A neighbour announcing a full table's worth of names before the host cannot hide it, however
// its names sort against the host's and at however many addresses, and once the table is full
// every publish reports at most one change: none at all when the set is the same.
TEST(DnsSdBrowser, ANeighboursFullTableOfNamesCannotHideTheHostWhateverTheirSpelling) {
    struct Case {
        const char* name;
        std::string prefix;
        int names;
        bool oneAddress;
    };
    const int full = static_cast<int>(DnsSdBrowserCore::maximumPeers);
    const Case cases[] = {
        {"names after the host's, an address each", "spam", full, false},
        {"names before the host's, an address each", "Aa", full, false},
        {"names after the host's, one address", "zz", full, true},
        {"more names than the table, an address each", "spam", 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Publisher network;
        for (int i = 0; i < c.names; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%s%02d", c.prefix.c_str(), i);
            network.announce(name, c.oneAddress ? "192.0.2.66" : "10.66." + std::to_string(i / 200) + "." +
                                                                    std::to_string(i % 200 + 1));
            ASSERT_LE(network.reports.back().size(), 1u);
        }
        network.announce("Mesa de trabajo", "198.51.100.10");
        EXPECT_TRUE(network.lists("Mesa de trabajo"));
        EXPECT_EQ(network.reports.back().size(), 1u);
        for (int again = 0; again < 3; ++again) {
            network.publish();
            EXPECT_TRUE(network.lists("Mesa de trabajo"));
            EXPECT_TRUE(network.reports.back().empty()) << "the same set again";
        }
        EXPECT_EQ(network.core.currentPeers().size(), DnsSdBrowserCore::maximumPeers);
    }
}

// A name the table had no room for waits while the set names it, and takes the first room a
// leaving name frees; the kept names keep their places.
TEST(DnsSdBrowser, ANameWithoutRoomComesInWhenAKeptNameLeaves) {
    Publisher network;
    const int full = static_cast<int>(DnsSdBrowserCore::maximumPeers);
    for (int i = 0; i < full; ++i) network.announce("n" + std::to_string(i), "10.66.0." + std::to_string(i + 1));
    network.announce("Mesa de trabajo", "198.51.100.10");
    EXPECT_FALSE(network.lists("n0")) << "the name announced least recently gave way";
    network.withdraw("n5");
    EXPECT_EQ(network.reports.back().size(), 1u);
    const auto kept = network.core.currentPeers();
    ASSERT_EQ(kept.size(), DnsSdBrowserCore::maximumPeers);
    EXPECT_EQ(kept[0].displayName, "n1");
    EXPECT_EQ(kept[kept.size() - 2].displayName, "Mesa de trabajo");
    EXPECT_EQ(kept.back().displayName, "n0");

    // A whole set at once: as many as fit, in one report.
    Publisher crowd;
    for (int i = 0; i < 2 * full; ++i) crowd.sightings.push_back(result("c" + std::to_string(i)));
    crowd.publish();
    crowd.publish();
    EXPECT_EQ(crowd.reports, (std::vector<std::vector<std::string>>{{names(crowd.core.currentPeers())}, {}}));
    EXPECT_EQ(crowd.core.currentPeers().size(), DnsSdBrowserCore::maximumPeers);
}

TEST_F(BrowserFixture, HintComesFromTheTXTRecord) {
    browser->start();
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"peerID=0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}, "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
        {{"peerID=host"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [txt, expected] : cases) {
        DnsSdBrowserCore core;
        DnsSdBrowser::reconcile(core, {result("A", txt)});
        auto list = core.currentPeers();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].hintedPeerID ? std::optional(list[0].hintedPeerID->value()) : std::nullopt, expected);
        EXPECT_EQ(list[0].endpoint, result("A").endpoint);
    }
    stopAndWait();
}

TEST_F(BrowserFixture, PlatformStatesMapToEvents) {
    const DnsSdBrowserError denied{DnsSdBrowserErrorDomain::dns, -65570};
    const std::pair<ServiceBrowserState, std::optional<DnsSdBrowserEvent>> cases[] = {
        {{ServiceBrowserState::Setup{}}, std::nullopt},
        {{ServiceBrowserState::Ready{}}, DnsSdBrowserEvent::ready()},
        {{ServiceBrowserState::Waiting{denied}}, DnsSdBrowserEvent::waiting(denied)},
        {{ServiceBrowserState::Failed{denied}}, DnsSdBrowserEvent::failed(denied)},
        {{ServiceBrowserState::Cancelled{}}, std::nullopt},
    };
    for (const auto& [state, event] : cases) EXPECT_EQ(DnsSdBrowser::event(state), event);

    browser->start();
    state({ServiceBrowserState::Waiting{denied}});
    state({ServiceBrowserState::Setup{}});
    stopAndWait();
    EXPECT_EQ(heard, (std::vector<std::string>{"failed(dns -65570)"}));
}

TEST_F(BrowserFixture, NothingIsReportedAfterStopAndTheCompletionRunsOnce) {
    browser->start();
    results({result("A")});
    auto saved = handlers();  // a late platform callback still in flight
    std::atomic<int> completions{0};
    std::promise<void> done;
    browser->stop([&] {
        completions++;
        done.set_value();
    });
    done.get_future().wait();
    browser->setOnUpdate([&](const DnsSdBrowserUpdate&) { heard.push_back("late"); });
    saved.onResults({result("B")});
    saved.onState({ServiceBrowserState::Ready{}});
    browser->start();  // stopped is final
    stopAndWait();     // flushes the late callbacks
    EXPECT_EQ(heard, (std::vector<std::string>{"[A]"}));
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(platform->starts, 1);
    EXPECT_TRUE(browser->currentPeers().size() == 1);
}

TEST(DnsSdBrowser, StopCompletesAlsoWhenTheBrowserIsReleasedFirst) {
    auto completions = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<std::promise<void>>();
    {
        auto browser = DnsSdBrowser::make(nullptr);
        browser->start();
        browser->stop([completions, done] {
            if (++*completions == 1) done->set_value();
        });
    }  // released while the stop may still be queued, or running and holding the last reference
    ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(completions->load(), 1);
}

TEST(InactiveDiscoveryBrowser, ReportsNothingAndStopsAtOnce) {
    InactiveDiscoveryBrowser browser;
    bool heard = false;
    bool stopped = false;
    browser.setOnUpdate([&](const DnsSdBrowserUpdate&) { heard = true; });
    browser.start();
    browser.stop([&] { stopped = true; });
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(heard);
}

}  // namespace
}  // namespace veltrin
