// The pairing's handshake credentials on a private gnome-keyring: the bootstrap preparation
// (key derivation, then three writes: the key, the draft, the removal of the key it replaces)
// and the commit (draft stamp, registry consumption, removal of the bootstrap secret).
// Goal: p50 and p99 each under 50 ms, far inside the handshake's 2 s deadline. Reported as
// the counters p50_ms and p99_ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "SecretServiceBenchmarkGate.hpp"
#include "SecretServiceStores.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/HandshakeTestValues.hpp"

namespace {

using namespace veltrin;
using testing_secrets::secretServiceReady;
using testing_secrets::SecretServiceStores;
using namespace veltrin::configuration_test;
using namespace veltrin::handshake_test;

// A host (peer A) with its keys and bootstrap secrets on the keyring, its files in a folder.
struct Host : SecretServiceStores {
    std::shared_ptr<ConfigurationCoordinator> configuration = makeCoordinator();
    std::shared_ptr<PairingCoordinator> pairing = makePairing(configuration, systemUnixMs);
    std::shared_ptr<StoredAuthorityFence> fence = StoredAuthorityFence::make();

    Host() : SecretServiceStores("com.veltrin.rovori.bench.") {
        configuration->attachPairingCoordinator(pairing);
        auto draft = OnboardingDraft::fresh();
        draft.role = RuntimeRole::host;
        (void)drafts->save(draft);
    }
    ~Host() {
        if (const auto ids = keys->allCredentialIDs())
            for (const auto& id : *ids) (void)keys->remove(id);
        if (const auto ids = secrets->allInvitationIDs())
            for (const auto& id : *ids) (void)secrets->remove(id);
    }

    // A new invitation and the first attempt's credential authority for it.
    std::optional<std::pair<UuidBytes, RuntimeLinkConfiguration>> invite() {
        const auto invitation = pairing->createInvitation(RuntimeRole::host, PairingCoordinator::invitationTTLms);
        if (!invitation) return std::nullopt;
        auto link = pairing->makeLinkConfiguration(fence->reserve());
        if (!link) return std::nullopt;
        return std::pair{invitation->invitationID, std::move(*link)};
    }
};

CredentialRequest bootstrapRequest(const UuidBytes& invitationID) {
    return requestFor(transcriptFor(peerA(), peerB(), {CredentialOffer::bootstrap(invitationID)}), peerB());
}

void report(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void prepareBootstrapCredential(benchmark::State& state) {
    if (!secretServiceReady(state)) return;
    Host host;
    auto invited = host.invite();
    if (!invited) {
        state.SkipWithError("creating the invitation failed");
        return;
    }
    const auto& [invitationID, link] = *invited;
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        const auto request = bootstrapRequest(invitationID);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        bool prepared = false;
        link.credentialProvider()->prepareCredential(request, [&](auto material) { prepared = material.has_value(); });
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!prepared) state.SkipWithError("preparation failed");
    }
    report(state, ms);
}

void commitPairing(benchmark::State& state) {
    if (!secretServiceReady(state)) return;
    Host host;
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        auto invited = host.invite();
        if (!invited) state.SkipWithError("creating the invitation failed");
        const auto request = bootstrapRequest(invited->first);
        std::string credentialID;
        invited->second.credentialProvider()->prepareCredential(request, [&](auto material) {
            if (material) credentialID = material->credentialID;
        });
        if (credentialID.empty()) state.SkipWithError("preparation failed");
        const auto commit = commitFor(request, credentialID);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        bool committed = false;
        invited->second.peerCommitStore()->commit(commit, [&](bool ok) { committed = ok; });
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!committed) state.SkipWithError("commit failed");
    }
    report(state, ms);
}

}  // namespace

BENCHMARK(prepareBootstrapCredential)->Unit(benchmark::kMillisecond);
// Each commit leaves a consumed record in the registry file; a fixed count keeps it small.
BENCHMARK(commitPairing)->Iterations(100)->Unit(benchmark::kMillisecond);
