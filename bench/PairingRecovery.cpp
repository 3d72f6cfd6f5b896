// Start-up recovery of the pairing state with 0, 1 and 10 registry records, keys and bootstrap
// secrets on a private gnome-keyring. Goal: under 100 ms, since recovery delays every start.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Platform/SecretService/LiveSecretService.hpp"
#include "SecretServiceBenchmarkGate.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCoordinator.hpp"
#include "VeltrinRuntime/Configuration/KeychainCredentialRepository.hpp"
#include "VeltrinRuntime/Pairing/FileInvitationRegistry.hpp"
#include "VeltrinRuntime/Pairing/KeychainBootstrapSecretRepository.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace {

using namespace veltrin;
using testing_secrets::secretServiceReady;
using namespace veltrin::configuration_test;

// The satellite's draft holds the last of the records' invitations; every other record is a
// consumed one of other drafts, whose secret recovery deletes again each time.
void recoverPairingState(benchmark::State& state) {
    if (!secretServiceReady(state)) return;
    TemporaryFolder folder;
    auto configs = std::make_shared<FileConfigRepository>(folder.path());
    auto drafts = std::make_shared<FileDraftRepository>(folder.path());
    auto keychain = std::make_shared<LiveSecretService>();
    const auto service = "com.veltrin.rovori.bench." + makeLowercaseUuid();
    auto keys = std::make_shared<KeychainCredentialRepository>(keychain, service);
    auto secrets = std::make_shared<KeychainBootstrapSecretRepository>(keychain, service + ".bootstrap");
    auto registry = std::make_shared<FileInvitationRegistry>(folder.path());
    auto configuration = std::make_shared<ConfigurationCoordinator>(
        configs, drafts, keys, std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
        [] { return std::expected<void, ConfigurationError>{}; });
    auto pairing = std::make_shared<PairingCoordinator>(configuration, registry, secrets, peerA(), [] { return 10000; });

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
