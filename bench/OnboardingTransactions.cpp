// Beginning and cancelling onboarding on the real configuration coordinator, over files in a
// temporary folder and the keys on a private gnome-keyring. Measured: the longest single step
// the main executor ran during each operation ("maxStepMs"; goal: none above 2 ms, since every
// store call runs on the detached pool) and each operation's whole time. Beginning keeps the
// active link (the stored draft reuses the active pairing), so it runs without a drain; with a
// display change ("Marked") it also stores the marked draft, one draft write replacing another
// as a draft edit does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "Platform/SecretService/LiveSecretService.hpp"
#include "SecretServiceBenchmarkGate.hpp"
#include "Toolkit/MainExecutorAsioAdapter.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "Toolkit/SerialQueueMainExecutor.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCoordinator.hpp"
#include "VeltrinRuntime/Configuration/SecretServiceCredentialRepository.hpp"
#include "VeltrinRuntime/LiveScheduler.hpp"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {

struct OnboardingTransactionsBenchTag;

template <>
struct RovoriRuntimeTestAccess<OnboardingTransactionsBenchTag> {
    static void invalidateActiveTopology(RovoriRuntimeCore& r) { r.activeCalibrationDisplayTopologyInvalidated = true; }
};

}  // namespace veltrin

namespace {

using namespace veltrin;
using namespace veltrin::configuration_test;
using testing_secrets::secretServiceReady;
using Access = RovoriRuntimeTestAccess<OnboardingTransactionsBenchTag>;

// The main executor on a serial queue, timing every item of work it runs.
class TimedMainExecutor final : public MainExecutor {
public:
    explicit TimedMainExecutor(SerialQueue& queue) : inner_(queue) {}
    ~TimedMainExecutor() override { retire(); }

    void async(std::function<void()> work) override { inner_.async(timed(std::move(work))); }
    bool isCurrent() const override { return inner_.isCurrent(); }
    std::shared_ptr<MainExecutorTimer> scheduleAfter(std::chrono::nanoseconds delay,
                                                     std::function<void()> handler) override {
        return inner_.scheduleAfter(delay, timed(std::move(handler)));
    }

    // The longest step since the last reset, in milliseconds.
    double takeLongestStepMs() {
        std::lock_guard lock(mutex_);
        return std::exchange(longest_, 0.0);
    }

private:
    std::function<void()> timed(std::function<void()> work) {
        return [this, work = std::move(work)] {
            const auto began = std::chrono::steady_clock::now();
            work();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
            std::lock_guard lock(mutex_);
            longest_ = std::max(longest_, ms);
        };
    }

    SerialQueueMainExecutor inner_;
    std::mutex mutex_;
    double longest_ = 0;
};

struct Stores {
    TemporaryFolder folder;
    std::shared_ptr<FileConfigRepository> configs = std::make_shared<FileConfigRepository>(folder.path());
    std::shared_ptr<FileDraftRepository> drafts = std::make_shared<FileDraftRepository>(folder.path());
    std::shared_ptr<SecretServiceCredentialRepository> keys = std::make_shared<SecretServiceCredentialRepository>(
        std::make_shared<LiveSecretService>(), "com.veltrin.rovori.bench." + makeLowercaseUuid());
    std::shared_ptr<ConfigurationCoordinator> coordinator = std::make_shared<ConfigurationCoordinator>(
        configs, drafts, keys, std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
        [] { return std::expected<void, ConfigurationError>{}; },
        [](const UuidBytes&, const CredentialID&, const PeerID&) { return std::expected<bool, ConfigurationError>{true}; });

    bool prepare() { return keys->save(Bytes(32, 1), credentialA()) && configs->writeActive(oldActive()); }
};

template <typename T>
T runOn(TimedMainExecutor& executor, asio::awaitable<T> operation) {
    return asio::co_spawn(MainExecutorAsioAdapter(executor), std::move(operation), asio::use_future).get();
}

void runOnboarding(benchmark::State& state, bool marked) {
    if (!secretServiceReady(state)) return;
    Stores stores;
    if (!stores.prepare()) {
        state.SkipWithError("preparing the stores failed");
        return;
    }
    SerialQueue queue("bench.onboarding.main");
    TimedMainExecutor executor(queue);
    std::shared_ptr<RovoriRuntimeCore> runtime;
    queue.sync([&] {
        RuntimeDependencies deps;
        deps.clock = [] {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
        deps.continuousClock = [] {
            return ContinuousInstant{static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch() /
                                                                std::chrono::nanoseconds(1))};
        };
        deps.scheduler = std::make_shared<LiveScheduler>(executor);
        runtime = RovoriRuntimeCore::make(executor, RuntimeMode::measuring(oldActive()), PeerID::random(), oldActive(),
                                      stores.coordinator, deps, std::nullopt);
        if (marked) Access::invalidateActiveTopology(*runtime);
    });

    double longestBeginMs = 0;
    double longestCancelMs = 0;
    double beginMs = 0;
    double cancelMs = 0;
    for (auto _ : state) {
        executor.takeLongestStepMs();
        const auto began = std::chrono::steady_clock::now();
        runOn(executor, [](std::shared_ptr<RovoriRuntimeCore> r) -> asio::awaitable<bool> {
            co_await r->beginOnboarding();
            co_return true;
        }(runtime));
        const auto begun = std::chrono::steady_clock::now();
        longestBeginMs = std::max(longestBeginMs, executor.takeLongestStepMs());
        runOn(executor, [](std::shared_ptr<RovoriRuntimeCore> r) -> asio::awaitable<bool> {
            co_await r->cancelOnboarding();
            co_return true;
        }(runtime));
        const auto cancelled = std::chrono::steady_clock::now();
        longestCancelMs = std::max(longestCancelMs, executor.takeLongestStepMs());
        if (runtime->mode().kind() != RuntimeMode::Case::measuring) state.SkipWithError("cancelling did not return");
        beginMs += std::chrono::duration<double, std::milli>(begun - began).count();
        cancelMs += std::chrono::duration<double, std::milli>(cancelled - begun).count();
        state.SetIterationTime(std::chrono::duration<double>(begun - began).count());
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["maxStepBeginMs"] = longestBeginMs;
    state.counters["maxStepCancelMs"] = longestCancelMs;
    state.counters["beginMs"] = beginMs / iterations;
    state.counters["cancelMs"] = cancelMs / iterations;
    queue.sync([&] { runtime.reset(); });
    // Work still queued (a late timer, a detached store's answer) refers to the timed
    // executor, which goes first: stop the queue before it does.
    queue.shutdown();
}

void BM_BeginAndCancelOnboarding(benchmark::State& state) { runOnboarding(state, false); }
void BM_BeginAndCancelOnboardingMarked(benchmark::State& state) { runOnboarding(state, true); }

}  // namespace

BENCHMARK(BM_BeginAndCancelOnboarding)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BeginAndCancelOnboardingMarked)->UseManualTime()->Unit(benchmark::kMillisecond);
