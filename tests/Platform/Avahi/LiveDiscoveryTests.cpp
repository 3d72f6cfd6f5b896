#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include "AvahiSandbox.hpp"
#include "PeerLink/DiscoveryTestSupport.hpp"
#include "Platform/Avahi/AvahiError.hpp"
#include "Platform/Avahi/LiveServiceAdvertiser.hpp"
#include "Platform/Avahi/LiveServiceBrowser.hpp"

namespace veltrin {
namespace {

using testing_avahi::AvahiSandbox;
using testing_avahi::eventually;

// Skips where this machine cannot run a private avahi-daemon at all, and fails where
// it should but the daemon does not come up.
#define REQUIRE_AVAHI_DAEMON()                                                       \
    do {                                                                             \
        if (auto why = AvahiSandbox::shared().startDaemon()) {                       \
            if (why->starts_with("FAILED")) FAIL() << *why;                          \
            GTEST_SKIP() << "no private avahi-daemon: " << *why;                     \
        }                                                                            \
    } while (false)

const PeerID hostID = *PeerID::fromUuidString("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

// Records what a live browser reports; read from the test thread.
struct BrowserLog {
    std::mutex mutex;
    std::vector<DnsSdBrowserUpdate> updates;

    void attach(DnsSdBrowser& browser) {
        browser.setOnUpdate([this](const DnsSdBrowserUpdate& update) {
            std::lock_guard lock(mutex);
            updates.push_back(update);
        });
    }
    std::vector<DnsSdBrowserUpdate> snapshot() {
        std::lock_guard lock(mutex);
        return updates;
    }
    // The last peer list reported, if any.
    std::optional<std::vector<DiscoveredPeer>> lastPeers() {
        std::lock_guard lock(mutex);
        for (auto it = updates.rbegin(); it != updates.rend(); ++it) {
            if (auto* peers = std::get_if<DnsSdBrowserUpdate::Peers>(&it->value)) return peers->list;
        }
        return std::nullopt;
    }
    std::optional<DiscoveredPeer> peerNamed(const std::string& name) {
        auto peers = lastPeers();
        if (!peers) return std::nullopt;
        auto found = std::ranges::find(*peers, name, &DiscoveredPeer::displayName);
        if (found == peers->end()) return std::nullopt;
        return *found;
    }
    std::optional<DnsSdBrowserError> failure() {
        std::lock_guard lock(mutex);
        for (const auto& update : updates) {
            if (auto* failed = std::get_if<DnsSdBrowserUpdate::Failed>(&update.value)) return failed->error;
        }
        return std::nullopt;
    }
};

// Publishes raw records on the private daemon: a service on a host name that has no address
// yet, then that address; and resolves a service on its own, to see when a resolution fails.
class RecordPublisher {
public:
    RecordPublisher() {
        poll_ = avahi_threaded_poll_new();
        int error = 0;
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), nullptr, nullptr, &error);
        if (client_) group_ = avahi_entry_group_new(client_, nullptr, nullptr);
        avahi_threaded_poll_start(poll_);
    }
    ~RecordPublisher() {
        avahi_threaded_poll_stop(poll_);
        if (client_) avahi_client_free(client_);
        avahi_threaded_poll_free(poll_);
    }
    bool ready() const { return group_ != nullptr; }

    bool addService(const std::string& name, const std::string& host, std::uint16_t port,
                    const TXTRecordDictionary& txt) {
        AvahiStringList* list = nullptr;
        for (const auto& [key, value] : txt) {
            list = avahi_string_list_add_pair_arbitrary(list, key.c_str(),
                                                        reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
        }
        avahi_threaded_poll_lock(poll_);
        const bool added = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                                AvahiPublishFlags(0), name.c_str(), "_veltrin-rovori._tcp",
                                                                nullptr, host.c_str(), port, list) == AVAHI_OK &&
                           avahi_entry_group_commit(group_) == AVAHI_OK;
        avahi_threaded_poll_unlock(poll_);
        avahi_string_list_free(list);
        return added;
    }

    bool addAddress(const std::string& host, const std::string& ipv4) {
        AvahiAddress address{};
        if (!avahi_address_parse(ipv4.c_str(), AVAHI_PROTO_INET, &address)) return false;
        avahi_threaded_poll_lock(poll_);
        AvahiEntryGroup* group = avahi_entry_group_new(client_, nullptr, nullptr);
        const bool added = group &&
                           avahi_entry_group_add_address(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                         AVAHI_PUBLISH_NO_REVERSE, host.c_str(), &address) == AVAHI_OK &&
                           avahi_entry_group_commit(group) == AVAHI_OK;
        avahi_threaded_poll_unlock(poll_);
        return added;
    }

