// Discovery and pairing between the rig's two computers, set up as a person would have set them
// up: the satellite finds the host through Avahi (or, with no avahi-daemon on either computer,
// by the address typed into the manual-address form) and dials it, and the link comes up
// authenticated (the host's measurement session starts) only with the genuine invitation and key.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "System/SystemScenario.hpp"

namespace veltrin::testing_system {
namespace {

using namespace std::chrono_literals;

struct PairingCase {
    const char* name;
    Pairing pairing;
    bool links;
    SystemScenario::Discovery discovery = SystemScenario::Discovery::avahi;
};

// Test names stay the same from run to run.
void PrintTo(const PairingCase& pairingCase, std::ostream* out) { *out << pairingCase.name; }

class SystemPairingTest : public ::testing::TestWithParam<PairingCase> {};

TEST_P(SystemPairingTest, TheSatelliteFindsTheHostAndLinksOnlyWhenGenuinelyPaired) {
    SystemScenario scenario;
    if (const auto failure = scenario.start(GetParam().pairing, GetParam().discovery)) {
        if (failure->starts_with("FAILED") || rigRequired()) {
            GTEST_FAIL() << "the system did not start: " << *failure << "\n" << scenario.logs();
        }
        GTEST_SKIP() << "no two-computer rig here: " << *failure;
    }
    SystemRig& rig = scenario.rig();
    const RigComputer& host = scenario.host();
    const RigComputer& satellite = scenario.satellite();

    ASSERT_TRUE(eventually([&] { return scenario.appWindowShown(host) && scenario.appWindowShown(satellite); }, 180s))
        << "the applications show no windows\n" << scenario.logs();
    if (GetParam().links) {
        // No unit was installed for the helper: the satellite's application installs its own.
        if (const auto failure = scenario.helperRegisteredByApplication(satellite)) {
            ADD_FAILURE() << *failure << "\n" << scenario.logs();
        }
        // The satellite knows the host only by what Avahi tells it, or by the address typed in:
        // reaching it is discovery.
        EXPECT_TRUE(eventually([&] { return rig.contacts(satellite) > 0 && rig.contacts(host) > 0; }, 120s))
            << "the satellite never reached the host\n" << scenario.logs();
        EXPECT_TRUE(eventually([&] { return rig.journalEntries(host, "session_start") > 0; }, 120s))
            << "the link never came up authenticated\n" << scenario.logs();
    } else {
        // Whether the satellite dials or not, no session may open.
        std::this_thread::sleep_for(25s);
        EXPECT_EQ(rig.journalEntries(host, "session_start"), 0) << scenario.logs();
        EXPECT_TRUE(rig.alive(host, "app") && rig.alive(satellite, "app")) << scenario.logs();
    }
}

INSTANTIATE_TEST_SUITE_P(Pairings, SystemPairingTest,
                         ::testing::Values(PairingCase{"Genuine", Pairing::genuine, true},
                                           PairingCase{"TamperedInvitation", Pairing::tamperedInvitation, false},
                                           PairingCase{"WrongKey", Pairing::wrongKey, false},
                                           PairingCase{"ManualAddressWithoutAvahi", Pairing::genuine, true,
                                                       SystemScenario::Discovery::manualAddress}),
                         [](const ::testing::TestParamInfo<PairingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltrin::testing_system
