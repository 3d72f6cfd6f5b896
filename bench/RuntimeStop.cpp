// The wall time of the runtime's stop with 2000 ms, as the application quits, against slow
// parts: each of the five resource workers takes 1.5 s to tear its resource down, a measuring
// session is open (the journal's session end is appended), and a control preparation is in
// flight while the permission service takes 1 s to invalidate ("SlowPermissionService") or
// answers at once ("PromptPermissionService"). Goal: at most 2000 ms beyond the permission
// service's own waits, and at most 2000 ms when those return at once; the stop deducts the
// permission service's time from the closing group's share, so both stay near 2000 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "Toolkit/DetachedTaskPool.hpp"
#include "Toolkit/MainExecutorAsioAdapter.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "Toolkit/SerialQueueMainExecutor.hpp"
#include "VeltrinRuntime/LiveScheduler.hpp"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

namespace veltrin {

struct RuntimeStopBenchTag;

template <>
struct RovoriRuntimeTestAccess<RuntimeStopBenchTag> {
    static void prepare(RovoriRuntimeCore& r, std::shared_ptr<JournalWriting> journal, std::chrono::milliseconds teardown) {
        r.journal = std::move(journal);
        r.measurementSessionOpen = true;
        r.controlPreparationState.featureEnabled = true;
        r.controlPreparationState.inFlight = true;
        install(r.cameraWorker, "camera", teardown);
        install(r.listenerWorker, "listener", teardown);
        install(r.dialerWorker, "dialer", teardown);
        install(r.browserWorker, "browser", teardown);
        install(r.pathMonitorWorker, "path", teardown);
    }

private:
    template <typename Worker>
    static void install(std::shared_ptr<Worker>& slot, const std::string& label, std::chrono::milliseconds teardown) {
        using Resource = typename std::invoke_result_t<typename Worker::Make, std::uint64_t>::value_type;
        slot = std::make_shared<Worker>(
            label, [](std::uint64_t) { return std::optional<Resource>(Resource{}); },
            [teardown](Resource) { std::this_thread::sleep_for(teardown); });
        std::promise<void> started;
        slot->start([&started] { started.set_value(); });
        started.get_future().wait();
    }
};

}  // namespace veltrin

namespace {

using namespace veltrin;
using Access = RovoriRuntimeTestAccess<RuntimeStopBenchTag>;

class FastJournal final : public JournalWriting {
public:
    std::expected<void, JournalError> append(const JournalEntry&) override { return {}; }
};

// Invalidation takes `invalidateTime` (a preparation in flight ends first); everything else answers at once.
class SlowPermissions final : public InputPermissionServicing {
public:
    explicit SlowPermissions(std::chrono::milliseconds invalidateTime) : invalidateTime_(invalidateTime) {}
    asio::awaitable<RoleInputPermissionState> check(RuntimeRole role, bool) override {
        co_return RoleInputPermissionState::pending(role);
    }
    asio::awaitable<void> invalidate() override {
        const std::chrono::milliseconds wait = invalidateTime_;
        const auto sleep = [wait] { std::this_thread::sleep_for(wait); };
        co_await runDetached(sleep);
    }
    asio::awaitable<PreparingControlOutcome> prepareControl(InputControlPreparationRequest) override {
        co_return PreparingControlOutcome::featureDisabled();
    }

private:
    std::chrono::milliseconds invalidateTime_;
};

void runStop(benchmark::State& state, std::chrono::milliseconds invalidateTime) {
    for (auto _ : state) {
        SerialQueue queue("bench.runtime-stop.main");
        SerialQueueMainExecutor executor(queue);
        std::shared_ptr<RovoriRuntimeCore> runtime;
        queue.sync([&] {
            RuntimeDependencies deps;
            deps.clock = [] {
                return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
                    .count();
            };
            deps.continuousClock = [] {
                return ContinuousInstant{static_cast<std::uint64_t>(
                    std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1))};
            };
            deps.scheduler = std::make_shared<LiveScheduler>(executor);
            deps.inputPermissions = std::make_shared<SlowPermissions>(invalidateTime);
            ActiveConfig config;
            runtime = RovoriRuntimeCore::make(executor, RuntimeMode::measuring(config), PeerID::random(), config,
                                          nullptr, deps, std::nullopt);
        });
        Access::prepare(*runtime, std::make_shared<FastJournal>(), std::chrono::milliseconds(1500));

        const auto began = std::chrono::steady_clock::now();
        std::future<void> stopped =
            asio::co_spawn(MainExecutorAsioAdapter(executor), runtime->stop(2000), asio::use_future);
        stopped.get();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        state.SetIterationTime(took.count());

        // The workers wait for their late teardowns as they go, and the ended consumer's last
        // hops run before the executor goes (not timed).
        queue.sync([&] { runtime.reset(); });
        for (int pass = 0; pass < 3; ++pass) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            queue.sync([] {});
        }
    }
}

void BM_StopSlowPermissionService(benchmark::State& state) { runStop(state, std::chrono::milliseconds(1000)); }
void BM_StopPromptPermissionService(benchmark::State& state) { runStop(state, std::chrono::milliseconds(0)); }

BENCHMARK(BM_StopSlowPermissionService)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopPromptPermissionService)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