    // Resolves the service over IPv4 and waits for the answer: true when it failed.
    bool resolutionFails(const std::string& name) {
        std::promise<bool> failed;
        avahi_threaded_poll_lock(poll_);
        AvahiServiceResolver* resolver = avahi_service_resolver_new(
            client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, name.c_str(), "_veltrin-rovori._tcp", "local",
            AVAHI_PROTO_INET, AvahiLookupFlags(0),
            [](AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*, const char*,
               const char*, const char*, const AvahiAddress*, std::uint16_t, AvahiStringList*, AvahiLookupResultFlags,
               void* context) {
                auto* answer = static_cast<std::promise<bool>*>(context);
                try {
                    answer->set_value(event == AVAHI_RESOLVER_FAILURE);
                } catch (const std::future_error&) {  // answered already
                }
            },
            &failed);
        avahi_threaded_poll_unlock(poll_);
        if (!resolver) return false;
        const bool result = failed.get_future().get();
        avahi_threaded_poll_lock(poll_);
        avahi_service_resolver_free(resolver);
        avahi_threaded_poll_unlock(poll_);
        return result;
    }

private:
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
};

void stopAndWait(DnsSdBrowser& browser) {
    std::promise<void> done;
    browser.stop([&] { done.set_value(); });
    done.get_future().wait();
}

TEST(AvahiError, CodesKeepTheirValueAndAccessDeniedIsPolicyDenied) {
    EXPECT_EQ(avahiBrowserError(AVAHI_ERR_NO_DAEMON), (DnsSdBrowserError{DnsSdBrowserErrorDomain::dns, -26}));
    EXPECT_EQ(avahiBrowserError(AVAHI_ERR_DISCONNECTED), (DnsSdBrowserError{DnsSdBrowserErrorDomain::dns, -23}));
    EXPECT_FALSE(avahiBrowserError(AVAHI_ERR_NO_DAEMON).isPolicyDenied());
    EXPECT_TRUE(avahiBrowserError(AVAHI_ERR_ACCESS_DENIED).isPolicyDenied());
}

TEST(LiveServiceAdvertiser, RefusesWhatCannotBePublishedBeforeReachingTheDaemon) {
    const auto good = DnsSdAdvertisement::service("veltrin-host", hostID);
    using Edit = void (*)(DnsSdServiceDescription&);
    const std::pair<Edit, int> cases[] = {
        {[](DnsSdServiceDescription& s) { s.name = std::string(64, 'n'); }, AVAHI_ERR_INVALID_SERVICE_NAME},
        {[](DnsSdServiceDescription& s) { s.name = ""; }, AVAHI_ERR_INVALID_SERVICE_NAME},
        {[](DnsSdServiceDescription& s) { s.name = "Mac\xC3"; }, AVAHI_ERR_INVALID_SERVICE_NAME},
        {[](DnsSdServiceDescription& s) { s.type = "veltrin"; }, AVAHI_ERR_INVALID_SERVICE_TYPE},
        {[](DnsSdServiceDescription& s) { s.txtRecord["bad=key"] = "v"; }, AVAHI_ERR_INVALID_RECORD},
        {[](DnsSdServiceDescription& s) { s.txtRecord["long"] = std::string(300, 'v'); }, AVAHI_ERR_INVALID_RECORD},
    };
    for (auto [edit, code] : cases) {
        auto service = good;
        edit(service);
        LiveServiceAdvertiser advertiser;
        EXPECT_EQ(advertiser.start(service, 50123), std::unexpected(avahiBrowserError(code))) << service.name;
    }
    LiveServiceAdvertiser advertiser;
    EXPECT_EQ(advertiser.start(good, 0), std::unexpected(avahiBrowserError(AVAHI_ERR_INVALID_PORT)));
}

TEST(LiveDiscovery, AdvertisedServiceIsFoundOnceWithItsAddressPortAndHint) {
    REQUIRE_AVAHI_DAEMON();
    // Markup in a name is just text on the way through.
    const std::string name = "Mac de <b>Ana</b> & ñ";
    LiveServiceAdvertiser advertiser;
    ASSERT_TRUE(advertiser.start(DnsSdAdvertisement::service(name, hostID), 50123));

    auto browser = makeLiveDnsSdBrowser();
    BrowserLog log;
    log.attach(*browser);
    browser->start();
    // Seen on two interfaces over IPv4 and IPv6, reported as one peer. The sightings
    // resolve in any order, so an IPv6 one may stand for the peer first; wait until an
    // IPv4 sighting does, and read the peer and the updates before it from one snapshot.
    ASSERT_TRUE(eventually([&] {
        auto peer = log.peerNamed(name);
        return peer && peer->endpoint.family == ServiceAddressFamily::ipv4;
    }));
    // The daemon may answer a browser before it tells the advertiser its name is established.
    EXPECT_TRUE(eventually([&] { return advertiser.publishedName() == name; }));
    auto updates = log.snapshot();
    std::optional<DiscoveredPeer> represented;
    for (const auto& update : updates) {
        auto* peers = std::get_if<DnsSdBrowserUpdate::Peers>(&update.value);
        if (!peers) continue;
        auto found = std::ranges::find(peers->list, name, &DiscoveredPeer::displayName);
        represented = found == peers->list.end() ? std::nullopt : std::optional(*found);
    }
    ASSERT_TRUE(represented);
    const DiscoveredPeer peer = *represented;
    EXPECT_EQ(peer.hintedPeerID, hostID);
    EXPECT_EQ(peer.endpoint.name, name);
    EXPECT_EQ(peer.endpoint.type, "_veltrin-rovori._tcp");
    EXPECT_EQ(peer.endpoint.domain, "local");
    EXPECT_EQ(peer.endpoint.port, 50123);
    EXPECT_EQ(peer.endpoint.family, ServiceAddressFamily::ipv4);
    EXPECT_TRUE(peer.endpoint.address == "10.250.0.1" || peer.endpoint.address == "10.250.0.2") << peer.endpoint.address;
    EXPECT_FALSE(peer.endpoint.hostName.empty());

    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.front(), DnsSdBrowserUpdate::ready());
    EXPECT_FALSE(log.failure());
    // No flapping: the service is named at most once per list, and while better
    // sightings resolve its endpoint only moves on, never back.
    std::vector<ServiceEndpoint> seen;
    for (const auto& update : updates) {
        auto* peers = std::get_if<DnsSdBrowserUpdate::Peers>(&update.value);
        if (!peers) continue;
        EXPECT_LE(std::ranges::count(peers->list, name, &DiscoveredPeer::displayName), 1);
        for (const auto& p : peers->list) {
            if (p.displayName != name || (!seen.empty() && seen.back() == p.endpoint)) continue;
            EXPECT_EQ(std::ranges::count(seen, p.endpoint), 0) << ::testing::PrintToString(p);
            seen.push_back(p.endpoint);
        }
    }
    EXPECT_EQ(seen.back(), peer.endpoint);

