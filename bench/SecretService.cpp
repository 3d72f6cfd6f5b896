// Secret repository operations on a private gnome-keyring with 10 items of one service.
// Goal: each well under 20 ms, since they run under the configuration lock during a handshake.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Platform/SecretService/LiveSecretService.hpp"
#include "SecretServiceSandbox.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/SecretServiceCredentialRepository.hpp"

namespace {

using namespace veltrin;

// A repository over the private keyring holding 10 keys, or nothing (skipped, saying why, or,
// where CI is set, the program ends with a failure).
struct Keyring {
    std::unique_ptr<SecretServiceCredentialRepository> repository;
    std::vector<CredentialID> ids;
};

Keyring* keyring(benchmark::State& state) {
    static Keyring shared = [] {
        Keyring made;
        if (testing_secrets::SecretServiceSandbox::shared().unavailable()) return made;
        made.repository = std::make_unique<SecretServiceCredentialRepository>(std::make_shared<LiveSecretService>(),
                                                                         "com.veltrin.rovori.bench." + makeLowercaseUuid());
        for (int i = 0; i < 10; ++i) {
            made.ids.push_back(CredentialID::random());
            if (!made.repository->save(Bytes(32, static_cast<std::uint8_t>(i)), made.ids.back())) made.repository.reset();
            if (!made.repository) break;
        }
        return made;
    }();
    if (!shared.repository) {
        const auto why = testing_secrets::SecretServiceSandbox::shared().unavailable().value_or("saving failed");
        if (why.starts_with("FAILED")) {
            std::fprintf(stderr, "no private Secret Service, and CI is set, so this benchmark must run: %s\n", why.c_str());
            std::exit(1);
        }
        state.SkipWithError(("no private Secret Service: " + why).c_str());
        return nullptr;
    }
    return &shared;
}

void save(benchmark::State& state) {
    auto* ring = keyring(state);
    if (!ring) return;
    const Bytes key(32, 0x5a);
    for (auto _ : state) {
        if (!ring->repository->save(key, ring->ids[0])) state.SkipWithError("save failed");
    }
}

void load(benchmark::State& state) {
    auto* ring = keyring(state);
    if (!ring) return;
    for (auto _ : state) {
        auto key = ring->repository->load(ring->ids[1]);
        if (!key || !*key) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(key);
    }
}

void list(benchmark::State& state) {
    auto* ring = keyring(state);
    if (!ring) return;
    for (auto _ : state) {
        auto ids = ring->repository->allCredentialIDs();
        if (!ids || ids->size() != 10) state.SkipWithError("list failed");
        benchmark::DoNotOptimize(ids);
    }
}

}  // namespace

BENCHMARK(save)->Unit(benchmark::kMillisecond);
BENCHMARK(load)->Unit(benchmark::kMillisecond);
BENCHMARK(list)->Unit(benchmark::kMillisecond);
