#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "Platform/SecretService/LiveSecretService.hpp"
#include "SecretServiceSandbox.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/FileConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/InstallationIdentityStore.hpp"
#include "VeltrinRuntime/Configuration/SecretServiceCredentialRepository.hpp"
#include "VeltrinRuntime/Configuration/LegacyPairingSecrets.hpp"
#include "VeltrinRuntime/Pairing/SecretServiceBootstrapSecretRepository.hpp"
#include "VeltrinRuntime/RuntimeBootstrap.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;
using testing_secrets::SecretServiceSandbox;

// Start-up over the real Secret Service: a committed configuration whose key is stored there
// starts measuring; a key of the wrong length is refused.
TEST(RuntimeBootstrapOnSecretService, CommittedKeyDecidesTheFirstMode) {
    if (auto why = SecretServiceSandbox::shared().unavailable()) {
        if (why->starts_with("FAILED")) FAIL() << *why;
        GTEST_SKIP() << "no private Secret Service: " << *why;
    }
    for (std::size_t keyLength : {std::size_t{32}, std::size_t{31}}) {
        SCOPED_TRACE(keyLength);
        TemporaryFolder folder;
        auto secrets = std::make_shared<LiveSecretService>();
        const std::string service = "com.veltrin.rovori.test." + makeLowercaseUuid();
        auto keys = std::make_shared<SecretServiceCredentialRepository>(secrets, service);
        std::ofstream(folder.path() / "installation.json") << "{\"peerID\": \"" << peerA().value() << "\"}";
        ActiveConfig config;
        config.expectedPeerID = peerB();
        config.credentialID = credentialA();
        config.inputMode = InputMode::control;
        ASSERT_TRUE(FileConfigRepository(folder.path()).writeActive(config));
        ASSERT_TRUE(keys->save(Bytes(keyLength, 5), credentialA()));

        RuntimeBootstrap bootstrap(folder.path(), keys, nullptr,
                                   std::make_shared<SecretServiceBootstrapSecretRepository>(secrets, service),
                                   LegacyPairingSecrets::reader(secrets, service),
                                   LegacyPairingSecrets::deleter(secrets, service));
        auto result = bootstrap.prepare(false);
        if (keyLength == 32) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->mode, RuntimeMode::measuring(config));
            EXPECT_EQ(result->localPeerID, peerA());
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(std::get<RuntimeBootstrapError>(result.error()),
                      RuntimeBootstrapError::activeCredentialUnavailable);
        }
        ASSERT_TRUE(keys->remove(credentialA()));
    }
}

