// Face analysis per 640x480 camera frame on one core (detection, landmarks, fit), and
// the time to load the models. Goals: p50 at most 5 ms while a face is followed (looking
// ahead, or turned 75 degrees, found by the profile cascades) and at
// most 10 ms for a search of the whole frame. Reported as counters: p50_ms and p95_ms of
// the wall time, p50_cpu_ms and p95_cpu_ms of the thread's CPU time, which is what
// counts on a machine other work keeps busy; Time is the mean. Without a face the search
// spreads its steps over frames, so the frames without a face differ in cost: the mean
// and p95 show the whole cycle. The cost of the profile cascades grows with what the
// frame shows, so a busy frame without a face is measured beside a plain one. With
// VELTRIN_BENCH_STEPS set in the environment, the frames without a face also report the
// CPU time of each step of the first cycle (counters s00, s01, ...), to see which step
// costs what.
//
// BM_AnalyseFramesOfAHeadTurn: a followed frontal face turns far (each face of the wide set
// turned 60 degrees or more, on a 640x480 frame, the face about 150 pixels wide or, with
// the argument 480, about 240). The frames after the turn search where the face was lost and
// the whole frame; no one of them may cost the analysis thread more than 40 ms of CPU (a
// frame over it fails the run). Counters: worst_cpu_ms and p95_cpu_ms over those frames,
// and the faces first measured within three frames of the turn (found_by_3) of those
// turned (turns). With live = 1 each frame is the photograph shifted by up to 2 pixels
// with noise of 4 grey levels, as a camera and a person never quite still give it.
//
// BM_YawErrorOnTheWideFaces measures accuracy, not time: the labelled faces turned up to
// profile (tests/data/head-pose-wide), each searched for as a photograph held before the
// camera; per 15-degree bin of |yaw| the yaw mean absolute error (mae_00_15, ...), and
// below and from 45 degrees (mae_below_45, mae_from_45), the faces measured (found) and how
// many of them only the profile cascades found (profiles).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <time.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Platform/Camera/CameraImageConversion.hpp"
#include "Platform/Camera/DlibFaceAnalyser.hpp"
#include "Platform/Camera/HeadPoseGeometry.hpp"
#include "bench/Support/CameraFrames.hpp"

namespace {

using namespace veltrin;

const std::filesystem::path kFace = std::filesystem::path(VELTRIN_TESTDATA_DIR) / "head-pose" / "face02.jpg";
// A head turned 75 degrees, found only by the profile cascades.
const std::filesystem::path kFarProfile = std::filesystem::path(VELTRIN_TESTDATA_DIR) / "head-pose-wide" / "pub036.jpg";
// A busy picture: a street photograph turned upside down, where neither detector sees a face.
const std::filesystem::path kBusy = std::filesystem::path(VELTRIN_TESTDATA_DIR) / "head-pose-wide" / "pub000.jpg";

std::shared_ptr<const FaceLandmarkModel> model() {
    static const auto loaded = FaceLandmarkModel::load();
    return loaded ? *loaded : nullptr;
}

// A webcam-like frame: the photograph's face about 140 pixels wide on a 640x480 frame.
CameraImage cameraFrame(const std::filesystem::path& face = kFace) {
    const cv::Mat photo = cv::imread(face.string(), cv::IMREAD_COLOR);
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

// The frame's faces found, and the widest one's pose measured, as the runtime's analysis does.
std::optional<FacePose> analyseFrame(DlibFaceAnalyser& analyser, const CameraImage& frame) {
    auto faces = analyser.detectFaces(frame);
    if (faces.empty()) return std::nullopt;
    auto widest = std::max_element(faces.begin(), faces.end(),
                                   [](const auto& a, const auto& b) { return a.box.width < b.box.width; });
    return analyser.measurePose(frame, *widest);
}

void reportPercentiles(benchmark::State& state, std::vector<double>& ms, const char* name) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters[std::string("p50") + name] = ms[ms.size() / 2];
    state.counters[std::string("p95") + name] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

enum class Frames { following, followingProfile, searching, empty, busy };

void analyse(benchmark::State& state, Frames frames) {
    cv::setNumThreads(1);
    if (!model()) {
        state.SkipWithError("dlib's landmark model is not installed");
        return;
    }
    const CameraImage empty = *cameraImageFromMat(cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90)));
    const CameraImage frame = frames == Frames::empty              ? empty
                              : frames == Frames::busy             ? busyFrame()
                              : frames == Frames::followingProfile ? cameraFrame(kFarProfile)
                                                                   : cameraFrame();
    const bool withFace = frames != Frames::empty && frames != Frames::busy;
    DlibFaceAnalyser analyser(model());
    if (frames == Frames::followingProfile) {
        // Found once by the whole-frame search, then followed.
        bool found = false;
        for (std::size_t i = 0; i < wholeFrameSearchFrames && !found; ++i) {
            const auto faces = analyser.detectFaces(frame);
            found = !faces.empty() && analyser.measurePose(frame, faces.front()).has_value();
        }
        if (!found) {
            state.SkipWithError("the far profile was not found");
            return;
        }
    }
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
        const std::optional<FacePose> pose = analyseFrame(analyser, frame);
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

// Measuring a far profile as the search first finds it (not yet held on its unchanged
// picture): its yaw from the HOG detector's score there, its confidence from the windows
// the cascades see over it. Each frame on which a profile is found, or found again on a
// changed picture, pays this on top of the search.
void BM_MeasureAFarProfileFind(benchmark::State& state) {
    cv::setNumThreads(1);
    if (!model()) {
        state.SkipWithError("dlib's landmark model is not installed");
        return;
    }
    const CameraImage frame = cameraFrame(kFarProfile);
    DlibFaceAnalyser analyser(model());
    std::optional<FaceObservation> profile;
    for (std::size_t i = 0; i < wholeFrameSearchFrames && !profile; ++i) {
        for (const FaceObservation& face : analyser.detectFaces(frame)) {
            if (face.detectionScore == 0) profile = face;
        }
    }
    if (!profile) {
        state.SkipWithError("the far profile was not found");
        return;
    }
    std::vector<double> ms;
    std::vector<double> cpuMs;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMs();
        auto pose = analyser.measurePose(frame, *profile);
        cpuMs.push_back(threadCpuMs() - cpuStart);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(pose);
        if (!pose) {
            state.SkipWithError("the far profile was not measured");
            return;
        }
    }
    reportPercentiles(state, ms, "_ms");
    reportPercentiles(state, cpuMs, "_cpu_ms");
}

