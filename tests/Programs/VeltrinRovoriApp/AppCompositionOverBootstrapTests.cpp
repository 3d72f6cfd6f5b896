// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include "Platform/SecretService/LiveSecretService.hpp"
#include "Programs/VeltrinRovoriApp/LiveRuntimeBootstrap.hpp"
#include "SecretServiceSandbox.hpp"
#include "Toolkit/ApplicationIdentifiers.hpp"
#include "VeltrinRovoriApp/QtCalibrationTargetPanelFactory.hpp"
#include "VeltrinRovoriApp/QtScreenParametersNotifier.hpp"
#include "VeltrinRovoriApp/Support/AppCompositionRig.hpp"
#include "VeltrinRovoriApp/Support/AppModelTestAccess.hpp"
#include "VeltrinRuntime/Configuration/SecretServiceCredentialRepository.hpp"
// Qt's keyword macros after the runtime's headers, whose names they would take.
#include "VeltrinRovoriApp/Support/ViewApplication.hpp"

namespace veltrin {
namespace {

using test_support::AppCompositionRig;
using test_support::committedConfig;
using test_support::layoutAt;
using Report = test_support::RecordingTopologyReports::Report;

// The composition over the program's own bootstrap (files in a private folder, keys in the
// test's private Secret Service) with Qt's desktop services on the offscreen platform; the
// runtime's services and the displays stay in memory.
struct LiveBootstrapRig : AppCompositionRig {
    std::shared_ptr<LiveSecretService> secrets = std::make_shared<LiveSecretService>();

    LiveBootstrapRig() {
        test_support::viewApplication();
        auto made = makeLiveRuntimeBootstrap(secrets, folder.path);
        EXPECT_TRUE(made);
        if (made) bootstrap = std::move(*made);
    }

    void storeConfiguration(const ActiveConfig& config) {
        writeIdentity(configuration_test::peerA());
        ASSERT_TRUE(FileConfigRepository(folder.path).writeActive(config));
        SecretServiceCredentialRepository keys(secrets, VELTRIN_APP_BUNDLE_IDENTIFIER);
        ASSERT_TRUE(keys.save(Bytes(32, 9), *config.credentialID));
    }

    AppComposition& buildOnDesktop() {
        AppCompositionPieces made = pieces();
        made.pasteboard = nullptr;  // the system clipboard
        made.screenParameters = std::make_shared<QtScreenParametersNotifier>();
        made.calibrationTargetPanels = std::make_shared<QtCalibrationTargetPanelFactory>(
            [] { return std::optional<double>(1080); }, [](unsigned long) {});
        return build(std::move(made));
    }
};

bool secretServiceMissing() {
    auto why = testing_secrets::SecretServiceSandbox::shared().unavailable();
    if (why && why->starts_with("FAILED")) ADD_FAILURE() << *why;
    return why.has_value();
}

TEST(AppCompositionOverBootstrap, EmptyConfigurationStartsOnboarding) {
    if (secretServiceMissing()) GTEST_SKIP() << "no private Secret Service";
    LiveBootstrapRig rig;
    rig.buildOnDesktop();
    ASSERT_EQ(rig.runtime().mode().kind(), RuntimeMode::Case::onboarding);
    EXPECT_FALSE(rig.model().snapshot()->lastError);
    EXPECT_TRUE(AppModelTestAccess::hasPairingInvitationActions(rig.model()));
    EXPECT_TRUE(std::filesystem::exists(rig.folder.path / "installation.json"));
    EXPECT_TRUE(std::filesystem::exists(rig.folder.path / "draft.json"));
    rig.composition->start();
    EXPECT_TRUE(test_support::runDueUntil(*rig.main, [&] { return rig.runtimeStarted(); }));
    EXPECT_TRUE(rig.reports->reports.empty());
}

TEST(AppCompositionOverBootstrap, PopulatedConfigurationMeasuresAfterTheDisplayCheck) {
    if (secretServiceMissing()) GTEST_SKIP() << "no private Secret Service";
    LiveBootstrapRig rig;
    rig.storeConfiguration(committedConfig());
    rig.buildOnDesktop();
    ASSERT_EQ(rig.runtime().mode().kind(), RuntimeMode::Case::measuring);
    EXPECT_FALSE(rig.model().snapshot()->lastError);
    EXPECT_FALSE(rig.canReplaceUnreachableHelper()) << "the stored configuration is in control mode";

    rig.displays->layout = layoutAt(100);
    rig.reports->onReport = [&] { rig.displays->layout = layoutAt(0); };
    rig.composition->start();
    EXPECT_TRUE(test_support::runDueUntil(*rig.main, [&] { return rig.runtimeStarted(); }));
    EXPECT_EQ(rig.reports->reports, (std::vector<Report>{{"all", 1}}));
}

}  // namespace
}  // namespace veltrin
