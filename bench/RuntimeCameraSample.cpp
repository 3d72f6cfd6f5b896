// Handling one camera sample on the main executor, as the event loop does for every frame:
// the generation check, classification, the five-entry window, evidence, the frame-rate
// window, camera idling, the snapshot and, on a satellite, the gaze report handed to the
// dialer. Goal: under 20 µs per sample. Samples arrive 33 ms apart and alternate between
// looking here and looking away every 15 frames, so classes change and evidence runs open
// and close.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "VeltrinRuntime/ManualPoseCameraSource.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

namespace veltrin {

struct RuntimeCameraSampleBenchTag;

template <>
struct RovoriRuntimeTestAccess<RuntimeCameraSampleBenchTag> {
    static bool apply(RovoriRuntimeCore& runtime, const RuntimeEvent& event) { return runtime.apply(event); }
    static void install(RovoriRuntimeCore& runtime, std::shared_ptr<PoseCameraSource> camera,
                        std::shared_ptr<ReportDialing> dialer, std::uint64_t generation) {
        runtime.camera = std::move(camera);
        runtime.dialer = std::move(dialer);
        runtime.acceptedCameraGeneration = generation;
    }
};

}  // namespace veltrin

namespace {

using Access = veltrin::RovoriRuntimeTestAccess<veltrin::RuntimeCameraSampleBenchTag>;

// A dialer that only counts the reports it is handed.
class CountingDialer final : public veltrin::ReportDialing {
public:
    void setOnLinkStateChange(veltrin::LinkStateChangeHandler) override {}
    void setOnSessionContext(veltrin::SessionContextHandler) override {}
    void setOnControlMessage(veltrin::ControlMessageHandler) override {}
    void setOnReliableInputControl(veltrin::ReliableInputControlHandler) override {}
    void setOnReliableInputPathClosed(veltrin::ReliableInputPathClosedHandler) override {}
    void setOnConnectivityEvent(std::function<void(const veltrin::TransportConnectivityEvent&)>) override {}
    void connect(const veltrin::ServiceEndpoint&) override {}
    void connect(const std::string&, std::uint16_t) override {}
    void send(const veltrin::GazeReport& report, std::optional<double>) override {
        ++sent;
        benchmark::DoNotOptimize(report.score);
    }
    void enqueue(const veltrin::GazeReport&, double, std::optional<double>, std::function<void(bool)> done) override {
        if (done) done(false);
    }
    void sendControl(const veltrin::ControlMessage&, std::function<void(bool)> done) override {
        if (done) done(false);
    }
    void sendReliableInput(const veltrin::ReliableInputControl&, std::function<void(bool)> done) override {
        if (done) done(false);
    }
    void disconnect(std::function<void()> done) override {
        if (done) done();
    }

    std::uint64_t sent = 0;
};

struct Rig {
    std::shared_ptr<veltrin::ManualRuntimeScheduler> scheduler = std::make_shared<veltrin::ManualRuntimeScheduler>();
    std::shared_ptr<CountingDialer> dialer = std::make_shared<CountingDialer>();
    std::shared_ptr<veltrin::RovoriRuntimeCore> runtime;
    std::size_t published = 0;

    explicit Rig(veltrin::RuntimeRole role) {
        veltrin::RuntimeDependencies dependencies;
        dependencies.clock = [s = scheduler.get()] { return s->now(); };
        dependencies.scheduler = scheduler;
        veltrin::ActiveConfig config;
        config.role = role;
        config.calibration = veltrin::GazeCalibration{veltrin::ZoneBox{-30, 30, -10, 20},
                                                      veltrin::ZoneBox{-20, 20, -40, -15},
                                                      {veltrin::ZoneBox{-30, 0, -10, 20}, veltrin::ZoneBox{0, 30, -10, 20}},
                                                      std::nullopt};
        runtime = veltrin::RovoriRuntimeCore::make(*scheduler, veltrin::RuntimeMode::measuring(config),
                                               veltrin::PeerID::random(), config, nullptr, dependencies,
                                               std::nullopt);
        runtime->setOnSnapshot([this](const veltrin::RuntimeSnapshot&) { ++published; });
        Access::install(*runtime, std::make_shared<veltrin::ManualPoseCameraSource>(), dialer, 7);
    }
    ~Rig() {
        runtime.reset();
        scheduler->runDue();  // lets the ended consumer finish
    }
};

void BM_HandleCameraSample(benchmark::State& state) {
    const auto role = state.range(0) == 0 ? veltrin::RuntimeRole::satellite : veltrin::RuntimeRole::host;
    Rig rig(role);
    double t = 1000;
    std::uint64_t frame = 0;
    for (auto _ : state) {
        t += 33;
        const bool here = (frame++ / 15) % 2 == 0;
        const veltrin::PoseSample pose = here ? veltrin::PoseSample{10, 5} : veltrin::PoseSample{60, 5};
        benchmark::DoNotOptimize(Access::apply(*rig.runtime, veltrin::RuntimeEvent::cameraSample(pose, 0.9, t, 7)));
    }
    state.counters["reports"] = static_cast<double>(rig.dialer->sent);
    state.counters["published"] = static_cast<double>(rig.published);
    state.SetLabel(role == veltrin::RuntimeRole::satellite ? "satellite" : "host");
}
BENCHMARK(BM_HandleCameraSample)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
