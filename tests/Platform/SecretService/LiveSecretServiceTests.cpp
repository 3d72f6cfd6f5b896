#include <gtest/gtest.h>

#include <chrono>

#include <libsecret/secret.h>

#include "Platform/SecretService/LiveSecretService.hpp"
#include "SecretServiceSandbox.hpp"
#include "VeltrinRuntime/Configuration/SecretServiceCredentialRepository.hpp"
#include "VeltrinRuntime/Configuration/LegacyPairingSecrets.hpp"
#include "VeltrinRuntime/Pairing/SecretServiceBootstrapSecretRepository.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"
#include "VeltrinRuntime/Support/SecretRepositoryContract.hpp"

namespace veltrin {
namespace {

using configuration_test::bytesOf;
using configuration_test::secretBytes;
using configuration_test::testService;
using testing_secrets::SecretServiceSandbox;

struct LiveSecretServiceEnv {
    static std::optional<std::string> unavailable() { return SecretServiceSandbox::shared().unavailable(); }
    static std::shared_ptr<LiveSecretService> keychain() {
        static auto shared = std::make_shared<LiveSecretService>();
        return shared;
    }
    static std::unique_ptr<CredentialRepository> credentials(const std::string& service) {
        return std::make_unique<SecretServiceCredentialRepository>(keychain(), service);
    }
    static std::unique_ptr<BootstrapSecretRepository> bootstrapSecrets(const std::string& service) {
        return std::make_unique<SecretServiceBootstrapSecretRepository>(keychain(), service);
    }
    static GenericPasswordStore* rawStore() { return keychain().get(); }
};

}  // namespace

namespace configuration_test {
INSTANTIATE_TYPED_TEST_SUITE_P(SecretService, SecretRepositoryContract, ::testing::Types<LiveSecretServiceEnv>);
INSTANTIATE_TYPED_TEST_SUITE_P(SecretService, SecretListingContract, ::testing::Types<LiveSecretServiceEnv>);
}  // namespace configuration_test

namespace {

class LiveSecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = SecretServiceSandbox::shared().unavailable()) {
            if (why->starts_with("FAILED")) {
                FAIL() << *why;
            } else {
                GTEST_SKIP() << "no private Secret Service: " << *why;
            }
        }
    }
    void TearDown() override {
        // Leave an unlocked, running daemon to whatever runs next in this process.
        if (restartAfter) {
            ASSERT_TRUE(SecretServiceSandbox::shared().restart());
        }
    }

    LiveSecretService keychain;
    std::string service = testService();
    bool restartAfter = false;
};

// A lookup in a locked collection would answer "no item": every operation must fail instead,
// with the lock status, and nothing may prompt or unlock.
TEST_F(LiveSecretServiceTest, LockedCollectionFailsEveryOperation) {
    ASSERT_TRUE(keychain.store(service, "pairing-psk/c0000000-0000-4000-8000-00000000000a", secretBytes(1), {}));
    restartAfter = true;
    ASSERT_TRUE(SecretServiceSandbox::shared().lock());

    const auto locked = SecretRepositoryError::unexpectedStatus(SECRET_ERROR_IS_LOCKED);
    const auto stored = keychain.load(service, "pairing-psk/c0000000-0000-4000-8000-00000000000a");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), locked);
    const auto missing = keychain.load(service, "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), locked);
    const auto listed = keychain.accounts(service);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), locked);
    const auto saved = keychain.store(service, "invitation/x", secretBytes(2), {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), locked);
    const auto removed = keychain.remove(service, "missing");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), locked);
    SecretServiceCredentialRepository repository(std::make_shared<LiveSecretService>(), service);
    const auto failed = repository.allCredentialIDs();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), "unexpectedStatus(2): the default collection is locked");
}

// No Secret Service on the bus is an error, never an empty keychain.
TEST_F(LiveSecretServiceTest, MissingServiceIsAnError) {
    restartAfter = true;
    ASSERT_TRUE(SecretServiceSandbox::shared().stop());
    EXPECT_FALSE(keychain.accounts(service));
    EXPECT_FALSE(keychain.load(service, "pairing-psk"));
    EXPECT_FALSE(keychain.remove(service, "pairing-psk"));
}