void BM_AnalyseFrameFollowingTheFace(benchmark::State& state) { analyse(state, Frames::following); }
void BM_AnalyseFrameFollowingAFarProfile(benchmark::State& state) { analyse(state, Frames::followingProfile); }
void BM_AnalyseFrameSearchingTheWholeFrame(benchmark::State& state) { analyse(state, Frames::searching); }
void BM_AnalyseFrameWithoutAFace(benchmark::State& state) { analyse(state, Frames::empty); }
void BM_AnalyseBusyFrameWithoutAFace(benchmark::State& state) { analyse(state, Frames::busy); }

const std::filesystem::path kWideFaces = std::filesystem::path(VELTRIN_TESTDATA_DIR) / "head-pose-wide";

// The wide set's label rows (file, pitch, yaw, roll, x0, y0, x1, y1), their header left out.
std::vector<std::vector<std::string>> wideFaceLabels() {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(kWideFaces / "labels.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::vector<std::string>& row = rows.emplace_back();
        for (std::string field; std::getline(fields, field, ',');) row.push_back(field);
    }
    return rows;
}

// The wide set's photographs and their labelled yaw.
std::vector<std::pair<std::string, double>> wideFaces() {
    std::vector<std::pair<std::string, double>> faces;
    for (const auto& row : wideFaceLabels()) {
        if (row.size() >= 3) faces.emplace_back(row[0], std::stod(row[2]));
    }
    return faces;
}

using bench_support::photoOnCameraFrame;

void BM_AnalyseFramesOfAHeadTurn(benchmark::State& state) {
    cv::setNumThreads(1);
    if (!model()) {
        state.SkipWithError("dlib's landmark model is not installed");
        return;
    }
    constexpr double budgetMs = 40;
    constexpr int framesAfterTurn = 15;
    const int side = static_cast<int>(state.range(0));
    const bool live = state.range(1) != 0;
    const cv::Mat frontalPhoto = cv::imread(kFace.string(), cv::IMREAD_COLOR);
    std::vector<std::pair<std::string, cv::Mat>> turned;
    for (const auto& [file, yawDeg] : wideFaces()) {
        if (std::abs(yawDeg) < 60) continue;
        turned.emplace_back(file, cv::imread((kWideFaces / file).string(), cv::IMREAD_COLOR));
        if (turned.back().second.empty()) turned.pop_back();
    }
    if (frontalPhoto.empty() || turned.empty()) {
        state.SkipWithError("the photographs are missing");
        return;
    }
    std::vector<double> cpuMs;
    int turns = 0, foundBy3 = 0;
    std::string worstFace;
    double worstMs = 0;
    for (auto _ : state) {
        cv::RNG rng(7);
        for (const auto& [file, photo] : turned) {
            DlibFaceAnalyser analyser(model());
            auto see = [&](const cv::Mat& mat) {
                const CameraImage image = *cameraImageFromMat(mat);
                const double start = threadCpuMs();
                const std::optional<FacePose> pose = analyseFrame(analyser, image);
                return std::pair{pose, threadCpuMs() - start};
            };
            // Followed: found by the whole-frame search, then a few frames more.
            int followedFrames = 0;
            for (std::size_t frame = 0; frame < wholeFrameSearchFrames + 5 && followedFrames < 5; ++frame) {
                if (see(photoOnCameraFrame(frontalPhoto, side, live, rng)).first) ++followedFrames;
            }
            if (followedFrames < 5) {
                state.SkipWithError("the frontal face was not followed");
                return;
            }
            ++turns;
            std::optional<int> firstFound;
            for (int frame = 0; frame < framesAfterTurn; ++frame) {
                const auto [pose, ms] = see(photoOnCameraFrame(photo, side, live, rng));
                cpuMs.push_back(ms);
                if (ms > worstMs) worstMs = ms, worstFace = file + " frame " + std::to_string(frame);
                if (pose && !firstFound) firstFound = frame;
            }
            if (firstFound && *firstFound < 3) ++foundBy3;
        }
    }
    state.counters["worst_cpu_ms"] = worstMs;
    reportPercentiles(state, cpuMs, "_cpu_ms");
    std::printf("%d turns, %d measured within 3 frames; p95 %.1f ms of CPU; worst %.1f ms (%s)\n", turns, foundBy3,
                state.counters["p95_cpu_ms"].value, worstMs, worstFace.c_str());
    state.counters["turns"] = turns;
    state.counters["found_by_3"] = foundBy3;
    if (worstMs > budgetMs) {
        state.SkipWithError(("a frame of a turn cost more than 40 ms of CPU: " + worstFace).c_str());
    }
}

