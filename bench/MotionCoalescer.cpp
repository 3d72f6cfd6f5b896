// The host's motion coalescer under a fast mouse while the link is slow: pointer events
// at 1 kHz and 8 kHz, each enqueued and followed by a prepare, with every snapshot's send
// completing 5, 25 or 100 ms later (virtual time, in memory). Goals: no refusal at all
// (above all no contributionLimitReached, whatever the backlog), and enqueue plus prepare
// well under 1 µs per event. A refusal stops the program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <variant>

#include "VeltrinRuntime/Input/MotionCoalescer.hpp"

namespace {

using namespace veltrin;

LeaseFenceIdentity benchFence() {
    SessionID::Storage bytes{};
    bytes.fill(7);
    return LeaseFenceIdentity{SessionID(bytes), *EpochID::make(1), *LeaseGeneration::make(1)};
}

[[noreturn]] void refused(const MotionCoalescerFailure& failure) {
    if (const auto* error = std::get_if<MotionCoalescerError>(&failure)) {
        std::fprintf(stderr, "motion coalescer refused: %s\n", std::string(description(*error)).c_str());
    } else {
        std::fprintf(stderr, "motion coalescer refused: %s\n",
                     std::string(std::get<InputModelError>(failure).description()).c_str());
    }
    std::abort();
}

void enqueueAndPrepare(benchmark::State& state) {
    const std::uint64_t intervalNs = 1'000'000'000 / static_cast<std::uint64_t>(state.range(0));
    const std::uint64_t delayNs = static_cast<std::uint64_t>(state.range(1)) * 1'000'000;
    MotionCoalescer coalescer(benchFence(), InputStateVersion(0));
    struct Completion {
        std::uint64_t at;
        MotionSendToken token;
    };
    std::deque<Completion> completions;
    // Back and forth, so the anchor's totals stay inside the accumulated range.
    const PointerInput right{*PointerDelta::make(3, 1, PointerDeltaKind::individual), InputFlags{0}};
    const PointerInput left{*PointerDelta::make(-3, -1, PointerDeltaKind::individual), InputFlags{0}};
    std::uint64_t now = 1'000'000'000;
    std::uint64_t event = 0;
    std::uint64_t snapshots = 0;
    for (auto _ : state) {
        now += intervalNs;
        while (!completions.empty() && completions.front().at <= now) {
            coalescer.completeSend(completions.front().token);
            completions.pop_front();
        }
        auto admitted = coalescer.enqueuePointer((event++ / 200) % 2 == 0 ? right : left, InputStateVersion(0),
                                                 ContinuousInstant{now});
        if (!admitted) refused(admitted.error());
        auto prepared = coalescer.prepareSnapshot(ContinuousInstant{now});
        if (!prepared) refused(prepared.error());
        if (*prepared) {
            ++snapshots;
            completions.push_back(Completion{now + delayNs, (*prepared)->sendToken});
        }
        benchmark::DoNotOptimize(prepared);
    }
    state.counters["snapshots"] = static_cast<double>(snapshots);
    state.counters["dropped"] = static_cast<double>(coalescer.status().droppedExpiredContributionCount);
}

BENCHMARK(enqueueAndPrepare)
    ->ArgNames({"hz", "sendMs"})
    ->ArgsProduct({{1000, 8000}, {5, 25, 100}});

}  // namespace
