#include <gtest/gtest.h>

#include "VeltrinRuntime/BrowserUpdateObservation.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"
#include "VeltrinRuntime/Support/FakeRuntimeNetwork.hpp"

namespace veltrin {
namespace {

namespace values = configuration_test;

DiscoveredPeer peer(const std::string& name, std::optional<PeerID> hint) {
    return {name, test_support::serviceEndpoint(name, "192.0.2.1"), std::move(hint)};
}

TEST(BrowserUpdateObservation, OurOwnServiceIsLeftOutAndReadyRepeatsTheLastList) {
    Locked<std::vector<DiscoveredPeer>> last{{}};
    const PeerID self = values::peerA();

    EXPECT_EQ(browserUpdateObservation(DnsSdBrowserUpdate::peers({peer("Yo", self)}), self, last),
              LocalNetworkObservation::peersChanged({}));

    const DiscoveredPeer other = peer("Mesa", values::peerB());
    const DiscoveredPeer unhinted = peer("Sin pista", std::nullopt);
    EXPECT_EQ(browserUpdateObservation(DnsSdBrowserUpdate::peers({other, peer("Yo", self)}), self, last),
              LocalNetworkObservation::peersChanged({other}));
    EXPECT_EQ(browserUpdateObservation(DnsSdBrowserUpdate::peers({unhinted, other}), self, last),
              LocalNetworkObservation::peersChanged({unhinted, other}));
    // Ready after two updates reports the later one.
    EXPECT_EQ(browserUpdateObservation(DnsSdBrowserUpdate::ready(), self, last),
              LocalNetworkObservation::browserReady({unhinted, other}));
}

TEST(BrowserUpdateObservation, FailuresNameTheDomainAndCode) {
    Locked<std::vector<DiscoveredPeer>> last{{}};
    struct Case {
        DnsSdBrowserError error;
        LocalNetworkObservation expected;
    };
    const Case cases[] = {
        {{DnsSdBrowserErrorDomain::posix, 61}, LocalNetworkObservation::browserFailed("Avahi falló (posix 61)")},
        {{DnsSdBrowserErrorDomain::dns, -65570}, LocalNetworkObservation::policyDenied()},
        {{DnsSdBrowserErrorDomain::dns, -65537}, LocalNetworkObservation::browserFailed("Avahi falló (dns -65537)")},
        {{DnsSdBrowserErrorDomain::unknown, -65570},
         LocalNetworkObservation::browserFailed("Avahi falló (unknown -65570)")},
        {{DnsSdBrowserErrorDomain::tls, 0}, LocalNetworkObservation::browserFailed("Avahi falló (tls 0)")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(browserUpdateObservation(DnsSdBrowserUpdate::failed(c.error), values::peerA(), last), c.expected);
    }
}

}  // namespace
}  // namespace veltrin
