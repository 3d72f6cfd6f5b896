// The application's injector client on the satellite's input path.
// - enqueueToCompletion: one single-key batch queued, sent and answered by a helper that replies
//   at once (goal: p99 under 20 µs).
// - motionAt1kHzBehindSlowHelper: motion snapshots at 1 kHz for 10 s of simulated time against a
//   helper that answers each request 20 ms after it was sent (goal: at most one queued motion,
//   never an overflow; fails otherwise).
// - keyBurstBehindSlowHelper: 200 single-key batches queued while the helper holds a request;
//   reports the headroom left below 256 items and 65536 bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "VeltrinRuntime/Input/InjectorClient.hpp"
#include "tests/InputInjectionIPC/IPCTestValues.hpp"
#include "tests/VeltrinRuntime/Support/ScriptedInjectorClientTransport.hpp"
#include "tests/VeltrinRuntime/Support/SettableContinuousTimeSource.hpp"

namespace {

using namespace veltrin;
using namespace veltrin::ipc_test;
using veltrin::runtime_test::ScriptedInjectorClientTransport;
using veltrin::runtime_test::SettableContinuousTimeSource;

const InjectorIPCStatus helperStatus{session(0xAB), InjectorIPCServicePhase::idle, false, false, 3};

struct Rig {
    std::shared_ptr<ScriptedInjectorClientTransport> transport = std::make_shared<ScriptedInjectorClientTransport>();
    std::shared_ptr<SettableContinuousTimeSource> clock = std::make_shared<SettableContinuousTimeSource>(0);
    std::shared_ptr<InjectorClient> client = InjectorClient::make(transport, clock);

    void answer() {
        if (auto request = transport->outstandingRequest()) {
            transport->reply(ScriptedInjectorClientTransport::acceptingResponse(*request, helperStatus));
        }
    }
    // Connected, bound and armed for fence() until `expiresAt`.
    void arm(std::uint64_t expiresAt = maxU64) {
        const auto ignore = [](InjectorClientResult) {};
        client->connect(ignore);
        answer();
        client->bindControllerSession(session(7), ignore);
        answer();
        client->arm(fence(), ContinuousInstant{expiresAt}, ignore);
        answer();
    }
};

void enqueueToCompletion(benchmark::State& state) {
    Rig rig;
    rig.arm();
    rig.transport->setResponder([](const InjectorIPCRequest& request) -> std::optional<InjectorIPCClientResult> {
        return ScriptedInjectorClientTransport::acceptingResponse(request, helperStatus);
    });
    std::vector<double> microseconds;
    microseconds.reserve(1 << 20);
    std::uint64_t sequence = 1;
    bool completed = false;
    for (auto _ : state) {
        auto events = keyBatch(1, sequence++);
        const auto start = std::chrono::steady_clock::now();
        rig.client->sendReliableBatch(std::move(events), [&](InjectorClientResult r) { completed = r.has_value(); });
        const auto end = std::chrono::steady_clock::now();
        if (!completed) {
            state.SkipWithError("a batch did not complete at once");
            break;
        }
        completed = false;
        if (microseconds.size() < microseconds.capacity()) {
            microseconds.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    if (microseconds.empty()) return;
    std::sort(microseconds.begin(), microseconds.end());
    state.counters["p50_us"] = microseconds[microseconds.size() / 2];
    state.counters["p99_us"] = microseconds[microseconds.size() * 99 / 100];
}
BENCHMARK(enqueueToCompletion);

void motionAt1kHzBehindSlowHelper(benchmark::State& state) {
    constexpr std::uint64_t millisecond = 1'000'000;
    for (auto _ : state) {
        Rig rig;
        rig.arm();
        std::int64_t maxQueuedItems = 0;
        std::int64_t overflows = 0;
        std::int64_t superseded = 0;
        std::int64_t accepted = 0;
        std::uint64_t sentAt = 0;
        std::size_t sentCount = rig.transport->requests().size();
        for (std::uint64_t ms = 1; ms <= 10'000; ++ms) {
            rig.clock->set(ms * millisecond);
            // The helper answers a request 20 ms after it was sent.
            const auto sent = rig.transport->requests().size();
            if (sent != sentCount) {
                sentCount = sent;
                sentAt = ms;
            }
            if (rig.transport->outstandingRequest() && ms - sentAt >= 20) {
                rig.answer();
                const auto afterReply = rig.transport->requests().size();
                if (afterReply != sentCount) {
                    sentCount = afterReply;
                    sentAt = ms;
                }
            }
            const auto snapshot = MotionSnapshot::make(fence(), InputStateVersion(5),
                                                       MotionSnapshotSequence::make(ms).value(),
                                                       pointer(static_cast<std::int64_t>(ms % 1000), 0), std::nullopt)
                                      .value();
            rig.client->sendMotionSnapshot(ReceivedMotionSnapshot{snapshot, ContinuousInstant{maxU64}},
                                           [&](InjectorClientResult r) {
                                               if (r) {
                                                   ++accepted;
                                               } else if (r.error() == InjectorClientError::motionSuperseded()) {
                                                   ++superseded;
                                               } else if (r.error() == InjectorClientError::queueOverflow()) {
                                                   ++overflows;
                                               }
                                           });
            maxQueuedItems = std::max(maxQueuedItems, rig.client->snapshot().pendingItemCount);
        }
        state.counters["maxQueuedMotions"] = static_cast<double>(maxQueuedItems);
        state.counters["overflows"] = static_cast<double>(overflows);
        state.counters["superseded"] = static_cast<double>(superseded);
        state.counters["accepted"] = static_cast<double>(accepted);
        if (maxQueuedItems > 1 || overflows > 0 || accepted == 0) {
            state.SkipWithError("more than one motion queued, an overflow, or nothing accepted");
            break;
        }
    }
}
BENCHMARK(motionAt1kHzBehindSlowHelper)->Unit(benchmark::kMillisecond)->Iterations(1);

void keyBurstBehindSlowHelper(benchmark::State& state) {
    for (auto _ : state) {
        Rig rig;
        rig.arm();
        const auto ignore = [](InjectorClientResult) {};
        rig.client->sendReliableBatch(keyBatch(1, 1), ignore);  // with the helper, unanswered
        for (std::uint64_t i = 0; i < 200; ++i) rig.client->sendReliableBatch(keyBatch(1, 2 + i), ignore);
        const auto s = rig.client->snapshot();
        state.counters["itemHeadroom"] = static_cast<double>(InjectorClient::maximumPendingItemCount - s.pendingItemCount);
        state.counters["byteHeadroom"] = static_cast<double>(InjectorClient::maximumPendingByteCount - s.pendingByteCount);
        if (s.pendingItemCount != 200) {
            state.SkipWithError("the burst did not stay queued");
            break;
        }
    }
}
BENCHMARK(keyBurstBehindSlowHelper)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