// A daemon that stops answering (SIGSTOP keeps its bus name) is a time-out within the call's
// limit, never a wait for D-Bus's own 25 s; the calls right after fail at once; once it answers
// again a fresh object reaches it.
TEST_F(LiveSecretServiceTest, SilentDaemonTimesOutWithinItsLimit) {
    ASSERT_TRUE(keychain.store(service, "pairing-psk/c0000000-0000-4000-8000-00000000000a", secretBytes(1), {}));
    restartAfter = true;
    ASSERT_TRUE(SecretServiceSandbox::shared().pause());
    LiveSecretService fresh;

    const auto started = std::chrono::steady_clock::now();
    const auto loaded = fresh.load(service, "pairing-psk/c0000000-0000-4000-8000-00000000000a");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), SecretRepositoryError::unexpectedStatus(G_IO_ERROR_TIMED_OUT));
    EXPECT_EQ(loaded.error().reason, SecretRepositoryError::Reason::unavailable);
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(5500));

    const auto next = std::chrono::steady_clock::now();
    EXPECT_FALSE(fresh.accounts(service));
    EXPECT_LT(std::chrono::steady_clock::now() - next, std::chrono::milliseconds(500));

    ASSERT_TRUE(SecretServiceSandbox::shared().resume());
    LiveSecretService later;
    const auto again = later.load(service, "pairing-psk/c0000000-0000-4000-8000-00000000000a");
    ASSERT_TRUE(again) << again.error().description();
    EXPECT_EQ(bytesOf(*again), secretBytes(1));
}

// Locked and missing keyrings say so apart, for the texts a person is shown.
TEST_F(LiveSecretServiceTest, LockedAndMissingKeyringsGiveTheirReasons) {
    restartAfter = true;
    ASSERT_TRUE(SecretServiceSandbox::shared().lock());
    const auto locked = keychain.load(service, "missing");
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().reason, SecretRepositoryError::Reason::locked);
    EXPECT_EQ(localizedDescription(locked.error()),
              "El llavero del sistema está bloqueado. Desbloquéalo y vuelve a abrir Veltrin.");
    ASSERT_TRUE(SecretServiceSandbox::shared().stop());
    const auto missing = keychain.load(service, "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().reason, SecretRepositoryError::Reason::unavailable);
    EXPECT_EQ(localizedDescription(missing.error()),
              "El llavero del sistema no está disponible o no responde. Inicia el llavero de tu escritorio, "
              "desbloquéalo y vuelve a abrir Veltrin.");
}

// The older single item: read and deleted by its own account, never listed as a credential;
// absent it loads as nothing and deletes without error.
TEST_F(LiveSecretServiceTest, LegacyPairingItemLoadsDeletesAndIsNeverListed) {
    auto shared = std::make_shared<LiveSecretService>();
    SecretServiceCredentialRepository repository(shared, service);
    const auto absent = LegacyPairingSecrets::load(keychain, service);
    ASSERT_TRUE(absent) << absent.error().description();
    EXPECT_EQ(bytesOf(*absent), std::nullopt);
    EXPECT_TRUE(LegacyPairingSecrets::deleteItem(keychain, service));

    ASSERT_TRUE(keychain.store(service, LegacyPairingSecrets::account, secretBytes(4), {}));
    ASSERT_TRUE(repository.save(secretBytes(5), configuration_test::credentialA()));
    const auto loaded = LegacyPairingSecrets::reader(shared, service)();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(bytesOf(*loaded), secretBytes(4));
    EXPECT_EQ(repository.allCredentialIDs(), std::unordered_set<CredentialID>{configuration_test::credentialA()});

    ASSERT_TRUE(LegacyPairingSecrets::deleter(shared, service)());
    EXPECT_EQ(bytesOf(*LegacyPairingSecrets::load(keychain, service)), std::nullopt);
    EXPECT_EQ(bytesOf(*repository.load(configuration_test::credentialA())), secretBytes(5));
}

// A locked collection is an error for the older item too, never "no older key".
TEST_F(LiveSecretServiceTest, LegacyPairingItemInALockedCollectionIsAnError) {
    ASSERT_TRUE(keychain.store(service, LegacyPairingSecrets::account, secretBytes(4), {}));
    restartAfter = true;
    ASSERT_TRUE(SecretServiceSandbox::shared().lock());
    const auto locked = LegacyPairingSecrets::Error::unexpectedStatus(SECRET_ERROR_IS_LOCKED);
    const auto loaded = LegacyPairingSecrets::load(keychain, service);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), locked);
    const auto deleted = LegacyPairingSecrets::deleteItem(keychain, service);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), locked);
}

TEST_F(LiveSecretServiceTest, ItemsSurviveADaemonRestartAndKeepTheirBytes) {
    const Bytes odd = {0x00, 0xff, 0x00, 0x80, 0x7f};
    auto stored = keychain.store(service, "pairing-psk", odd, {});
    ASSERT_TRUE(stored) << stored.error().description();
    ASSERT_TRUE(SecretServiceSandbox::shared().restart());
    const auto loaded = keychain.load(service, "pairing-psk");
    ASSERT_TRUE(loaded) << loaded.error().description();
    EXPECT_EQ(bytesOf(*loaded), odd);
}

}  // namespace
}  // namespace veltrin
