// Applying 10 000 published snapshots to the app model, each with the home presentation the
// views read after it: owners, transfer states, decisions and errors change as they do while
// measuring. Goal: median under 20 µs, worst under 1 ms per snapshot, memory flat (the model
// keeps only the last snapshot and small keys).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "VeltrinRovoriApp/AppModel.hpp"

namespace {

using namespace veltrin;

struct Quiet final : AccessibilityAnnouncing {
    void announce(std::string_view) override {}
};
struct Preferences final : SoundPreferenceStoring {
    bool popFeedbackEnabled() const override { return true; }
    void setPopFeedbackEnabled(bool) override {}
};

std::vector<RuntimeSnapshot> syntheticSnapshots(std::size_t count) {
    std::vector<RuntimeSnapshot> snapshots;
    snapshots.reserve(count);
    const InputTransferState transfers[] = {
        InputTransferState::stableHost(), InputTransferState::preparingSatellite(),
        InputTransferState::stableSatellite(), InputTransferState::revokingSatellite(SafetyReason::gaze),
        InputTransferState::pausedHost(SafetyReason::locked)};
    for (std::size_t index = 0; index < count; ++index) {
        RuntimeSnapshot s;
        s.lifecycle = RuntimeLifecycle::measuring;
        s.role = RuntimeRole::host;
        s.ready = true;
        s.linkUp = true;
        s.camera.operational = true;
        s.measurementSessionOpen = true;
        s.input.mode = index % 2 == 0 ? InputMode::rovori : InputMode::control;
        s.inputControlConfigured = index % 2 == 1;
        s.input.transferState = transfers[(index / 7) % 5];
        s.input.safetyReason = safetyReasonOf(s.input.transferState);
        s.input.effectiveOwner = (index / 3) % 2 == 0 ? LeaseOwner::host : LeaseOwner::satellite;
        s.rovoriOwner = index % 3 == 0 ? Owner::satellite : Owner::host;
        s.lastDecisionID = "decision-" + std::to_string(index / 5);
        if (index % 97 == 0) s.lastError = RuntimeError::listenerFailed("enlace " + std::to_string(index));
        snapshots.push_back(std::move(s));
    }
    return snapshots;
}

void AppModelApplyWithPresentation(benchmark::State& state) {
    const auto snapshots = syntheticSnapshots(10000);
    const RuntimeMode mode = RuntimeMode::measuring(ActiveConfig{});
    std::vector<double> micros;
    micros.reserve(snapshots.size());
    for (auto _ : state) {
        AppModel::Collaborators collaborators;
        collaborators.soundPreferences = std::make_shared<Preferences>();
        collaborators.accessibilityAnnouncer = std::make_shared<Quiet>();
        auto model = AppModel::make(std::move(collaborators));
        micros.clear();
        for (const RuntimeSnapshot& s : snapshots) {
            const auto start = std::chrono::steady_clock::now();
            model->apply(s, mode);
            benchmark::DoNotOptimize(model->roleHomePresentation());
            benchmark::DoNotOptimize(model->menuStatusText());
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["worst_us"] = micros.back();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * snapshots.size()));
}
BENCHMARK(AppModelApplyWithPresentation)->Unit(benchmark::kMillisecond);

}  // namespace
