// Face analysis per 640x480 camera frame on one core (detection, landmarks, fit), and
// the time to load the models. Goals: p50 at most 5 ms while a face is followed and at
// most 10 ms for a search of the whole frame. Reported as counters: p50_ms and p95_ms of
// the wall time, p50_cpu_ms and p95_cpu_ms of the thread's CPU time, which is what
// counts on a machine other work keeps busy; Time is the mean. Without a face the search
// spreads its steps over frames, so the frames without a face differ in cost: the mean
// and p95 show the whole cycle. The cost of the profile cascades grows with what the
// frame shows, so a busy frame without a face is measured beside a plain one. With
// VELTRIN_BENCH_STEPS set in the environment, the frames without a face also report the
// CPU time of each step of the first cycle (counters s00, s01, ...), to see which step
// costs what.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <time.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Platform/Camera/CameraImageConversion.hpp"
#include "Platform/Camera/DlibFaceAnalyser.hpp"

namespace {

using namespace veltrin;

const std::filesystem::path kFace = std::filesystem::path(VELTRIN_TESTDATA_DIR) / "head-pose" / "face02.jpg";
// A busy picture: a street photograph turned upside down, where neither detector sees a face.
const std::filesystem::path kBusy = std::filesystem::path(VELTRIN_TESTDATA_DIR) / "head-pose-wide" / "pub000.jpg";

std::shared_ptr<const FaceLandmarkModel> model() {
    static const auto loaded = FaceLandmarkModel::load();
    return loaded ? *loaded : nullptr;
}

// A webcam-like frame: the photograph's face about 140 pixels wide on a 640x480 frame.
CameraImage cameraFrame() {
    const cv::Mat photo = cv::imread(kFace.string(), cv::IMREAD_COLOR);
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
    if (!photo.empty()) {
        cv::Mat small;
        cv::resize(photo, small, cv::Size(300, 300), 0, 0, cv::INTER_AREA);
        small.copyTo(frame(cv::Rect(170, 90, 300, 300)));
    }
    return *cameraImageFromMat(frame);
}

CameraImage busyFrame() {
    cv::Mat photo = cv::imread(kBusy.string(), cv::IMREAD_COLOR);
    if (photo.empty()) photo = cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::Mat frame;
    cv::resize(photo, frame, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
    cv::flip(frame, frame, -1);
    return *cameraImageFromMat(frame);
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& ms, const char* name) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters[std::string("p50") + name] = ms[ms.size() / 2];
    state.counters[std::string("p95") + name] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

enum class Frames { following, searching, empty, busy };

void analyse(benchmark::State& state, Frames frames) {
    cv::setNumThreads(1);
    if (!model()) {
        state.SkipWithError("dlib's landmark model is not installed");
        return;
    }
    const CameraImage empty = *cameraImageFromMat(cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90)));
    const CameraImage frame = frames == Frames::empty ? empty : frames == Frames::busy ? busyFrame() : cameraFrame();
    const bool withFace = frames == Frames::following || frames == Frames::searching;
    DlibFaceAnalyser analyser(model());
    std::vector<double> ms;
    std::vector<double> cpuMs;
    for (auto _ : state) {
        if (frames == Frames::searching) {
            state.PauseTiming();
            analyser.detectFaces(empty);  // forgets the followed face
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMs();
        auto faces = analyser.detectFaces(frame);
        std::optional<FacePose> pose;
        if (!faces.empty()) {
            auto widest = std::max_element(faces.begin(), faces.end(), [](const auto& a, const auto& b) {
                return a.box.width < b.box.width;
            });
            pose = analyser.measurePose(frame, *widest);
        }
        cpuMs.push_back(threadCpuMs() - cpuStart);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(pose);
        if (pose.has_value() != withFace) {
            state.SkipWithError(pose ? "a face measured in an empty frame" : "no face measured");
            return;
        }
    }
    reportPercentiles(state, ms, "_ms");
    if (std::getenv("VELTRIN_BENCH_STEPS") && !withFace) {
        for (std::size_t i = 0; i < cpuMs.size() && i < wholeFrameSearchFrames; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "s%02zu", i);
            state.counters[name] = cpuMs[i];
        }
    }
    reportPercentiles(state, ms, "_ms");
    reportPercentiles(state, cpuMs, "_cpu_ms");
}

void BM_AnalyseFrameFollowingTheFace(benchmark::State& state) { analyse(state, Frames::following); }
void BM_AnalyseFrameSearchingTheWholeFrame(benchmark::State& state) { analyse(state, Frames::searching); }
void BM_AnalyseFrameWithoutAFace(benchmark::State& state) { analyse(state, Frames::empty); }
void BM_AnalyseBusyFrameWithoutAFace(benchmark::State& state) { analyse(state, Frames::busy); }

void BM_LoadModels(benchmark::State& state) {
    for (auto _ : state) {
        auto loaded = FaceLandmarkModel::load();
        if (!loaded) {
            state.SkipWithError("dlib's landmark model is not installed");
            return;
        }
        benchmark::DoNotOptimize(loaded);
    }
}

}  // namespace

BENCHMARK(BM_AnalyseFrameFollowingTheFace)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AnalyseFrameSearchingTheWholeFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AnalyseFrameWithoutAFace)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AnalyseBusyFrameWithoutAFace)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadModels)->Unit(benchmark::kMillisecond)->Iterations(3);