// Two configuration folders of one user on one keyring, each paired: starting, forgetting or
// starting anew one of them leaves the other's key, and a "config.json" that is a link to
// nothing keeps the folder's own key and stops the start as a damaged file.
TEST(RuntimeBootstrapOnSecretService, FoldersSharingTheKeyringKeepEachOthersKeys) {
    if (auto why = SecretServiceSandbox::shared().unavailable()) {
        if (why->starts_with("FAILED")) FAIL() << *why;
        GTEST_SKIP() << "no private Secret Service: " << *why;
    }
    auto secrets = std::make_shared<LiveSecretService>();
    const std::string service = "com.veltrin.rovori.test." + makeLowercaseUuid();
    struct Folder {
        TemporaryFolder folder;
        std::shared_ptr<SecretServiceCredentialRepository> keys;
        std::unique_ptr<RuntimeBootstrap> bootstrap;
    };
    const auto paired = [&](const PeerID& self, const CredentialID& credential) {
        auto made = std::make_unique<Folder>();
        const auto path = made->folder.path();
        made->keys = std::make_shared<SecretServiceCredentialRepository>(secrets, service, [path] {
            const auto identity = InstallationIdentityStore(path, [] { return true; }).currentIfPresent();
            return identity ? identity->value() : std::string();
        });
        std::ofstream(path / "installation.json") << "{\"peerID\": \"" << self.value() << "\"}";
        ActiveConfig config;
        config.expectedPeerID = self == peerA() ? peerB() : peerA();
        config.credentialID = credential;
        config.inputMode = InputMode::control;
        EXPECT_TRUE(FileConfigRepository(path).writeActive(config));
        EXPECT_TRUE(made->keys->save(Bytes(32, 5), credential));
        made->bootstrap = std::make_unique<RuntimeBootstrap>(
            path, made->keys, nullptr, std::make_shared<SecretServiceBootstrapSecretRepository>(secrets, service),
            LegacyPairingSecrets::reader(secrets, service), LegacyPairingSecrets::deleter(secrets, service));
        return made;
    };
    auto a = paired(peerA(), credentialA());
    auto b = paired(peerB(), credentialB());
    const auto aStarts = [&] {
        const auto started = a->bootstrap->prepare(false);
        return started && started->mode.kind() == RuntimeMode::Case::measuring;
    };
    ASSERT_TRUE(aStarts());
    ASSERT_TRUE(b->bootstrap->prepare(false));
    EXPECT_TRUE(aStarts()) << "after the other folder's start";
    ASSERT_TRUE(b->bootstrap->configurationCoordinator()->forgetLocalPairing());
    EXPECT_FALSE(*b->keys->load(credentialB())) << "a forget removes the folder's own key";
    ASSERT_TRUE(b->bootstrap->prepare(false));
    EXPECT_TRUE(aStarts()) << "after the other folder forgot its pairing and started anew";

    const auto config = a->folder / "config.json";
    std::filesystem::rename(config, a->folder / "config.away");
    std::filesystem::create_symlink(a->folder / "not-mounted" / "config.json", config);
    const auto dangling = a->bootstrap->prepare(false);
    ASSERT_FALSE(dangling);
    const auto* stored = std::get_if<ConfigurationError>(&dangling.error());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(*stored, ConfigurationError(ConfigStoreError::corrupted));
    EXPECT_TRUE(*a->keys->load(credentialA())) << "a link to nothing is no missing configuration";
    std::filesystem::remove(config);
    std::filesystem::rename(a->folder / "config.away", config);
    EXPECT_TRUE(aStarts());
    ASSERT_TRUE(a->keys->remove(credentialA()));
}

// A keyring daemon that stops answering ends start-up with an error within seconds (each
// call is bounded, and calls after a time-out fail at once), leaving "config.json" in place.
TEST(RuntimeBootstrapOnSecretService, SilentKeyringEndsPreparationWithinSeconds) {
    if (auto why = SecretServiceSandbox::shared().unavailable()) {
        if (why->starts_with("FAILED")) FAIL() << *why;
        GTEST_SKIP() << "no private Secret Service: " << *why;
    }
    TemporaryFolder folder;
    auto secrets = std::make_shared<LiveSecretService>();
    const std::string service = "com.veltrin.rovori.test." + makeLowercaseUuid();
    auto keys = std::make_shared<SecretServiceCredentialRepository>(secrets, service);
    std::ofstream(folder.path() / "installation.json") << "{\"peerID\": \"" << peerA().value() << "\"}";
    ActiveConfig config;
    config.expectedPeerID = peerB();
    config.credentialID = credentialA();
    config.inputMode = InputMode::control;
    ASSERT_TRUE(FileConfigRepository(folder.path()).writeActive(config));
    ASSERT_TRUE(keys->save(Bytes(32, 5), credentialA()));

    ASSERT_TRUE(SecretServiceSandbox::shared().pause());
    RuntimeBootstrap bootstrap(folder.path(), keys, nullptr,
                               std::make_shared<SecretServiceBootstrapSecretRepository>(secrets, service),
                               LegacyPairingSecrets::reader(secrets, service),
                               LegacyPairingSecrets::deleter(secrets, service));
    const auto started = std::chrono::steady_clock::now();
    const auto result = bootstrap.prepare(false);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(SecretServiceSandbox::shared().restart());
    ASSERT_FALSE(result);
    const auto* stored = std::get_if<ConfigurationError>(&result.error());
    ASSERT_NE(stored, nullptr);
    // The first read (the migration's, of the older key) already says so.
    EXPECT_EQ(describe(*stored), "unexpectedStatus(24): the Secret Service did not answer in time");
    EXPECT_LT(took, std::chrono::seconds(6));
    EXPECT_EQ(FileConfigRepository(folder.path()).loadActive().value(), config);
    auto reachable = std::make_shared<SecretServiceCredentialRepository>(std::make_shared<LiveSecretService>(), service);
    ASSERT_TRUE(reachable->remove(credentialA()));
}

}  // namespace
}  // namespace veltrin
