// Start-up recovery of the pairing state with 0, 1 and 10 registry records, keys and bootstrap
// secrets on a private gnome-keyring. Goal: under 100 ms, since recovery delays every start.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "SecretServiceBenchmarkGate.hpp"
#include "SecretServiceStores.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"

namespace {

using namespace veltrin;
using testing_secrets::secretServiceReady;
using testing_secrets::SecretServiceStores;
using namespace veltrin::configuration_test;

// The satellite's draft holds the last of the records' invitations; every other record is a
// consumed one of other drafts, whose secret recovery deletes again each time.
void recoverPairingState(benchmark::State& state) {
    if (!secretServiceReady(state)) return;
    SecretServiceStores stores("com.veltrin.rovori.bench.");
    const auto drafts = stores.drafts;
    const auto keys = stores.keys;
    const auto secrets = stores.secrets;
    const auto registry = stores.registry;
    auto pairing = stores.makePairing(stores.makeCoordinator(), [] { return 10000; });

    const auto count = state.range(0);
    std::vector<UuidBytes> ids;
    for (std::int64_t i = 0; i < count; ++i) ids.push_back(*parseUuid(makeLowercaseUuid()));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const bool last = i + 1 == ids.size();
        const PendingInvitationRecord pending{1000, 20000, last ? draftA() : DraftID::random(), last ? peerB() : peerA()};
        if (!registry->installPending(ids[i], pending)) state.SkipWithError("preparing the registry failed");
        if (!last && !registry->consume(ids[i], pending, ConsumedInvitationRecord{2000, peerB(), CredentialID::random()}))
            state.SkipWithError("preparing the registry failed");
    }
    auto draft = candidateDraft();
    draft.pairing = ids.empty() ? std::nullopt : std::optional(DraftPairing::invitation(ids.back(), peerB()));
    if (ids.empty()) draft.selectedPeerID.reset();
    if (!drafts->save(draft)) state.SkipWithError("preparing the draft failed");

    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& id : ids) {
            if (!secrets->save(Bytes(32, 1), id)) state.SkipWithError("preparing the secrets failed");
        }
        state.ResumeTiming();
        const auto outcome = pairing->recoverPairingState();
        if (!outcome || outcome->invalidatedArtifactCount != 0) state.SkipWithError("recovery failed");
    }
    for (const auto& id : ids) (void)secrets->remove(id);
}

}  // namespace

BENCHMARK(recoverPairingState)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
