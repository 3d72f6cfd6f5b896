#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Platform/SecretService/LiveSecretService.hpp"
#include "Programs/VeltrinRovoriApp/LiveRuntimeBootstrap.hpp"
#include "Programs/VeltrinRovoriApp/RecordedCameraSetting.hpp"
#include "SecretServiceSandbox.hpp"
#include "Support/SystemProvisioning/SystemProvisioning.hpp"
#include "VeltrinRuntime/Configuration/StoredAuthorityFence.hpp"
#include "VeltrinRuntime/Support/InMemoryGenericPasswordStore.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {
namespace {

using namespace system_provisioning;

CalibrationLayout oneScreen() {
    return *CalibrationLayout::make({CalibrationDisplay{"xvfb-0", "Xvfb", {0, 0, 1280, 1024}, true}}, {640, -40});
}

// One computer: its folder, its own secret store (the host's the private Secret Service, the
// satellite's in memory: one keyring cannot hold both, since each start-up removes the keys its
// configuration does not use).
struct TestComputer {
    explicit TestComputer(std::shared_ptr<GenericPasswordStore> secrets) : secrets(std::move(secrets)) {}
    Computer computer() const { return {folder.path(), secrets}; }

    configuration_test::TemporaryFolder folder;
    std::shared_ptr<GenericPasswordStore> secrets;
};

// What the runtime reads at start-up, with the pair key its link would use.
struct LoadedBack {
    std::optional<RuntimeBootstrapResult> prepared;
    std::optional<SecretBytes> key;
    std::optional<RuntimeLinkConfiguration> link;
};

LoadedBack loadBack(const TestComputer& computer) {
    auto bootstrap = makeLiveRuntimeBootstrap(computer.secrets, computer.folder.path());
    EXPECT_TRUE(bootstrap);
    if (!bootstrap) return {};
    auto prepared = (*bootstrap)->prepare(false);
    EXPECT_TRUE(prepared);
    if (!prepared) return {};
    LoadedBack loaded{*prepared, std::nullopt, std::nullopt};
    if (!prepared->activeConfig || !prepared->activeConfig->credentialID) return loaded;
    if (auto key = (*bootstrap)->credentialRepository()->load(*prepared->activeConfig->credentialID); key && *key)
        loaded.key = std::move(**key);
    auto link = (*bootstrap)->configurationCoordinator()->makeStoredLinkConfiguration(
        *prepared->activeConfig, prepared->localPeerID, StoredAuthorityFence::make()->reserve());
    if (link) loaded.link = std::move(*link);
    return loaded;
}

bool sameKey(const LoadedBack& a, const LoadedBack& b) {
    return a.key && b.key && std::ranges::equal(a.key->view(), b.key->view());
}

bool secretServiceMissing() {
    auto why = testing_secrets::SecretServiceSandbox::shared().unavailable();
    if (why && why->starts_with("FAILED")) ADD_FAILURE() << *why;
    return why.has_value();
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(SystemProvisioning, TwoComputersStartPairedCalibratedAndInControl) {
    if (secretServiceMissing()) GTEST_SKIP() << "no private Secret Service";
    TestComputer host(std::make_shared<LiveSecretService>());
    TestComputer satellite(std::make_shared<configuration_test::InMemoryGenericPasswordStore>());
    configuration_test::TemporaryFolder exchange;
    const auto invitation = exchange.path() / "invitation.vtinvite";
    const auto handshake = exchange.path() / "handshake";

    const auto written = provisionHost(host.computer(), oneScreen(), invitation);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, invitation);
    EXPECT_EQ(modeOf(invitation), 0600u);
    // A step 1 or 2 over a folder already set up is refused.
    EXPECT_FALSE(provisionHost(host.computer(), oneScreen(), exchange.path() / "again.vtinvite"));
    const auto joined = provisionSatellite(satellite.computer(), oneScreen(), invitation, handshake);
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(modeOf(handshake), 0600u);
    const auto finished = finishHost(host.computer(), handshake);
    ASSERT_TRUE(finished) << finished.error();

    const LoadedBack h = loadBack(host);
    const LoadedBack s = loadBack(satellite);
    for (const auto* loaded : {&h, &s}) {
        ASSERT_TRUE(loaded->prepared && loaded->prepared->activeConfig);
        const ActiveConfig& config = *loaded->prepared->activeConfig;
        EXPECT_EQ(loaded->prepared->mode, RuntimeMode::measuring(config));
        EXPECT_FALSE(loaded->prepared->draft);
        EXPECT_EQ(config.inputMode, InputMode::control);
        EXPECT_EQ(config.cameraID, std::string(kRecordedCameraID));
        EXPECT_EQ(config.calibration, provisionedCalibration(oneScreen()));
        EXPECT_EQ(config.inputPermissionOnboardingVersion, OnboardingDraft::currentInputPermissionOnboardingVersion);
        EXPECT_EQ(config.panicShortcut, PanicShortcutPreference::defaultValue());
        EXPECT_FALSE(config.peerHost);  // the satellite finds its host by discovery
        EXPECT_TRUE(loaded->link);      // the stored link configuration the runtime makes
    }
    EXPECT_EQ(h.prepared->activeConfig->role, RuntimeRole::host);
    EXPECT_EQ(s.prepared->activeConfig->role, RuntimeRole::satellite);
    EXPECT_EQ(h.prepared->activeConfig->expectedPeerID, s.prepared->localPeerID);
    EXPECT_EQ(s.prepared->activeConfig->expectedPeerID, h.prepared->localPeerID);
    ASSERT_TRUE(h.key && s.key);
    EXPECT_EQ(h.key->size(), 32u);
    EXPECT_TRUE(sameKey(h, s)) << "both computers must hold the one pair key";
}

TEST(SystemProvisioning, ATamperedInvitationOrAWrongKeyLeavesTheComputersWithDifferentKeys) {
    if (secretServiceMissing()) GTEST_SKIP() << "no private Secret Service";
    for (const bool tampered : {true, false}) {
        SCOPED_TRACE(tampered ? "tampered invitation" : "wrong key");
        TestComputer host(std::make_shared<LiveSecretService>());
        TestComputer satellite(std::make_shared<configuration_test::InMemoryGenericPasswordStore>());
        configuration_test::TemporaryFolder exchange;
        auto invitation = exchange.path() / "invitation.vtinvite";
        const auto handshake = exchange.path() / "handshake";
        ASSERT_TRUE(provisionHost(host.computer(), oneScreen(), invitation));
        if (tampered) {
            const auto original = invitation;
            invitation = exchange.path() / "tampered.vtinvite";
            const auto made = tamperInvitation(original, invitation);
            ASSERT_TRUE(made) << made.error();
        }
        const auto joined = provisionSatellite(satellite.computer(), oneScreen(), invitation, handshake, !tampered);
        ASSERT_TRUE(joined) << joined.error();
        const auto finished = finishHost(host.computer(), handshake);
        ASSERT_TRUE(finished) << finished.error();

        // Both start set up and paired with each other, so they try to link, with keys that differ.
        const LoadedBack h = loadBack(host);
        const LoadedBack s = loadBack(satellite);
        ASSERT_TRUE(h.prepared && s.prepared && h.prepared->activeConfig && s.prepared->activeConfig);
        EXPECT_EQ(h.prepared->activeConfig->expectedPeerID, s.prepared->localPeerID);
        EXPECT_EQ(s.prepared->activeConfig->expectedPeerID, h.prepared->localPeerID);
        ASSERT_TRUE(h.key && s.key);
        EXPECT_EQ(s.key->size(), 32u);
        EXPECT_FALSE(sameKey(h, s));
    }
}

TEST(SystemProvisioning, TheHostsLastStepTakesOnlyHelloesMadeForIt) {
    if (secretServiceMissing()) GTEST_SKIP() << "no private Secret Service";
    TestComputer host(std::make_shared<LiveSecretService>());
    TestComputer other(std::make_shared<configuration_test::InMemoryGenericPasswordStore>());
    TestComputer satellite(std::make_shared<configuration_test::InMemoryGenericPasswordStore>());
    configuration_test::TemporaryFolder exchange;
    const auto invitation = exchange.path() / "invitation.vtinvite";
    const auto otherInvitation = exchange.path() / "other.vtinvite";
    const auto handshake = exchange.path() / "handshake";
    ASSERT_TRUE(provisionHost(host.computer(), oneScreen(), invitation));
    ASSERT_TRUE(provisionHost(other.computer(), oneScreen(), otherInvitation));
    ASSERT_TRUE(provisionSatellite(satellite.computer(), oneScreen(), otherInvitation, handshake));
    const auto refused = finishHost(host.computer(), handshake);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the handshake file was made for another host");
    // Nothing was committed: the host still waits for its satellite.
    const auto waiting = loadBack(host);
    ASSERT_TRUE(waiting.prepared);
    EXPECT_FALSE(waiting.prepared->activeConfig);
}

}  // namespace
}  // namespace veltrin
