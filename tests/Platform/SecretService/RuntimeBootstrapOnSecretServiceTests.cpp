#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "Platform/SecretService/LiveSecretService.hpp"
#include "SecretServiceSandbox.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/FileConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/KeychainCredentialRepository.hpp"
#include "VeltrinRuntime/Configuration/LegacyPairingKeychain.hpp"
#include "VeltrinRuntime/Pairing/KeychainBootstrapSecretRepository.hpp"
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
        auto keys = std::make_shared<KeychainCredentialRepository>(secrets, service);
        std::ofstream(folder.path() / "installation.json") << "{\"peerID\": \"" << peerA().value() << "\"}";
        ActiveConfig config;
        config.expectedPeerID = peerB();
        config.credentialID = credentialA();
        config.inputMode = InputMode::control;
        ASSERT_TRUE(FileConfigRepository(folder.path()).writeActive(config));
        ASSERT_TRUE(keys->save(Bytes(keyLength, 5), credentialA()));

        RuntimeBootstrap bootstrap(folder.path(), keys, nullptr,
                                   std::make_shared<KeychainBootstrapSecretRepository>(secrets, service),
                                   LegacyPairingKeychain::reader(secrets, service),
                                   LegacyPairingKeychain::deleter(secrets, service));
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
    auto keys = std::make_shared<KeychainCredentialRepository>(secrets, service);
    std::ofstream(folder.path() / "installation.json") << "{\"peerID\": \"" << peerA().value() << "\"}";
    ActiveConfig config;
    config.expectedPeerID = peerB();
    config.credentialID = credentialA();
    config.inputMode = InputMode::control;
    ASSERT_TRUE(FileConfigRepository(folder.path()).writeActive(config));
    ASSERT_TRUE(keys->save(Bytes(32, 5), credentialA()));

    ASSERT_TRUE(SecretServiceSandbox::shared().pause());
    RuntimeBootstrap bootstrap(folder.path(), keys, nullptr,
                               std::make_shared<KeychainBootstrapSecretRepository>(secrets, service),
                               LegacyPairingKeychain::reader(secrets, service),
                               LegacyPairingKeychain::deleter(secrets, service));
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
    auto reachable = std::make_shared<KeychainCredentialRepository>(std::make_shared<LiveSecretService>(), service);
    ASSERT_TRUE(reachable->remove(credentialA()));
}

}  // namespace
}  // namespace veltrin
