// The configuration coordinator's commit and start-up repair with 10 pairing keys on a private
// gnome-keyring. Goal: each under 50 ms, since credential preparation for a handshake waits on
// the same lock.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "SecretServiceBenchmarkGate.hpp"
#include "SecretServiceStores.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCoordinator.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"

namespace {

using namespace veltrin;
using testing_secrets::secretServiceReady;
using testing_secrets::SecretServiceStores;
using namespace veltrin::configuration_test;

// The old configuration (key A), the candidate draft (key B) and 8 more keys nothing refers to.
struct Stores : SecretServiceStores {
    std::vector<CredentialID> ids{credentialA(), credentialB()};
    std::shared_ptr<ConfigurationCoordinator> coordinator = makeCoordinator(true);

    Stores() : SecretServiceStores("com.veltrin.rovori.bench.") {
        for (int i = 0; i < 8; ++i) ids.push_back(CredentialID::random());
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
        // A keyring that refused (slow on a busy machine) ends the run as an error; timing must
        // not resume after one.
        if (!stores.reset()) {
            state.SkipWithError("preparing the stores failed");
            break;
        }
        state.ResumeTiming();
        if (!stores.coordinator->commitOnboardingDraft(draft)) state.SkipWithError("commit failed");
    }
}

void reconcileOnStartup(benchmark::State& state) {
    if (!secretServiceReady(state)) return;
    Stores stores;
    for (auto _ : state) {
        state.PauseTiming();
        // A keyring that refused (slow on a busy machine) ends the run as an error; timing must
        // not resume after one.
        if (!stores.reset()) {
            state.SkipWithError("preparing the stores failed");
            break;
        }
        state.ResumeTiming();
        if (!stores.coordinator->reconcileOnStartup()) state.SkipWithError("start-up repair failed");
    }
}

}  // namespace

BENCHMARK(commit)->Unit(benchmark::kMillisecond);
BENCHMARK(reconcileOnStartup)->Unit(benchmark::kMillisecond);
