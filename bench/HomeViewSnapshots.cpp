// 2000 snapshots into a built host home screen with its diagnostics open, offscreen, every
// second one identical to the one before and the others varying the diagnostics. Goals:
// main-thread time per snapshot (the model's apply and the queued refresh) p95 at most 4 ms,
// an eighth of the 33 ms between camera samples; no widget created for an identical snapshot.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QChildEvent>
#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/Home/HomeView.hpp"
#include "tests/VeltrinRovoriApp/Support/ViewApplication.hpp"

namespace {

using namespace veltrin;
using Clock = std::chrono::steady_clock;

QApplication* offscreenApplication() { return test_support::viewApplication("bench_HomeViewSnapshots"); }

// Counts widgets given a parent anywhere in the application.
class WidgetCreationCounter final : public QObject {
public:
    std::size_t created = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded) {
            auto* child = static_cast<QChildEvent*>(event)->child();
            if (child != nullptr && child->isWidgetType()) ++created;
        }
        return QObject::eventFilter(watched, event);
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

RuntimeSnapshot hostSnapshot(int index) {
    RuntimeSnapshot s;
    s.lifecycle = RuntimeLifecycle::measuring;
    s.role = RuntimeRole::host;
    s.inputPermissions = RoleInputPermissionState::pending(RuntimeRole::host);
    s.measurementSessionOpen = true;
    s.linkUp = true;
    s.camera.operational = true;
    s.diagnostics.fps = 28 + (index % 5);
    s.diagnostics.yawDeg = -10.0 + 0.01 * index;
    s.diagnostics.pitchDeg = 3.0 - 0.005 * index;
    s.diagnostics.myScreensFraction = (index % 100) / 100.0;
    s.diagnostics.notMyScreensFraction = 1.0 - s.diagnostics.myScreensFraction;
    s.diagnostics.confidence = 0.5 + (index % 50) / 100.0;
    return s;
}

void BM_HostHomeSnapshots(benchmark::State& state) {
    QApplication* application = offscreenApplication();
    std::shared_ptr<AppModel> model = AppModel::make({});
    const RuntimeMode mode = RuntimeMode::measuring(ActiveConfig{});
    model->apply(hostSnapshot(0), mode);

    for (auto _ : state) {
        HomeView home(model, nullptr);
        home.resize(1000, 900);
        home.show();
        home.setDiagnosticsRequestID(1);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (home.hostScreen() == nullptr || !home.hostScreen()->diagnostics().isExpanded()) {
            state.SkipWithError("the host screen with open diagnostics was not built");
            return;
        }
        WidgetCreationCounter counter;
        application->installEventFilter(&counter);
        std::vector<double> snapshotMs;
        std::vector<double> variedMs;
        std::size_t createdForIdentical = 0;
        RuntimeSnapshot previous = hostSnapshot(0);
        for (int i = 1; i <= 2000; ++i) {
            const bool identical = i % 2 == 0;
            const RuntimeSnapshot next = identical ? previous : hostSnapshot(i);
            const std::size_t createdBefore = counter.created;
            const auto started = Clock::now();
            model->apply(next, mode);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            snapshotMs.push_back(ms);
            if (!identical) variedMs.push_back(ms);
            if (identical) createdForIdentical += counter.created - createdBefore;
            previous = next;
        }
        application->removeEventFilter(&counter);
        state.counters["main_ms_per_snapshot_p95"] = percentile(snapshotMs, 0.95);
        state.counters["main_ms_per_snapshot_p50"] = percentile(snapshotMs, 0.5);
        state.counters["main_ms_per_varied_snapshot_p95"] = percentile(variedMs, 0.95);
        state.counters["widgets_created_for_identical"] = static_cast<double>(createdForIdentical);
    }
}
BENCHMARK(BM_HostHomeSnapshots)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
