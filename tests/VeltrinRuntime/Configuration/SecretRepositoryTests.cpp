#include <gtest/gtest.h>

#include "VeltrinRuntime/Configuration/InMemoryCredentialRepository.hpp"
#include "VeltrinRuntime/Configuration/SecretServiceCredentialRepository.hpp"
#include "VeltrinRuntime/Pairing/InMemoryBootstrapSecretRepository.hpp"
#include "VeltrinRuntime/Pairing/SecretServiceBootstrapSecretRepository.hpp"
#include "VeltrinRuntime/Support/InMemoryGenericPasswordStore.hpp"
#include "VeltrinRuntime/Support/SecretRepositoryContract.hpp"

namespace veltrin::configuration_test {
namespace {

struct InMemoryRepositoriesEnv {
    static std::optional<std::string> unavailable() { return std::nullopt; }
    static std::unique_ptr<CredentialRepository> credentials(const std::string&) {
        return std::make_unique<InMemoryCredentialRepository>();
    }
    static std::unique_ptr<BootstrapSecretRepository> bootstrapSecrets(const std::string&) {
        return std::make_unique<InMemoryBootstrapSecretRepository>();
    }
    static GenericPasswordStore* rawStore() { return nullptr; }
};

struct SecretServiceOverMemoryEnv {
    static std::shared_ptr<InMemoryGenericPasswordStore> store() {
        static auto shared = std::make_shared<InMemoryGenericPasswordStore>();
        return shared;
    }
    static std::optional<std::string> unavailable() { return std::nullopt; }
    static std::unique_ptr<CredentialRepository> credentials(const std::string& service) {
        return std::make_unique<SecretServiceCredentialRepository>(store(), service);
    }
    static std::unique_ptr<BootstrapSecretRepository> bootstrapSecrets(const std::string& service) {
        return std::make_unique<SecretServiceBootstrapSecretRepository>(store(), service);
    }
    static GenericPasswordStore* rawStore() { return store().get(); }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(InMemory, SecretRepositoryContract, ::testing::Types<InMemoryRepositoriesEnv>);
INSTANTIATE_TYPED_TEST_SUITE_P(SecretServiceOverMemory, SecretRepositoryContract, ::testing::Types<SecretServiceOverMemoryEnv>);
INSTANTIATE_TYPED_TEST_SUITE_P(SecretServiceOverMemory, SecretListingContract, ::testing::Types<SecretServiceOverMemoryEnv>);

namespace {

// A store that cannot answer (locked, absent) fails every repository operation with its own
// status; nothing is reported as absent.
TEST(SecretServiceRepositoriesTest, StoreFailuresPassThroughUnchanged) {
    auto store = std::make_shared<InMemoryGenericPasswordStore>();
    const auto locked = SecretRepositoryError::unexpectedStatus(2, "the default collection is locked");
    store->failEveryCallWith(locked);
    SecretServiceCredentialRepository credentials(store, testService());
    SecretServiceBootstrapSecretRepository secrets(store, testService());
    const auto id = *CredentialID::fromUuidString("c0000000-0000-4000-8000-00000000000a");
    const auto invitation = *parseUuid("ffffffff-0000-4000-8000-000000000001");

    EXPECT_EQ(credentials.save(secretBytes(1), id).error(), locked);
    EXPECT_EQ(credentials.load(id).error(), locked);
    EXPECT_EQ(credentials.remove(id).error(), locked);
    EXPECT_EQ(credentials.allCredentialIDs().error(), locked);
    EXPECT_EQ(secrets.save(secretBytes(1), invitation).error(), locked);
    EXPECT_EQ(secrets.load(invitation).error(), locked);
    EXPECT_EQ(secrets.remove(invitation).error(), locked);
    EXPECT_EQ(secrets.allInvitationIDs().error(), locked);
    EXPECT_EQ(secrets.allInvitationIDs().error().description(), "unexpectedStatus(2): the default collection is locked");
}

}  // namespace
}  // namespace veltrin::configuration_test
