#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Platform/SecretService/LiveSecretService.hpp"
#include "SecretServiceSandbox.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCoordinator.hpp"
#include "VeltrinRuntime/Configuration/SecretServiceCredentialRepository.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/RuntimeConfigurationContract.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {
namespace {

using testing_secrets::SecretServiceSandbox;

// The real coordinator over files in a fresh folder and keys on the private Secret Service,
// each store under a service of its own.
struct CoordinatorOnSecretServiceEnvironment {
    static std::optional<std::string> unavailable() { return SecretServiceSandbox::shared().unavailable(); }
    static configuration_test::RuntimeConfigurationContractStore make(const std::optional<ActiveConfig>& active,
                                                                      const std::optional<OnboardingDraft>& draft) {
        auto folder = std::make_shared<configuration_test::TemporaryFolder>();
        auto configs = std::make_shared<FileConfigRepository>(folder->path());
        auto drafts = std::make_shared<FileDraftRepository>(folder->path());
        auto keys = std::make_shared<SecretServiceCredentialRepository>(
            std::make_shared<LiveSecretService>(), "com.veltrin.rovori.tests." + makeLowercaseUuid());
        if (active) {
            if (!configs->writeActive(*active)) return {};
            if (active->credentialID && !keys->save(Bytes(32, 9), *active->credentialID)) return {};
        }
        if (draft && !drafts->save(*draft)) return {};
        auto coordinator = std::make_shared<ConfigurationCoordinator>(
            configs, drafts, keys, std::make_shared<InstallationIdentityStore>(folder->path(), [] { return false; }),
            [] { return std::expected<void, ConfigurationError>{}; });
        return {coordinator, folder};
    }
};

}  // namespace

namespace configuration_test {
INSTANTIATE_TYPED_TEST_SUITE_P(SecretService, RuntimeConfigurationContract,
                               ::testing::Types<CoordinatorOnSecretServiceEnvironment>);
}  // namespace configuration_test

}  // namespace veltrin
