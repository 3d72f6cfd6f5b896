// The configuration coordinator's commit and start-up repair with 10 pairing keys on a private
// gnome-keyring. Goal: each under 50 ms, since credential preparation for a handshake waits on
// the same lock.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Platform/SecretService/LiveSecretService.hpp"
#include "SecretServiceBenchmarkGate.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCoordinator.hpp"
#include "VeltrinRuntime/Configuration/KeychainCredentialRepository.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace {

using namespace veltrin;
using testing_secrets::secretServiceReady;
using namespace veltrin::configuration_test;

// The old configuration (key A), the candidate draft (key B) and 8 more keys nothing refers to.
struct Stores {
    TemporaryFolder folder;
    std::shared_ptr<FileConfigRepository> configs = std::make_shared<FileConfigRepository>(folder.path());
    std::shared_ptr<FileDraftRepository> drafts = std::make_shared<FileDraftRepository>(folder.path());
    std::shared_ptr<KeychainCredentialRepository> keys;
    std::vector<CredentialID> ids{credentialA(), credentialB()};
    std::shared_ptr<ConfigurationCoordinator> coordinator;

    Stores() {
        keys = std::make_shared<KeychainCredentialRepository>(std::make_shared<LiveSecretService>(),
                                                              "com.veltrin.rovori.bench." + makeLowercaseUuid());
        for (int i = 0; i < 8; ++i) ids.push_back(CredentialID::random());
        coordinator = std::make_shared<ConfigurationCoordinator>(
            configs, drafts, keys, std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
            [] { return std::expected<void, ConfigurationError>{}; },
            [](const UuidBytes&, const CredentialID&, const PeerID&) { return std::expected<bool, ConfigurationError>{true}; });
    }

    // The state before the commit; false when a store refused.
    bool reset() {
        for (const auto& id : ids) {
            if (!keys->save(Bytes(32, 1), id)) return false;
        }
        return configs->writeActive(oldActive()) && drafts->save(candidateDraft());
    }
};

void commit(benchmark::State& state) {
    if (!secretServiceReady(state)) return;
    Stores stores;
    const auto draft = candidateDraft();
    for (auto _ : state) {
        state.PauseTiming();
        if (!stores.reset()) state.SkipWithError("preparing the stores failed");
        state.ResumeTiming();
        if (!stores.coordinator->commitOnboardingDraft(draft)) state.SkipWithError("commit failed");
    }
}

void reconcileOnStartup(benchmark::State& state) {
    if (!secretServiceReady(state)) return;
    Stores stores;
    for (auto _ : state) {
        state.PauseTiming();
        if (!stores.reset()) state.SkipWithError("preparing the stores failed");
        state.ResumeTiming();
        if (!stores.coordinator->reconcileOnStartup()) state.SkipWithError("start-up repair failed");
    }
}

}  // namespace

BENCHMARK(commit)->Unit(benchmark::kMillisecond);
BENCHMARK(reconcileOnStartup)->Unit(benchmark::kMillisecond);