// The labels are Euler angles with pitch outermost; FacePose gives the azimuth and
// elevation of the facing direction.
HeadAngles facingOfLabel(double yawDeg, double pitchDeg, double rollDeg) {
    const auto a = headRotation(0, pitchDeg, 0);
    const auto b = headRotation(yawDeg, 0, rollDeg);
    std::array<double, 9> r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
        }
    }
    return headAnglesFromRotation(r);
}

void BM_YawErrorOnTheWideFaces(benchmark::State& state) {
    cv::setNumThreads(1);
    if (!model()) {
        state.SkipWithError("dlib's landmark model is not installed");
        return;
    }
    struct Face {
        std::string file;
        double labelYawDeg;  // binned by the label's own yaw
        double yawDeg;       // compared as the facing direction's
        FaceBox box;
    };
    std::vector<Face> faces;
    for (const auto& row : wideFaceLabels()) {
        if (row.size() < 8) continue;
        const double x0 = std::stod(row[4]), y0 = std::stod(row[5]);
        faces.push_back({row[0], std::stod(row[2]), facingOfLabel(std::stod(row[2]), std::stod(row[1]), std::stod(row[3])).yawDeg,
                         FaceBox{x0, y0, std::stod(row[6]) - x0, std::stod(row[7]) - y0}});
    }
    // The photographs are crops around faces half their width: a focal length of about twice it.
    constexpr DlibFaceAnalyserSettings photoCamera{.focalLengthPerWidth = 2.0};
    std::array<double, 6> error{};
    std::array<int, 6> found{};
    int profiles = 0;
    for (auto _ : state) {
        error.fill(0);
        found.fill(0);
        profiles = 0;
        for (const Face& face : faces) {
            const auto image = readCameraImage(kWideFaces / face.file);
            if (!image) continue;
            DlibFaceAnalyser analyser(model(), photoCamera);
            std::optional<FacePose> pose;
            bool profile = false;
            for (std::size_t frame = 0; frame < wholeFrameSearchFrames && !pose; ++frame) {
                for (const FaceObservation& seen : analyser.detectFaces(*image)) {
                    const double cx = seen.box.x + seen.box.width / 2, cy = seen.box.y + seen.box.height / 2;
                    if (cx >= face.box.x && cx <= face.box.x + face.box.width && cy >= face.box.y &&
                        cy <= face.box.y + face.box.height) {
                        pose = analyser.measurePose(*image, seen);
                        profile = seen.detectionScore == 0;
                        break;
                    }
                }
            }
            if (!pose) continue;
            const auto bin = static_cast<std::size_t>(std::min(5.0, std::abs(face.labelYawDeg) / 15));
            error[bin] += std::abs(pose->yawDeg - face.yawDeg);
            ++found[bin];
            if (profile) ++profiles;
        }
    }
    double below = 0, from = 0;
    int belowFound = 0, fromFound = 0;
    for (std::size_t bin = 0; bin < error.size(); ++bin) {
        char name[16];
        std::snprintf(name, sizeof name, "mae_%02zu_%02zu", bin * 15, bin * 15 + 15);
        state.counters[name] = found[bin] ? error[bin] / found[bin] : 0;
        (bin < 3 ? below : from) += error[bin];
        (bin < 3 ? belowFound : fromFound) += found[bin];
    }
    state.counters["mae_below_45"] = belowFound ? below / belowFound : 0;
    state.counters["mae_from_45"] = fromFound ? from / fromFound : 0;
    state.counters["found"] = belowFound + fromFound;
    state.counters["profiles"] = profiles;
}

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
BENCHMARK(BM_AnalyseFrameFollowingAFarProfile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MeasureAFarProfileFind)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AnalyseFrameSearchingTheWholeFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AnalyseFrameWithoutAFace)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AnalyseBusyFrameWithoutAFace)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AnalyseFramesOfAHeadTurn)
    ->ArgsProduct({{300, 480}, {0, 1}})
    ->ArgNames({"side", "live"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_YawErrorOnTheWideFaces)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadModels)->Unit(benchmark::kMillisecond)->Iterations(3);