    // Withdrawn: the peer goes away.
    advertiser.stop();
    EXPECT_TRUE(eventually([&] { return log.lastPeers() && !log.peerNamed(name); }));

    std::atomic<int> completions{0};
    std::promise<void> done;
    browser->stop([&] {
        completions++;
        done.set_value();
    });
    done.get_future().wait();
    EXPECT_EQ(completions.load(), 1);
}

TEST(LiveDiscovery, ATakenNameMovesToTheAlternativeName) {
    REQUIRE_AVAHI_DAEMON();
    LiveServiceAdvertiser first;
    LiveServiceAdvertiser second;
    ASSERT_TRUE(first.start(DnsSdAdvertisement::service("veltrin-host", hostID), 50123));
    ASSERT_TRUE(eventually([&] { return first.publishedName().has_value(); }));
    ASSERT_TRUE(second.start(DnsSdAdvertisement::service("veltrin-host", *PeerID::fromUuidString("11111111-2222-4333-8444-555555555555")), 50124));
    ASSERT_TRUE(eventually([&] { return second.publishedName().has_value(); }));
    EXPECT_EQ(first.publishedName(), "veltrin-host");
    EXPECT_EQ(second.publishedName(), "veltrin-host #2");

    auto browser = makeLiveDnsSdBrowser();
    BrowserLog log;
    log.attach(*browser);
    browser->start();
    ASSERT_TRUE(eventually([&] { return log.peerNamed("veltrin-host") && log.peerNamed("veltrin-host #2"); }));
    EXPECT_EQ(log.peerNamed("veltrin-host")->endpoint.port, 50123);
    EXPECT_EQ(log.peerNamed("veltrin-host #2")->endpoint.port, 50124);
    stopAndWait(*browser);
}

