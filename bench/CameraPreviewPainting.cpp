// The camera step offscreen with a synthetic 640x480 capture at 30 frames per second for 60 s
// (VELTRIN_PREVIEW_BENCH_SECONDS overrides). Goals: main-thread time per painted frame p95 at
// most 3 ms; publish to paint p95 under one frame interval (33 ms); resident memory flat. With
// no container holding a layer, publishing posts nothing to the main thread.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/CameraPreviewView.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/CameraStepView.hpp"
#include "tests/VeltrinRovoriApp/Support/ViewApplication.hpp"
#include "tests/VeltrinRuntime/Camera/ImmediateMainThread.hpp"

namespace {

using namespace veltrin;
using Clock = std::chrono::steady_clock;

QApplication* offscreenApplication() { return test_support::viewApplication("bench_CameraPreviewPainting"); }

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

std::shared_ptr<const CameraImage> syntheticFrame(int index) {
    CameraImage image{640, 480, 3, std::vector<std::uint8_t>(640 * 480 * 3)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i + index);
    return std::make_shared<const CameraImage>(std::move(image));
}

int benchSeconds() {
    const char* text = std::getenv("VELTRIN_PREVIEW_BENCH_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 60;
    return seconds > 0 ? seconds : 60;
}

void BM_CameraStepPreviewAtThirtyFramesPerSecond(benchmark::State& state) {
    offscreenApplication();
    auto session = std::make_shared<CameraPreviewSource>();
    auto handle = std::make_shared<CameraPreviewHandle>(1, session, std::make_shared<test::CurrentThreadMain>());
    std::shared_ptr<AppModel> model = AppModel::make({});
    RuntimeSnapshot snapshot;
    snapshot.lifecycle = RuntimeLifecycle::onboarding;
    snapshot.cameraPreview = handle;
    model->apply(snapshot, RuntimeMode::onboarding(OnboardingDraft::fresh()));

    // Frames made ahead, so the capture side costs only the publish.
    std::vector<std::shared_ptr<const CameraImage>> frames;
    for (int i = 0; i < 8; ++i) frames.push_back(syntheticFrame(i));

    for (auto _ : state) {
        CameraStepView step(model, CameraStepIntents{});
        step.resize(720, 900);
        step.show();
        QCoreApplication::processEvents();
        CameraPreviewContainerView* container = step.preview() ? step.preview()->container() : nullptr;
        if (container == nullptr) {
            state.SkipWithError("the step shows no preview");
            return;
        }
        const double startMemory = residentMegabytes();
        std::atomic<bool> running{true};
        std::atomic<std::int64_t> lastPublish{0};
        std::thread capture([&] {
            auto next = Clock::now();
            for (int index = 0; running; ++index) {
                lastPublish = Clock::now().time_since_epoch().count();
                session->publish(frames[static_cast<std::size_t>(index) % frames.size()]);
                next += std::chrono::microseconds(33333);
                std::this_thread::sleep_until(next);
            }
        });
        std::vector<double> paintMs;
        std::vector<double> latencyMs;
        const auto end = Clock::now() + std::chrono::seconds(benchSeconds());
        while (Clock::now() < end) {
            const std::size_t before = container->paintedFrames();
            const auto started = Clock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            const auto finished = Clock::now();
            if (container->paintedFrames() != before) {
                paintMs.push_back(std::chrono::duration<double, std::milli>(finished - started).count());
                const auto published = Clock::time_point(Clock::duration(lastPublish.load()));
                latencyMs.push_back(std::chrono::duration<double, std::milli>(finished - published).count());
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        running = false;
        capture.join();
        state.counters["painted_frames"] = static_cast<double>(paintMs.size());
        state.counters["main_ms_per_paint_p95"] = percentile(paintMs, 0.95);
        state.counters["publish_to_paint_ms_p95"] = percentile(latencyMs, 0.95);
        state.counters["resident_growth_mb"] = residentMegabytes() - startMemory;
    }
}
BENCHMARK(BM_CameraStepPreviewAtThirtyFramesPerSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Without a layer, publishing costs the main thread nothing: no repaint is ever queued.
void BM_PublishWithoutAShownLayer(benchmark::State& state) {
    offscreenApplication();
    auto session = std::make_shared<CameraPreviewSource>();
    CameraPreviewContainerView container;
    container.resize(320, 240);
    const auto frame = syntheticFrame(0);
    for (auto _ : state) {
        session->publish(frame);
    }
    QCoreApplication::processEvents();
    state.counters["scheduled_repaints"] = static_cast<double>(container.scheduledRepaints());
}
BENCHMARK(BM_PublishWithoutAShownLayer);

}  // namespace
