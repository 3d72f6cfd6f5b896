#include "VeltrinRuntime/Permissions/LocalNetworkStatusReducer.hpp"
#include "VeltrinRuntime/Permissions/LocalPathMonitoring.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrin {
namespace {

using O = LocalNetworkObservation;
using Privacy = NetworkPrivacyStatus;
using Connectivity = NetworkConnectivityStatus;
using Discovery = NetworkDiscoveryStatus;
using Failure = NetworkConnectionFailure;

DiscoveredPeer peer(const std::string& name) {
    return DiscoveredPeer{name, ServiceEndpoint{name, "_veltrin._tcp", "local.", 2, ServiceAddressFamily::ipv4,
                                                name + ".local.", "192.0.2.7", 48620},
                          std::nullopt};
}

LocalNetworkStatus status(Privacy privacy, Discovery discovery, Connectivity connectivity, bool accessRequested = false,
                          std::optional<Failure> failure = std::nullopt) {
    return LocalNetworkStatus{privacy, std::move(discovery), connectivity, accessRequested, std::move(failure)};
}

TEST(LocalNetworkStatus, InitialOnLinuxHasNoPrivacyProtection) {
    EXPECT_EQ(LocalNetworkStatus::initial(), LocalNetworkStatus::initial(false));
    EXPECT_EQ(LocalNetworkStatus::initial(), status(Privacy::notApplicable, Discovery::searching(), Connectivity::notTested));
    EXPECT_EQ(LocalNetworkStatus::initial(true), status(Privacy::unknown, Discovery::searching(), Connectivity::notTested));
}

TEST(LocalNetworkStatusReducer, FoldsEachObservationByTheTable) {
    const std::vector<DiscoveredPeer> two{peer("Mesa"), peer("Ventana")};
    const auto searching = Discovery::searching();
    struct Case {
        const char* name;
        LocalNetworkStatus before;
        O observation;
        LocalNetworkStatus after;
    };
    const Case cases[] = {
        {"ready, empty, while checking", status(Privacy::checking, searching, Connectivity::notTested),
         O::browserReady({}), status(Privacy::noObservableRestriction, Discovery::noPeers(), Connectivity::notTested)},
        {"ready with peers, unknown", status(Privacy::unknown, searching, Connectivity::reachable),
         O::browserReady(two), status(Privacy::noObservableRestriction, Discovery::found(two), Connectivity::reachable)},
        {"ready while denied stays denied", status(Privacy::policyDenied, searching, Connectivity::notTested),
         O::browserReady(two), status(Privacy::policyDenied, Discovery::found(two), Connectivity::notTested)},
        {"ready without protection", status(Privacy::notApplicable, searching, Connectivity::notTested),
         O::browserReady({}), status(Privacy::notApplicable, Discovery::noPeers(), Connectivity::notTested)},
        {"peers changed to none", status(Privacy::unknown, Discovery::found(two), Connectivity::connecting),
         O::peersChanged({}), status(Privacy::unknown, Discovery::noPeers(), Connectivity::connecting)},
        {"peers changed keeps privacy", status(Privacy::checking, Discovery::noPeers(), Connectivity::notTested),
         O::peersChanged(two), status(Privacy::checking, Discovery::found(two), Connectivity::notTested)},
        {"browser failed", status(Privacy::noObservableRestriction, Discovery::found(two), Connectivity::reachable),
         O::browserFailed("dns -65563"),
         status(Privacy::noObservableRestriction, Discovery::failed("dns -65563"), Connectivity::reachable)},
        {"failure while reachable", status(Privacy::notApplicable, Discovery::found(two), Connectivity::reachable),
         O::connectionFailed(Failure::timedOut()),
         status(Privacy::notApplicable, Discovery::found(two), Connectivity::notTested, false, Failure::timedOut())},
        {"access requested restarts the check",
         status(Privacy::policyDenied, Discovery::failed("x"), Connectivity::noRoute, false, Failure::refused()),
         O::accessRequested(), status(Privacy::checking, searching, Connectivity::notTested, true)},
        {"access requested without protection",
         status(Privacy::notApplicable, Discovery::found(two), Connectivity::reachable, false, Failure::other("e")),
         O::accessRequested(), status(Privacy::notApplicable, searching, Connectivity::notTested, true)},
        {"policy denied", status(Privacy::noObservableRestriction, Discovery::found(two), Connectivity::reachable, true),
         O::policyDenied(), status(Privacy::policyDenied, Discovery::found(two), Connectivity::reachable, true)},
        {"policy denied where no protection applies", status(Privacy::notApplicable, searching, Connectivity::notTested),
         O::policyDenied(), status(Privacy::policyDenied, searching, Connectivity::notTested)},
        {"connection started clears the failure",
         status(Privacy::unknown, searching, Connectivity::notTested, false, Failure::timedOut()),
         O::connectionStarted(), status(Privacy::unknown, searching, Connectivity::connecting)},
        {"connection ready", status(Privacy::unknown, searching, Connectivity::connecting, false, Failure::refused()),
         O::connectionReady(), status(Privacy::unknown, searching, Connectivity::reachable)},
        {"path unavailable keeps the failure",
         status(Privacy::unknown, searching, Connectivity::reachable, false, Failure::refused()), O::pathUnavailable(),
         status(Privacy::unknown, searching, Connectivity::noRoute, false, Failure::refused())},
        {"path satisfied after no route",
         status(Privacy::unknown, searching, Connectivity::noRoute, false, Failure::refused()), O::pathSatisfied(),
         status(Privacy::unknown, searching, Connectivity::notTested, false, Failure::refused())},
        {"path satisfied while connecting", status(Privacy::unknown, searching, Connectivity::connecting),
         O::pathSatisfied(), status(Privacy::unknown, searching, Connectivity::connecting)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalNetworkStatusReducer::reducing(c.before, c.observation), c.after) << c.name;
        LocalNetworkStatus inPlace = c.before;
        LocalNetworkStatusReducer::reduce(inPlace, c.observation);
        EXPECT_EQ(inPlace, c.after) << c.name;
    }
}

TEST(LocalNetworkStatusReducer, PolicyDenialSticksUntilAccessIsRequested) {
    for (bool protectionApplies : {false, true}) {
        LocalNetworkStatus s = LocalNetworkStatus::initial(protectionApplies);
        for (const O& o : {O::policyDenied(), O::browserReady({peer("Mesa")}), O::connectionReady(),
                           O::peersChanged({}), O::pathSatisfied()}) {
            LocalNetworkStatusReducer::reduce(s, o);
            EXPECT_EQ(s.privacy, Privacy::policyDenied) << o.description();
        }
        LocalNetworkStatusReducer::reduce(s, O::accessRequested());
        EXPECT_EQ(s.privacy, Privacy::checking);
        LocalNetworkStatusReducer::reduce(s, O::browserReady({}));
        EXPECT_EQ(s.privacy, Privacy::noObservableRestriction);
    }
}

TEST(LocalNetworkObservation, DescriptionIsTheCaseNameOnly) {
    EXPECT_EQ(O::browserFailed("secret host name").description(), "browserFailed");
    EXPECT_EQ(O::connectionFailed(Failure::other("boom")).description(), "connectionFailed");
    EXPECT_EQ(Failure::other("boom").description(), "other");
    EXPECT_EQ(Discovery::found({peer("Mesa")}).description(), "found");
    EXPECT_EQ(description(Privacy::noObservableRestriction), "noObservableRestriction");
    EXPECT_EQ(description(Connectivity::noRoute), "noRoute");
    EXPECT_EQ(description(LocalPathState::indeterminate), "indeterminate");
    EXPECT_NE(O::peersChanged({}), O::browserReady({}));
    EXPECT_NE(O::connectionFailed(Failure::other("a")), O::connectionFailed(Failure::other("b")));
}

}  // namespace
}  // namespace veltrin