TEST(LiveDiscovery, AServiceWhoseFirstResolutionFailedIsFoundOnceItsHostAnswers) {
    REQUIRE_AVAHI_DAEMON();
    RecordPublisher publisher;
    ASSERT_TRUE(publisher.ready());
    const std::string late = "veltrin-late-host";
    ASSERT_TRUE(publisher.addService(late, "veltrin-late.local", 50125,
                                     DnsSdAdvertisement::service(late, hostID).txtRecord));
    LiveServiceAdvertiser witness;
    ASSERT_TRUE(witness.start(DnsSdAdvertisement::service("veltrin-witness", hostID), 50126));

    auto browser = makeLiveDnsSdBrowser();
    BrowserLog log;
    log.attach(*browser);
    browser->start();
    // Once the browser lists the witness it has seen both services and begun resolving them;
    // a resolution begun after its own fails after it.
    ASSERT_TRUE(eventually([&] { return log.peerNamed("veltrin-witness").has_value(); }));
    ASSERT_TRUE(publisher.resolutionFails(late));
    EXPECT_FALSE(log.peerNamed(late));

    ASSERT_TRUE(publisher.addAddress("veltrin-late.local", "10.250.0.9"));
    ASSERT_TRUE(eventually([&] { return log.peerNamed(late).has_value(); }));
    EXPECT_EQ(log.peerNamed(late)->endpoint.address, "10.250.0.9");
    EXPECT_EQ(log.peerNamed(late)->endpoint.port, 50125);
    stopAndWait(*browser);
}

TEST(LiveDiscovery, MissingDaemonFailsAtOnce) {
    // Needs only the private bus: the daemon is stopped (or never ran).
    if (auto why = AvahiSandbox::shared().busUnavailable()) GTEST_SKIP() << "no private D-Bus bus: " << *why;
    AvahiSandbox::shared().stopDaemon();

    auto browser = makeLiveDnsSdBrowser();
    BrowserLog log;
    log.attach(*browser);
    browser->start();
    stopAndWait(*browser);  // the start's failure is queued before the stop
    EXPECT_EQ(log.snapshot(),
              std::vector<DnsSdBrowserUpdate>{DnsSdBrowserUpdate::failed(avahiBrowserError(AVAHI_ERR_NO_DAEMON))});

    LiveServiceAdvertiser advertiser;
    EXPECT_EQ(advertiser.start(DnsSdAdvertisement::service("veltrin-host", hostID), 50123),
              std::unexpected(avahiBrowserError(AVAHI_ERR_NO_DAEMON)));
    EXPECT_EQ(advertiser.publishedName(), std::nullopt);
}

TEST(LiveDiscovery, ALostDaemonFailsTheBrowserWhichDoesNotRetry) {
    REQUIRE_AVAHI_DAEMON();
    auto browser = makeLiveDnsSdBrowser();
    BrowserLog log;
    log.attach(*browser);
    browser->start();
    ASSERT_TRUE(eventually([&] { return !log.snapshot().empty(); }));
    EXPECT_EQ(log.snapshot().front(), DnsSdBrowserUpdate::ready());

    AvahiSandbox::shared().stopDaemon();
    ASSERT_TRUE(eventually([&] { return log.failure().has_value(); }));
    EXPECT_EQ(log.failure(), avahiBrowserError(AVAHI_ERR_DISCONNECTED));

    // Back again: the stopped-for-good browser stays quiet; the runtime makes a new one.
    REQUIRE_AVAHI_DAEMON();
    LiveServiceAdvertiser advertiser;
    ASSERT_TRUE(advertiser.start(DnsSdAdvertisement::service("veltrin-host", hostID), 50123));
    ASSERT_TRUE(eventually([&] { return advertiser.publishedName().has_value(); }));
    stopAndWait(*browser);
    EXPECT_EQ(log.snapshot().size(), 2u);
}

TEST(LiveDiscovery, AdvertisementComesBackWhenTheDaemonRestarts) {
    REQUIRE_AVAHI_DAEMON();
    LiveServiceAdvertiser advertiser;
    ASSERT_TRUE(advertiser.start(DnsSdAdvertisement::service("veltrin-host", hostID), 50123));
    ASSERT_TRUE(eventually([&] { return advertiser.publishedName().has_value(); }));
    AvahiSandbox::shared().stopDaemon();
    ASSERT_TRUE(eventually([&] { return !advertiser.publishedName().has_value(); }));
    REQUIRE_AVAHI_DAEMON();
    ASSERT_TRUE(eventually([&] { return advertiser.publishedName() == "veltrin-host"; }));

    auto browser = makeLiveDnsSdBrowser();
    BrowserLog log;
    log.attach(*browser);
    browser->start();
    EXPECT_TRUE(eventually([&] { return log.peerNamed("veltrin-host").has_value(); }));
    stopAndWait(*browser);
}

}  // namespace
}  // namespace veltrin
