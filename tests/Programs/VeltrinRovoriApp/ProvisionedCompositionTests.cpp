// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include "Platform/SecretService/LiveSecretService.hpp"
#include "Programs/VeltrinRovoriApp/LiveRuntimeBootstrap.hpp"
#include "SecretServiceSandbox.hpp"
#include "Support/SystemProvisioning/SystemProvisioning.hpp"
#include "VeltrinRovoriApp/Support/AppCompositionRig.hpp"
#include "VeltrinRuntime/Support/InMemoryGenericPasswordStore.hpp"
// Qt's keyword macros after the runtime's headers, whose names they would take.
#include "VeltrinRovoriApp/Support/ViewApplication.hpp"

namespace veltrin {
namespace {

using namespace system_provisioning;

// A provisioned host, composed as the application composes it over its own bootstrap (the
// runtime's services in memory, the displays those the calibration was made for), starts
// measuring in control mode, and the display check at its start keeps the calibration.
TEST(ProvisionedComposition, AProvisionedHostStartsMeasuringInControlWithItsCalibrationKept) {
    if (auto why = testing_secrets::SecretServiceSandbox::shared().unavailable()) {
        if (why->starts_with("FAILED")) FAIL() << *why;
        GTEST_SKIP() << "no private Secret Service: " << *why;
    }
    test_support::viewApplication();
    test_support::AppCompositionRig rig;
    const auto layout = test_support::layoutAt(0);
    const auto secrets = std::make_shared<LiveSecretService>();
    test_support::TemporaryFolder satellite;
    test_support::TemporaryFolder exchange;
    const Computer host{rig.folder.path, secrets};
    ASSERT_TRUE(provisionHost(host, layout, exchange.path / "invitation.vtinvite"));
    ASSERT_TRUE(provisionSatellite({satellite.path, std::make_shared<configuration_test::InMemoryGenericPasswordStore>()},
                                   layout, exchange.path / "invitation.vtinvite", exchange.path / "handshake"));
    ASSERT_TRUE(finishHost(host, exchange.path / "handshake"));

    auto made = makeLiveRuntimeBootstrap(secrets, rig.folder.path);
    ASSERT_TRUE(made);
    rig.bootstrap = std::move(*made);
    rig.build();
    ASSERT_EQ(rig.runtime().mode().kind(), RuntimeMode::Case::measuring);
    EXPECT_FALSE(rig.model().snapshot()->lastError);
    EXPECT_FALSE(rig.canReplaceUnreachableHelper()) << "the stored configuration is in control mode";
    rig.composition->start();
    EXPECT_TRUE(test_support::runDueUntil(*rig.main, [&] { return rig.runtimeStarted(); }));
    EXPECT_TRUE(rig.reports->reports.empty());
    const auto* measuring = std::get_if<RuntimeMode::Measuring>(&rig.runtime().mode().value);
    ASSERT_TRUE(measuring);
    EXPECT_EQ(measuring->config.calibration, provisionedCalibration(layout));
}

}  // namespace
}  // namespace veltrin
