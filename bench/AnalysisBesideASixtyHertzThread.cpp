// What the camera's analysis costs a desktop thread on the same core: the analysis at the
// camera's pace (a 640x480 frame every 100 ms, shifted by up to 2 pixels with noise of 4 grey
// levels; 20 frames of a frontal face, then 30 of a head turned 75 degrees, over and over)
// shares one core with an ordinary thread (nice 0) that sleeps to each 16.7 ms deadline of a
// 60 Hz display, for 1,500 of them (VELTRIN_DISPLAY_BENCH_FRAMES overrides). Arguments: the analysis thread's nice level, or 1 for no
// analysis at all; and busy, the threads at nice 0 on the core that never sleep, as other
// work on a busy machine. Counters: missed (deadlines woken more than 16.7 ms late: a missed frame),
// late_p95_ms and late_max_ms, and the analysis thread's CPU per frame (cpu_mean_ms,
// cpu_p95_ms, cpu_max_ms). A nice level below 0 needs CAP_SYS_NICE or RLIMIT_NICE; without
// it that case is skipped. Both threads are pinned to the first core the process may use, so
// run it pinned to a core other work leaves alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Platform/Camera/CameraImageConversion.hpp"
#include "Platform/Camera/DlibFaceAnalyser.hpp"
#include "bench/Support/CameraFrames.hpp"

namespace {

using namespace veltrin;

const std::filesystem::path kData(VELTRIN_TESTDATA_DIR);

constexpr auto kDisplayPeriod = std::chrono::nanoseconds(16'666'667);
constexpr auto kCameraPeriod = std::chrono::milliseconds(100);

int displayFrames() {
    const char* text = std::getenv("VELTRIN_DISPLAY_BENCH_FRAMES");
    const int frames = text ? std::atoi(text) : 0;
    return frames > 0 ? frames : 1500;
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

bool pinToFirstAllowedCore() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
    return false;
}

// The photograph on a 640x480 frame, its face about 150 pixels wide, shifted and noisy.
std::vector<CameraImage> cameraFrames(const std::filesystem::path& photoPath, int count, cv::RNG& rng) {
    const cv::Mat photo = cv::imread(photoPath.string(), cv::IMREAD_COLOR);
    std::vector<CameraImage> frames;
    if (photo.empty()) return frames;
    for (int i = 0; i < count; ++i) {
        const cv::Mat frame = bench_support::photoOnCameraFrame(photo, 300, true, rng);
        frames.push_back(*cameraImageFromMat(frame));
    }
    return frames;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    return values[std::min(values.size() - 1, static_cast<std::size_t>(static_cast<double>(values.size()) * share))];
}

void BM_SixtyHertzThreadBesideTheAnalysis(benchmark::State& state) {
    cv::setNumThreads(1);
    const int analysisNice = static_cast<int>(state.range(0));
    const bool analysing = analysisNice <= 0;
    const int busy = static_cast<int>(state.range(1));
    const auto model = FaceLandmarkModel::load();
    if (analysing && !model) {
        state.SkipWithError("dlib's landmark model is not installed");
        return;
    }
    cv::RNG rng(11);
    std::vector<CameraImage> frames = cameraFrames(kData / "head-pose" / "face02.jpg", 20, rng);
    const auto far = cameraFrames(kData / "head-pose-wide" / "pub036.jpg", 30, rng);
    frames.insert(frames.end(), far.begin(), far.end());
    if (frames.size() != 50) {
        state.SkipWithError("the photographs are missing");
        return;
    }
    for (auto _ : state) {
        std::atomic<bool> done = false;
        std::atomic<bool> refused = false;
        std::vector<double> cpuMs;
        std::thread analysis;
        if (analysing) {
            analysis = std::thread([&] {
                pinToFirstAllowedCore();
                if (setpriority(PRIO_PROCESS, 0, analysisNice) != 0) {
                    refused = true;
                    return;
                }
                DlibFaceAnalyser analyser(*model);
                auto next = std::chrono::steady_clock::now();
                for (std::size_t i = 0; !done; ++i) {
                    const CameraImage& image = frames[i % frames.size()];
                    const double start = threadCpuMs();
                    auto faces = analyser.detectFaces(image);
                    if (!faces.empty()) benchmark::DoNotOptimize(analyser.measurePose(image, faces.front()));
                    cpuMs.push_back(threadCpuMs() - start);
                    next += kCameraPeriod;
                    std::this_thread::sleep_until(next);
                }
            });
        }
        std::vector<std::thread> others;
        for (int i = 0; i < busy; ++i) {
            others.emplace_back([&] {
                pinToFirstAllowedCore();
                while (!done.load(std::memory_order_relaxed)) {
                }
            });
        }
        std::vector<double> lateMs;
        std::thread display([&] {
            pinToFirstAllowedCore();
            setpriority(PRIO_PROCESS, 0, 0);
            timespec deadline{};
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            const int frames = displayFrames();
            for (int frame = 0; frame < frames && !refused; ++frame) {
                deadline.tv_nsec += kDisplayPeriod.count();
                deadline.tv_sec += deadline.tv_nsec / 1'000'000'000;
                deadline.tv_nsec %= 1'000'000'000;
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
                }
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                lateMs.push_back(static_cast<double>(now.tv_sec - deadline.tv_sec) * 1e3 +
                                 static_cast<double>(now.tv_nsec - deadline.tv_nsec) / 1e6);
            }
        });
        display.join();
        done = true;
        if (analysis.joinable()) analysis.join();
        for (std::thread& other : others) other.join();
        if (refused) {
            state.SkipWithError("the analysis thread may not take that nice level");
            return;
        }
        state.counters["missed"] = static_cast<double>(std::ranges::count_if(lateMs, [](double ms) {
            return ms > std::chrono::duration<double, std::milli>(kDisplayPeriod).count();
        }));
        state.counters["late_p95_ms"] = percentile(lateMs, 0.95);
        state.counters["late_max_ms"] = percentile(lateMs, 1.0);
        if (!cpuMs.empty()) {
            double sum = 0;
            for (double ms : cpuMs) sum += ms;
            state.counters["cpu_mean_ms"] = sum / static_cast<double>(cpuMs.size());
            state.counters["cpu_p95_ms"] = percentile(cpuMs, 0.95);
            state.counters["cpu_max_ms"] = percentile(cpuMs, 1.0);
        }
    }
}

}  // namespace

BENCHMARK(BM_SixtyHertzThreadBesideTheAnalysis)
    ->ArgsProduct({{1, 0, -10}, {0, 1, 3}})
    ->ArgNames({"analysis_nice", "busy"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
