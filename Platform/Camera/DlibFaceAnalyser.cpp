#include "Platform/Camera/DlibFaceAnalyser.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string_view>
#include <utility>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "Platform/Camera/FaceConfidence.hpp"
#include "Platform/Camera/FlatShapePredictor.hpp"
#include "Platform/Camera/HeadPoseGeometry.hpp"

namespace veltrin {

namespace {

constexpr double kFollowMargin = 0.35;         // of the face's size, on every side
constexpr double kLostFaceMargin = 0.5;        // the same, where a followed face was lost
constexpr int kLostFaceFrames = 8;             // frames a lost face is looked for where it was
constexpr double kFollowedFaceWidth = 90.0;    // pixels, after scaling; the detector's window is 80
// A followed face found again keeps its box while the picture under that box is the one
// it was measured on: the box's grey pixels averaged down to 16 by 16 differ by at most 6
// grey levels on average. A camera's noise, even 15 levels on each pixel of an 80-pixel
// face, stays below 4.5 there; another face in the same place differs by 20 or more, and
// a face grown by 5 %, or moved by two pixels at 80 pixels wide, mostly by more than 6.
constexpr int kPictureSide = 16;
constexpr double kHeldPictureChange = 6.0;
constexpr double kFullFrameWidth = 640.0;      // wider frames are scaled down to this for a full search
constexpr int kFullSearchEvery = 10;
// The HOG detector's pyramid: each level 5/6 of the one before, its window 80 pixels.
// Every frame without a followed face is searched at 62.5 % of its size with five levels
// for a face looking ahead: faces of 128 to 265 pixels, those of a person at a desk
// looking at the screen; faces turned or leaning, smaller and larger faces are left to
// the steps below.
constexpr double kCoarseScale = 0.625;
constexpr unsigned long kCoarseLevels = 5;
constexpr double kClearFaceScore = 0.8;        // a HOG score no other filter is asked to beat
constexpr unsigned long kFollowLevels = 4;     // a followed face scaled to 90 pixels: 80 to 138
constexpr double kAssumedFaceWidthMm = 150.0;  // for the first guess of the face's distance
constexpr double kProfileSearchWidth = 320.0;    // frames are scaled down to this for the cascades
constexpr double kSmallestProfile = 40.0;        // pixels at that width: an 80-pixel face at 640
constexpr double kProfileFollowedWidth = 60.0;   // pixels, a followed face scaled for a profile search
constexpr int kCascadeNeighbours = 3;
constexpr double kLeanDeg = 15.0;                // a head often leans as it turns
constexpr double kCascadeScaleStep = 1.1;
constexpr double kFineHaarScaleStep = 1.05;

// dlib's frontal detector is five HOG filters: a face looking ahead, looking left, looking
// right, and looking ahead leaning either way.
enum class HogFilters { all, ahead, turned };

// The rest of a whole-frame search, spread over frames after the coarse pass: one step
// per frame, so no frame pays for all of them.
//  - frontal: the HOG detector on the frame scaled by `scale`, `levels` pyramid levels
//    or all for 0, with `filters` (the coarse pass's faces turned or leaning, on the
//    coarse pass's own features; full size and 5/6 of it, one level each: faces of about
//    80 and 96 pixels; 75 %, three levels, the last two the coarse pass's: about 107 to
//    160; 25 %, all: from about 320, the coarse pass's next level).
//  - profiles: the profile cascades on the frame turned by `tiltDeg`, for faces turned to
//    one `side` (+1 the image's left, -1 mirrored for its right). The Haar cascade finds
//    the most but costs several times the LBP one on a busy picture, so over the whole
//    frame it looks for faces from 120 pixels (at 640) only, with its scales 5 % apart,
//    in `band`s 0 to 5 (smaller faces cost more per size); the LBP cascade from 80
//    pixels, 10 % apart, with band 0, which has the fewest Haar sizes: each band costs
//    about the same, and the LBP cascade's finds come round early.

struct SearchStep {
    enum Kind { frontal, profiles } kind;
    double scale = 1.0;
    unsigned long levels = 0;
    HogFilters filters = HogFilters::all;
    double tiltDeg = 0;
    int side = 0;
    int band = 0;
};

constexpr int kHaarBands = 6;

constexpr std::array<SearchStep, wholeFrameSearchFrames> searchSteps() {
    const std::array<SearchStep, 4> frontal{{
        {.kind = SearchStep::frontal, .scale = 1.0, .levels = 1},
        {.kind = SearchStep::frontal, .scale = 0.75, .levels = 3},
        {.kind = SearchStep::frontal, .scale = 5.0 / 6.0, .levels = 1},
        {.kind = SearchStep::frontal, .scale = 0.25, .levels = 0},
    }};
    std::array<SearchStep, wholeFrameSearchFrames> steps{};
    std::size_t i = 0;
    std::size_t f = 0;
    // Profiles upright first, then leaning, as a head often does when it turns; the
    // coarse pass's turned and leaning faces before each kind of profile step, and
    // frontal steps between them, so every kind comes round early.
    for (const double tilt : {0.0, kLeanDeg, -kLeanDeg}) {
        steps[i++] = {.kind = SearchStep::frontal, .scale = kCoarseScale, .levels = kCoarseLevels,
                      .filters = HogFilters::turned};
        for (int band = kHaarBands - 1; band >= 0; --band) {
            for (const int side : {+1, -1}) {
                steps[i++] = {.kind = SearchStep::profiles, .tiltDeg = tilt, .side = side, .band = band};
            }
            if (f < frontal.size() && (band == 3 || (tilt == 0.0 && band == 1))) steps[i++] = frontal[f++];
        }
    }
    return steps;
}
constexpr std::array<SearchStep, wholeFrameSearchFrames> kSearchSteps = searchSteps();
// Three tilts, each with the turned faces, kHaarBands bands and two sides of profile steps;
// four frontal steps between them.
static_assert(wholeFrameSearchFrames == 3 * (1 + kHaarBands * 2) + 4);
static_assert(kSearchSteps[7].kind == SearchStep::frontal && kSearchSteps[7].scale == 1.0);
static_assert(kSearchSteps.back().kind == SearchStep::profiles);

// The Haar cascade's bands of face sizes, in pixels at kProfileSearchWidth: the smallest
// face of each, the last one without a limit.
constexpr std::array<double, kHaarBands> kHaarBandSmallest{60.0, 62.5, 69.5, 79.0, 94.5, 125.0};

// The profile cascades opencv-data installs; together they find more turned faces than
// either alone.
constexpr std::array<std::string_view, 2> kProfileCascades{
    "haarcascades/haarcascade_profileface.xml",
    "lbpcascades/lbpcascade_profileface.xml",
};
// The frontal cascade that weighs a profile find: over a far profile it sees few windows,
// over a face turned little that the profile cascades take for one, many.
constexpr std::string_view kFrontalCascade = "haarcascades/haarcascade_frontalface_alt2.xml";
// The windows counted over a profile find: in its surroundings scaled so it is as wide as a
// followed profile, from these shares of that width (the frontal cascade's window is smaller
// for the same face) to kEvidenceLargest of it, 5 % apart; a window counts where it shares
// more than kEvidenceOverlap of the smaller box. Which windows land on a face depends on where
// their grid falls: 10 % apart a near-frontal face's share of frontal windows can halve, 5 %
// apart it held on every face fitted. The smallest windows cost the most (the most places to
// try), so the range is kept to the sizes that land on the find.
constexpr double kEvidenceWidth = 60.0;
constexpr double kEvidenceProfileSmallest = 0.8;
constexpr double kEvidenceFrontalSmallest = 0.75;
constexpr double kEvidenceLargest = 1.15;
constexpr double kEvidenceOverlap = 0.5;

// The share of the smaller box that two boxes have in common.
double overlap(const FaceBox& a, const FaceBox& b) {
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    if (w <= 0 || h <= 0) return 0;
    return w * h / std::min(a.width * a.height, b.width * b.height);
}

constexpr double kSameFace = 0.3;

cv::Mat greyOf(const CameraImage& image) {
    // The pixels are only read; cv::Mat has no const view.
    auto* data = const_cast<std::uint8_t*>(image.pixels.data());
    if (image.channels == 1) return cv::Mat(image.height, image.width, CV_8UC1, data);
    cv::Mat colour(image.height, image.width, CV_8UC3, data);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

cv::Rect clippedRegion(const FaceBox& box, double margin, int width, int height) {
    const double grow = margin * std::max(box.width, box.height);
    const int x0 = std::clamp(static_cast<int>(std::floor(box.x - grow)), 0, width);
    const int y0 = std::clamp(static_cast<int>(std::floor(box.y - grow)), 0, height);
    const int x1 = std::clamp(static_cast<int>(std::ceil(box.x + box.width + grow)), 0, width);
    const int y1 = std::clamp(static_cast<int>(std::ceil(box.y + box.height + grow)), 0, height);
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

// The picture under a box, in grey, averaged down to kPictureSide by kPictureSide; empty
// for a box outside the image.
std::vector<std::uint8_t> pictureUnder(const CameraImage& image, const FaceBox& box) {
    const cv::Rect region = clippedRegion(box, 0, image.width, image.height);
    if (region.width < kPictureSide || region.height < kPictureSide) return {};
    auto* data = const_cast<std::uint8_t*>(image.pixels.data());  // only read
    const cv::Mat whole(image.height, image.width, image.channels == 1 ? CV_8UC1 : CV_8UC3, data);
    cv::Mat grey;
    if (image.channels == 1) {
        grey = whole(region);
    } else {
        cv::cvtColor(whole(region), grey, cv::COLOR_BGR2GRAY);
    }
    std::vector<std::uint8_t> picture(kPictureSide * kPictureSide);
    cv::Mat small(kPictureSide, kPictureSide, CV_8UC1, picture.data());
    cv::resize(grey, small, small.size(), 0, 0, cv::INTER_AREA);
    return picture;
}

bool samePicture(const std::vector<std::uint8_t>& now, const std::vector<std::uint8_t>& then,
                 double change = kHeldPictureChange) {
    if (now.empty() || now.size() != then.size()) return false;
    double difference = 0;
    for (std::size_t i = 0; i < now.size(); ++i) difference += std::abs(int{now[i]} - int{then[i]});
    return difference <= change * static_cast<double>(now.size());
}

// A frontal reading's picture is still there, a camera's noise and a head never quite still
// aside, while the picture under its box changed by at most this on average: twice what holds
// a box, far below the 20 or more of another face or a head turned away.
constexpr double kSameSceneChange = 2 * kHeldPictureChange;
// A profile read further than this from the frontal reading on the same picture contradicts it.
constexpr double kContradictedYawDeg = 30.0;

}  // namespace

std::string_view description(FaceModelError error) {
    switch (error) {
        case FaceModelError::missingFile: return "missingFile";
        case FaceModelError::unreadableFile: return "unreadableFile";
    }
    return "unknown";
}

using HogScanner = dlib::frontal_face_detector::image_scanner_type;
using HogFeatures = dlib::array<dlib::array2d<float>>;

namespace {

// A level's HOG features are most of a search's cost. They are compiled twice, with
// dlib's code inlined: for AVX2, picked at run time where the processor has it, and for
// any x86-64; without FMA the results are the same to the bit. Under the sanitizers the
// function itself is left unchecked, so dlib's code is not inlined into it and stays
// checked where it is (and the source compiles in a minute rather than seven). Clang
// cannot flatten a cloned function; its builds (the fuzz targets) keep one form.
#if defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default"), flatten, no_sanitize("undefined")))
#endif
void extractHogFeatures(const HogScanner& scanner, const dlib::array2d<unsigned char>& pixels, HogFeatures& features) {
    scanner.get_feature_extractor()(pixels, features, static_cast<int>(scanner.get_cell_size()),
                                    static_cast<int>(scanner.get_fhog_window_height()),
                                    static_cast<int>(scanner.get_fhog_window_width()));
}

}  // namespace

struct FaceLandmarkModel::Parts {
    // One of the HOG detector's filters, ready to run on a level's features: a detection
    // scores its response less the bias.
    struct HogFilter {
        HogScanner::fhog_filterbank bank;
        double bias = 0;
    };

    dlib::frontal_face_detector detector;
    std::vector<HogFilter> hogFilters;  // the detector's five, in its order
    FlatShapePredictor landmarks;
    std::vector<std::filesystem::path> profileCascades;  // checked to load
    std::filesystem::path frontalCascade;                // likewise
};

FaceLandmarkModel::FaceLandmarkModel(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
FaceLandmarkModel::~FaceLandmarkModel() = default;

std::expected<std::shared_ptr<const FaceLandmarkModel>, FaceModelError> FaceLandmarkModel::load(
    const std::filesystem::path& path, const std::filesystem::path& cascadeDirectory) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(FaceModelError::missingFile);
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(FaceModelError::unreadableFile);
    auto parts = std::make_unique<Parts>();
    try {
        parts->landmarks.read(in);
        parts->detector = dlib::get_frontal_face_detector();
        const HogScanner& scanner = parts->detector.get_scanner();
        for (unsigned long i = 0; i < parts->detector.num_detectors(); ++i) {
            const auto& weights = parts->detector.get_w(i);
            parts->hogFilters.push_back(Parts::HogFilter{
                .bank = scanner.build_fhog_filterbank(weights),
                .bias = weights(scanner.get_num_dimensions()),
            });
        }
    } catch (const std::exception&) {
        return std::unexpected(FaceModelError::unreadableFile);
    }
    if (parts->landmarks.numParts() != 68) return std::unexpected(FaceModelError::unreadableFile);
    const auto checkedCascade = [&](std::string_view name) -> std::expected<std::filesystem::path, FaceModelError> {
        const std::filesystem::path cascade = cascadeDirectory / name;
        if (!std::filesystem::is_regular_file(cascade, ec)) return std::unexpected(FaceModelError::missingFile);
        try {
            if (cv::CascadeClassifier(cascade.string()).empty()) return std::unexpected(FaceModelError::unreadableFile);
        } catch (const std::exception&) {
            return std::unexpected(FaceModelError::unreadableFile);
        }
        return cascade;
    };
    for (const std::string_view name : kProfileCascades) {
        auto cascade = checkedCascade(name);
        if (!cascade) return std::unexpected(cascade.error());
        parts->profileCascades.push_back(std::move(*cascade));
    }
    auto frontal = checkedCascade(kFrontalCascade);
    if (!frontal) return std::unexpected(frontal.error());
    parts->frontalCascade = std::move(*frontal);
    return std::shared_ptr<const FaceLandmarkModel>(new FaceLandmarkModel(std::move(parts)));
}

// Each analyser runs its own copy of the detectors: dlib's detector and OpenCV's
// cascades keep scratch state.
struct DlibFaceAnalyser::Detector {
    dlib::frontal_face_detector detector;  // its scanner's settings and overlap test
    const FaceLandmarkModel::Parts* parts = nullptr;
    std::array<cv::CascadeClassifier, kProfileCascades.size()> profileCascades;  // Haar, LBP
    cv::CascadeClassifier frontalCascade;

    // The windows each cascade finds over a profile find (ProfileEvidence), in the find's
    // surroundings scaled so it is kEvidenceWidth wide.
    ProfileEvidence evidenceOver(const cv::Mat& grey, const FaceBox& box, int side, double tiltDeg) {
        ProfileEvidence evidence;
        const cv::Rect region = clippedRegion(box, kFollowMargin, grey.cols, grey.rows);
        if (region.width <= 0 || region.height <= 0) return evidence;
        const double scale = kEvidenceWidth / std::max(box.width, 1.0);
        cv::Mat upright;  // turned as the frame the find was on
        cv::resize(grey(region), upright, cv::Size(), scale, scale, scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
        const cv::Point2f centre(upright.cols / 2.0f, upright.rows / 2.0f);
        if (tiltDeg != 0) {
            const cv::Mat turn = cv::getRotationMatrix2D(centre, tiltDeg, 1.0);
            cv::warpAffine(upright, upright, turn, upright.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        }
        // The find on the turned region: its centre turned as the frame was, its size unchanged.
        const double tilt = tiltDeg * std::numbers::pi / 180.0;
        const double dx = (box.x + box.width / 2 - region.x) * scale - centre.x;
        const double dy = (box.y + box.height / 2 - region.y) * scale - centre.y;
        const double w = box.width * scale;
        const double h = box.height * scale;
        const FaceBox there{.x = centre.x + std::cos(tilt) * dx + std::sin(tilt) * dy - w / 2,
                            .y = centre.y - std::sin(tilt) * dx + std::cos(tilt) * dy - h / 2,
                            .width = w,
                            .height = h};
        const auto count = [&](cv::CascadeClassifier& cascade, const cv::Mat& view, bool mirrored, double from) {
            if (cascade.empty()) return 0;
            std::vector<cv::Rect> windows;
            const int smallest = static_cast<int>(std::lround(from * kEvidenceWidth));
            const int largest = static_cast<int>(std::lround(kEvidenceLargest * kEvidenceWidth));
            cascade.detectMultiScale(view, windows, kFineHaarScaleStep, 0, 0, cv::Size(smallest, smallest),
                                     cv::Size(largest, largest));
            return static_cast<int>(std::ranges::count_if(windows, [&](cv::Rect window) {
                if (mirrored) window.x = view.cols - window.x - window.width;
                return overlap(FaceBox{.x = static_cast<double>(window.x), .y = static_cast<double>(window.y),
                                       .width = static_cast<double>(window.width),
                                       .height = static_cast<double>(window.height)},
                               there) > kEvidenceOverlap;
            }));
        };
        evidence.frontalWindows = count(frontalCascade, upright, false, kEvidenceFrontalSmallest);
        cv::Mat view = upright;
        if (side < 0) cv::flip(upright, view, 1);
        for (cv::CascadeClassifier& cascade : profileCascades) {
            const int windows = count(cascade, view, side < 0, kEvidenceProfileSmallest);
            evidence.profileWindows += windows;
            evidence.profileCascades += windows > 0 ? 1 : 0;
        }
        return evidence;
    }

    struct Profile {
        FaceBox box;
        int side;
        double tiltDeg = 0;  // the turn of the frame it was found on
        std::size_t cascade = 0;  // 0 Haar, 1 LBP
    };

    // How one search for profile faces runs: the frame turned by tiltDeg, the sides
    // (+1, -1 or 0 for both), and each cascade's scales (a first size of 0 leaves the
    // cascade out).
    struct ProfilePass {
        double tiltDeg = 0;
        int side = 0;
        double haarSmallest = kSmallestProfile;
        double haarLargest = 0;  // 0: no limit
        double haarScaleStep = kCascadeScaleStep;
        double lbpSmallest = kSmallestProfile;
    };

    // Profile faces in the region of grey, scaled by scale and searched as pass says;
    // boxes in grey's pixels, upright.
    std::vector<Profile> searchProfiles(const cv::Mat& grey, const cv::Rect& region, double scale,
                                        const ProfilePass& pass) {
        std::vector<Profile> found;
        if (region.width <= 0 || region.height <= 0) return found;
        scale = std::min(scale, 1.0);
        cv::Mat scaled;
        cv::resize(grey(region), scaled, cv::Size(), scale, scale, scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
        const cv::Point2f centre(scaled.cols / 2.0f, scaled.rows / 2.0f);
        if (pass.tiltDeg != 0) {
            const cv::Mat turn = cv::getRotationMatrix2D(centre, pass.tiltDeg, 1.0);
            cv::warpAffine(scaled, scaled, turn, scaled.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        }
        const double side = std::min(scaled.cols, scaled.rows);
        const double tilt = pass.tiltDeg * std::numbers::pi / 180.0;
        struct Scan {
            double smallest, largest, step;
        };
        const std::array<Scan, 2> scans{{
            {pass.haarSmallest, pass.haarLargest, pass.haarScaleStep},
            {pass.lbpSmallest, 0, kCascadeScaleStep},
        }};
        for (const int turned : {+1, -1}) {
            if (pass.side != 0 && pass.side != turned) continue;
            cv::Mat view;
            if (turned < 0) {
                cv::flip(scaled, view, 1);
            } else {
                view = scaled;
            }
            for (std::size_t c = 0; c < scans.size(); ++c) {
                const Scan& scan = scans[c];
                if (!(scan.smallest > 0) || profileCascades[c].empty()) continue;
                const long smallest = std::lround(std::min(scan.smallest, side));
                const long largest = scan.largest > 0 ? std::lround(scan.largest) : 0;
                if (largest > 0 && largest < smallest) continue;
                std::vector<cv::Rect> boxes;
                profileCascades[c].detectMultiScale(view, boxes, scan.step, kCascadeNeighbours, 0,
                                                    cv::Size(smallest, smallest), cv::Size(largest, largest));
                for (cv::Rect box : boxes) {
                    if (turned < 0) box.x = scaled.cols - box.x - box.width;
                    // The box's centre back in the upright region; its size unchanged.
                    const double dx = box.x + box.width / 2.0 - centre.x;
                    const double dy = box.y + box.height / 2.0 - centre.y;
                    const double ux = centre.x + std::cos(tilt) * dx - std::sin(tilt) * dy;
                    const double uy = centre.y + std::sin(tilt) * dx + std::cos(tilt) * dy;
                    const Profile profile{
                        .box = FaceBox{
                            .x = region.x + (ux - box.width / 2.0) / scale,
                            .y = region.y + (uy - box.height / 2.0) / scale,
                            .width = box.width / scale,
                            .height = box.height / scale,
                        },
                        .side = turned,
                        .tiltDeg = pass.tiltDeg,
                        .cascade = c,
                    };
                    // The two cascades often find the same face: keep the first.
                    const bool seen = std::ranges::any_of(found, [&](const Profile& other) {
                        return overlap(other.box, profile.box) > kSameFace;
                    });
                    if (!seen) found.push_back(profile);
                }
            }
        }
        return found;
    }

    // One step of the whole-frame search for profile faces.
    std::vector<Profile> searchProfiles(const cv::Mat& grey, const cv::Rect& frame, double scale, const SearchStep& step) {
        // Frames narrower than the search width keep the same smallest face for their width.
        const double narrower = std::min(1.0, frame.width * scale / kProfileSearchWidth);
        return searchProfiles(grey, frame, scale,
                              ProfilePass{
                                  .tiltDeg = step.tiltDeg,
                                  .side = step.side,
                                  .haarSmallest = kHaarBandSmallest[static_cast<std::size_t>(step.band)] * narrower,
                                  .haarLargest = step.band + 1 < kHaarBands
                                                     ? kHaarBandSmallest[static_cast<std::size_t>(step.band) + 1] * narrower
                                                     : 0,
                                  .haarScaleStep = kFineHaarScaleStep,
                                  .lbpSmallest = step.band == 0 ? kSmallestProfile * narrower : 0,
                              });
    }

    // The HOG features of one frame: each scaled copy of a region that a search needs is
    // made once per frame, and its features computed once, however many of the
    // detector's filters and searches use them. A search's first level is the region
    // scaled with OpenCV's resize, averaging the pixels each covers; each next one comes
    // from the level before by dlib's 5/6 pyramid step, the images its filters were
    // trained on. The slots keep their storage from frame to frame.
    struct HogLevel {
        cv::Rect region;
        cv::Size size;
        bool current = false;
        dlib::array2d<unsigned char> pixels;
        HogFeatures features;
    };
    std::vector<HogLevel> hogLevels;
    dlib::array2d<float> saliency;

    void beginFrame() {
        for (HogLevel& level : hogLevels) level.current = false;
    }

    // The level of region scaled to size: from the frame, or from the level above it.
    const HogLevel& hogLevel(const cv::Mat& grey, const cv::Rect& region, const cv::Size& size, const HogLevel* larger) {
        for (const HogLevel& level : hogLevels) {
            if (level.current && level.region == region && level.size == size) return level;
        }
        auto slot = std::ranges::find_if(hogLevels, [&](const HogLevel& level) { return !level.current && level.size == size; });
        if (slot == hogLevels.end()) slot = std::ranges::find_if(hogLevels, [](const HogLevel& level) { return !level.current; });
        if (slot == hogLevels.end()) {
            // A new slot may move the others: the larger level is found again by its size.
            const cv::Size largerSize = larger ? larger->size : cv::Size();
            hogLevels.emplace_back();
            slot = std::prev(hogLevels.end());
            if (larger) {
                larger = &*std::ranges::find_if(hogLevels, [&](const HogLevel& level) {
                    return level.current && level.region == region && level.size == largerSize;
                });
            }
        }
        if (larger) {
            pyramid(larger->pixels, slot->pixels);
        } else {
            slot->pixels.set_size(size.height, size.width);
            cv::Mat into(size.height, size.width, CV_8UC1, &slot->pixels[0][0], static_cast<std::size_t>(slot->pixels.width_step()));
            if (size == region.size()) {
                grey(region).copyTo(into);
            } else {
                cv::resize(grey(region), into, size, 0, 0, cv::INTER_AREA);
            }
        }
        extractHogFeatures(detector.get_scanner(), slot->pixels, slot->features);
        slot->region = region;
        slot->size = cv::Size(static_cast<int>(slot->pixels.nc()), static_cast<int>(slot->pixels.nr()));
        slot->current = true;
        return *slot;
    }
    HogScanner::pyramid_type pyramid;

    // The HOG detector on the region scaled by scale (at most 1), on `levels` levels of
    // its pyramid (each 5/6 of the one before; 0: down to the smallest it searches):
    // faces up to (6/5)^(levels - 1) times its 80-pixel window. Only the filters asked
    // for run; overlapping finds keep the best, as dlib's detector does. A threshold below
    // 0 also keeps windows that score that far below the detector's own threshold.
    std::vector<FaceObservation> searchLevels(const cv::Mat& grey, const cv::Rect& region, double scale,
                                              unsigned long levels, HogFilters filters = HogFilters::all,
                                              double threshold = 0) {
        std::vector<FaceObservation> faces;
        if (region.width <= 0 || region.height <= 0) return faces;
        scale = std::min(scale, 1.0);
        const HogScanner& scanner = detector.get_scanner();
        const auto& hogFilters = parts->hogFilters;
        const int cell = static_cast<int>(scanner.get_cell_size());
        const long windowHeight = static_cast<long>(scanner.get_fhog_window_height());
        const long windowWidth = static_cast<long>(scanner.get_fhog_window_width());
        const long padding = static_cast<long>(scanner.get_padding());
        struct Found {
            double score;
            dlib::rectangle rect;  // on the first level
            std::size_t order;     // when found: of equal scores the earlier comes first
        };
        std::vector<Found> found;
        cv::Size size(static_cast<int>(std::lround(region.width * scale)), static_cast<int>(std::lround(region.height * scale)));
        const HogLevel* previous = nullptr;
        for (unsigned long level = 0; levels == 0 || level < levels; ++level) {
            if (previous) {
                long rows = previous->size.height;
                long cols = previous->size.width;
                dlib::find_pyramid_down_output_image_size(pyramid, rows, cols);
                size = cv::Size(static_cast<int>(cols), static_cast<int>(rows));
            }
            if (size.width < static_cast<int>(scanner.get_min_pyramid_layer_width()) ||
                size.height < static_cast<int>(scanner.get_min_pyramid_layer_height())) {
                break;
            }
            previous = &hogLevel(grey, region, size, previous);
            for (std::size_t f = 0; f < hogFilters.size(); ++f) {
                const bool ahead = f == 0;
                if (filters != HogFilters::all && (filters == HogFilters::ahead) != ahead) continue;
                const dlib::rectangle area =
                    dlib::impl::apply_filters_to_fhog(hogFilters[f].bank, previous->features, saliency);
                for (long r = area.top(); r <= area.bottom(); ++r) {
                    for (long c = area.left(); c <= area.right(); ++c) {
                        if (saliency[r][c] < hogFilters[f].bias + threshold) continue;
                        const dlib::rectangle box = scanner.get_feature_extractor().feats_to_image(
                            dlib::centered_rect(dlib::point(c, r), windowWidth - 2 * padding, windowHeight - 2 * padding),
                            cell, static_cast<int>(windowHeight), static_cast<int>(windowWidth));
                        found.push_back(Found{.score = saliency[r][c] - hogFilters[f].bias,
                                              .rect = pyramid.rect_up(box, static_cast<unsigned int>(level)),
                                              .order = found.size()});
                    }
                }
            }
        }
        // Not std::stable_sort: its buffer is deprecated in this standard library under clang.
        std::ranges::sort(found, [](const Found& a, const Found& b) {
            return a.score != b.score ? a.score > b.score : a.order < b.order;
        });
        std::vector<dlib::rectangle> kept;
        for (const Found& face : found) {
            const bool overlaps = std::ranges::any_of(kept, [&](const dlib::rectangle& other) {
                return detector.get_overlap_tester()(other, face.rect);
            });
            if (overlaps) continue;
            kept.push_back(face.rect);
            faces.push_back(FaceObservation{
                .box = FaceBox{
                    .x = region.x + face.rect.left() / scale,
                    .y = region.y + face.rect.top() / scale,
                    .width = face.rect.width() / scale,
                    .height = face.rect.height() / scale,
                },
                .detectionScore = face.score,
            });
        }
        return faces;
    }

    // The coarse pass: faces looking ahead. A weak one may be a turned or leaning face that
    // the other filters score higher, as the whole detector would: they are asked too, on
    // the same features, and where both find a face the higher score stays.
    std::vector<FaceObservation> searchCoarse(const cv::Mat& grey, const cv::Rect& frame, double scale) {
        auto faces = searchLevels(grey, frame, scale, kCoarseLevels, HogFilters::ahead);
        const bool clear = std::ranges::any_of(faces, [](const FaceObservation& face) {
            return face.detectionScore >= kClearFaceScore;
        });
        if (faces.empty() || clear) return faces;
        for (const FaceObservation& turned : searchLevels(grey, frame, scale, kCoarseLevels, HogFilters::turned)) {
            auto same = std::ranges::find_if(faces, [&](const FaceObservation& face) {
                return overlap(face.box, turned.box) > kSameFace;
            });
            if (same == faces.end()) {
                faces.push_back(turned);
            } else if (turned.detectionScore > same->detectionScore) {
                *same = turned;
            }
        }
        return faces;
    }
};

DlibFaceAnalyser::DlibFaceAnalyser(std::shared_ptr<const FaceLandmarkModel> model, DlibFaceAnalyserSettings settings)
    : model_(std::move(model)), settings_(settings), detector_(std::make_unique<Detector>()) {
    detector_->detector = model_->parts().detector;
    detector_->parts = &model_->parts();
    const auto& cascades = model_->parts().profileCascades;
    for (std::size_t c = 0; c < cascades.size() && c < detector_->profileCascades.size(); ++c) {
        // A cascade file that went away since the model loaded leaves that cascade out.
        try {
            detector_->profileCascades[c].load(cascades[c].string());
        } catch (const std::exception&) {
            detector_->profileCascades[c] = cv::CascadeClassifier();
        }
    }
    try {
        detector_->frontalCascade.load(model_->parts().frontalCascade.string());
    } catch (const std::exception&) {
        detector_->frontalCascade = cv::CascadeClassifier();
    }
}

DlibFaceAnalyser::~DlibFaceAnalyser() = default;

std::vector<FaceObservation> DlibFaceAnalyser::detectFaces(const CameraImage& image) {
    profiles_.clear();
    followedPathFind_ = false;
    heldBox_.reset();
    lastPass_ = {};
    if (!image.isWellFormed()) {
        followed_.reset();
        followedWasSure_ = false;
        lost_.reset();
        return {};
    }
    // Profile faces are remembered for measurePose and reported with score 0, below any
    // the HOG detector gives.
    auto report = [this](const std::vector<Detector::Profile>& found) {
        std::vector<FaceObservation> faces;
        for (const auto& profile : found) {
            profiles_.push_back(
                ProfileFace{.box = profile.box, .side = profile.side, .tiltDeg = profile.tiltDeg, .cascade = profile.cascade});
            faces.push_back(FaceObservation{.box = profile.box, .detectionScore = 0});
        }
        return faces;
    };
    // The followed profile as it was found, reported again on its own box.
    auto reportFollowedProfile = [&] {
        return report({Detector::Profile{
            .box = *followed_, .side = followedSide_, .tiltDeg = followedTiltDeg_, .cascade = followedCascade_}});
    };
    try {
        detector_->beginFrame();
        const cv::Mat grey = greyOf(image);
        const cv::Rect frame(0, 0, image.width, image.height);
        const double fullScale = std::min(1.0, kFullFrameWidth / image.width);
        // Whether the followed box still shows the picture it was measured on; a new pose or
        // face there is measured on the box found on it.
        std::optional<bool> unchanged;
        auto pictureUnchanged = [&] {
            if (!unchanged) unchanged = samePicture(pictureUnder(image, *followed_), followedPicture_);
            return *unchanged;
        };
        // A frontal face found again on the followed face's unchanged picture keeps the
        // followed box, so a still face is measured the same on every frame rather than on
        // boxes that wander with each search's scale and grid (which can also make the HOG
        // detector miss it and the profile cascades take over).
        auto keepFollowedBox = [&](std::vector<FaceObservation> faces) {
            auto same = std::ranges::find_if(faces, [&](const FaceObservation& face) {
                return followedMeasured_ && !followedIsProfile_ && overlap(face.box, *followed_) > kSameFace;
            });
            if (same != faces.end() && pictureUnchanged()) {
                same->box = *followed_;
                heldBox_ = *followed_;
            }
            return faces;
        };
        if (followed_) {
            // Now and then a look over the whole frame for a closer face, which is large.
            if (++searchesSinceFullFrame_ >= kFullSearchEvery) {
                searchesSinceFullFrame_ = 0;
                auto faces = detector_->searchCoarse(grey, frame, fullScale * kCoarseScale);
                lastPass_ = {.scale = fullScale * kCoarseScale, .levels = kCoarseLevels, .coarse = true};
                // A new picture where the followed face was is left to the closer search below,
                // whose box reads it as every other frame would.
                const bool newPictureThere = std::ranges::any_of(faces, [this](const FaceObservation& face) {
                    return overlap(face.box, *followed_) > kSameFace;
                }) && !pictureUnchanged();
                if (!faces.empty() && !newPictureThere) return keepFollowedBox(faces);
            }
            // A far profile whose picture is unchanged is the same face, which the searches
            // here would often miss: it is measured on its box again without them, so a still
            // head turned away costs the camera little and is read on every frame.
            if (followedIsProfile_ && followedMeasured_ && pictureUnchanged()) {
                heldBox_ = *followed_;
                return reportFollowedProfile();
            }
            const cv::Rect region = clippedRegion(*followed_, kFollowMargin, image.width, image.height);
            const double scale = std::min(1.0, kFollowedFaceWidth / std::max(followed_->width, 1.0));
            const double profileScale = kProfileFollowedWidth / std::max(followed_->width, 1.0);
            auto faces = detector_->searchLevels(grey, region, scale, kFollowLevels);
            lastPass_ = {.scale = scale, .levels = kFollowLevels, .coarse = false};
            // A frontal face this search misses is looked for there as the search that found it
            // looked (the whole frame's coarse pass, say, on another scale), before the profile
            // cascades are asked: they take some near-frontal faces for far profiles.
            const bool otherPass = followedPass_.levels > 0 &&
                                   (followedPass_.coarse || followedPass_.scale != scale || followedPass_.levels != kFollowLevels);
            if (faces.empty() && !followedIsProfile_ && followedMeasured_ && otherPass) {
                faces = followedPass_.coarse ? detector_->searchCoarse(grey, region, followedPass_.scale)
                                             : detector_->searchLevels(grey, region, followedPass_.scale, followedPass_.levels);
                lastPass_ = followedPass_;
            }
            // Upright profiles, then profiles as the search that found the followed one
            // looked for them (leaning, on scales closer together). A followed profile is
            // looked for on its own side with the cascade that found it first, then with the
            // other, and on the other side only where neither finds it: a head seldom turns
            // from one side to the other between two frames.
            auto profilesThere = [&] {
                std::vector<Detector::Profile> profiles;
                if (followedIsProfile_) {
                    for (const std::size_t cascade : {followedCascade_, 1 - followedCascade_}) {
                        if (!profiles.empty()) break;
                        profiles = detector_->searchProfiles(
                            grey, region, profileScale,
                            Detector::ProfilePass{.side = followedSide_,
                                                  .haarSmallest = cascade == 0 ? kSmallestProfile : 0,
                                                  .lbpSmallest = cascade == 1 ? kSmallestProfile : 0});
                    }
                    if (profiles.empty()) {
                        profiles = detector_->searchProfiles(grey, region, profileScale,
                                                             Detector::ProfilePass{.side = -followedSide_});
                    }
                } else {
                    profiles = detector_->searchProfiles(grey, region, profileScale, Detector::ProfilePass{});
                }
                if (profiles.empty() && followedIsProfile_ && followedTiltDeg_ != 0) {
                    profiles = detector_->searchProfiles(
                        grey, region, profileScale,
                        Detector::ProfilePass{.tiltDeg = followedTiltDeg_, .side = followedSide_,
                                              .haarScaleStep = kFineHaarScaleStep});
                }
                return report(profiles);
            };
            // A face the HOG detector was sure of whose find there turned unsure may have
            // turned past its reach: the profile cascades, if they find it, read it better.
            const bool turnedAway =
                !faces.empty() && followedWasSure_ && faces.front().detectionScore < kUnsureDetectionScore;
            followedPathFind_ = !faces.empty();
            // A followed profile stays one while the cascades find it there, unless the HOG
            // detector is clearly sure of a frontal face: a face turned far often gives it a
            // weak find that the landmarks read as turned a little.
            const bool profileFirst =
                followedIsProfile_ && followedMeasured_ && !faces.empty() && faces.front().detectionScore < kClearFaceScore;
            if (!faces.empty() && !turnedAway && !profileFirst) return keepFollowedBox(faces);
            // The followed face may have turned past the HOG detector's reach.
            if (auto profiles = profilesThere(); !profiles.empty()) return profiles;
            if (!faces.empty()) return keepFollowedBox(faces);
            // A followed profile that the searches miss on a picture changed only by a camera's
            // noise and a head never quite still is still there: measured on its box again.
            if (followedIsProfile_ && followedMeasured_ &&
                samePicture(pictureUnder(image, *followed_), followedPicture_, kSameSceneChange)) {
                heldBox_ = *followed_;
                return reportFollowedProfile();
            }
            lost_ = *followed_;
            framesSinceLost_ = 0;
            followed_.reset();
        }
        // Large faces on every frame, on a frame scaled down further; then around a face
        // lost a moment ago; then the next step of the rest of the search.
        auto faces = detector_->searchCoarse(grey, frame, fullScale * kCoarseScale);
        lastPass_ = {.scale = fullScale * kCoarseScale, .levels = kCoarseLevels, .coarse = true};
        if (!faces.empty()) return faces;
        // A face lost in the last few frames: perhaps moved further, turned further, or
        // leaning as it turns. A closer look around where it was, for a face of any kind.
        if (lost_ && framesSinceLost_++ < kLostFaceFrames) {
            const cv::Rect wider = clippedRegion(*lost_, kLostFaceMargin, image.width, image.height);
            const double scale = std::min(1.0, kFollowedFaceWidth / std::max(lost_->width, 1.0));
            faces = detector_->searchLevels(grey, wider, scale, kFollowLevels);
            lastPass_ = {.scale = scale, .levels = kFollowLevels, .coarse = false};
            if (!faces.empty()) return faces;
            const double profileScale = kProfileFollowedWidth / std::max(lost_->width, 1.0);
            for (const double tilt : {0.0, kLeanDeg, -kLeanDeg}) {
                auto profiles = detector_->searchProfiles(
                    grey, wider, profileScale,
                    Detector::ProfilePass{.tiltDeg = tilt, .haarScaleStep = kFineHaarScaleStep});
                if (!profiles.empty()) return report(profiles);
            }
            // A head that turned away often shows a smaller profile than the face it was:
            // down to the whole-frame search's smallest, one tilt a frame.
            const double smallScale = std::min(1.0, kProfileSearchWidth / image.width);
            if (smallScale > profileScale) {
                const double tilt = std::array{0.0, kLeanDeg, -kLeanDeg}[static_cast<std::size_t>(framesSinceLost_ - 1) % 3];
                auto profiles = detector_->searchProfiles(
                    grey, wider, smallScale, Detector::ProfilePass{.tiltDeg = tilt, .haarScaleStep = kFineHaarScaleStep});
                if (!profiles.empty()) return report(profiles);
            }
        } else {
            lost_.reset();
            followedWasSure_ = false;
        }
        const SearchStep& step = kSearchSteps[nextSearchStep_];
        nextSearchStep_ = (nextSearchStep_ + 1) % kSearchSteps.size();
        switch (step.kind) {
            case SearchStep::frontal:
                lastPass_ = {.scale = fullScale * step.scale, .levels = step.levels, .coarse = false};
                return detector_->searchLevels(grey, frame, fullScale * step.scale, step.levels, step.filters);
            case SearchStep::profiles:
                return report(detector_->searchProfiles(grey, frame, std::min(1.0, kProfileSearchWidth / image.width), step));
        }
        return {};
    } catch (const std::exception&) {
        followed_.reset();
        followedWasSure_ = false;
        lost_.reset();
        profiles_.clear();
        return {};
    }
}

std::optional<FacePose> DlibFaceAnalyser::measurePose(const CameraImage& image, const FaceObservation& face) {
    if (!image.isWellFormed() || !(face.box.width > 0) || !(face.box.height > 0)) return std::nullopt;
    // A held box keeps the picture it was first measured on, so a slow drift ends the hold.
    if (face.box != heldBox_) {
        try {
            followedPicture_ = pictureUnder(image, face.box);
        } catch (const std::exception&) {
            followedPicture_.clear();
        }
    }
    const auto profile = std::ranges::find(profiles_, face.box, &ProfileFace::box);
    // A profile held on its unchanged picture reads as it did.
    const bool heldProfile = followedIsProfile_ && followedMeasured_ && face.box == heldBox_;
    // The profile followed before, found again nearby on its side: its evidence goes on.
    const bool sameProfile = profile != profiles_.end() && followedIsProfile_ && followedMeasured_ && followed_ &&
                             profile->side == followedSide_ && overlap(face.box, *followed_) > kSameFace;
    if (profile != profiles_.end() && !sameProfile) followedProfileConfidence_.restart();
    followedIsProfile_ = profile != profiles_.end();
    // A box the landmarks could not be fitted to is not kept: the next find may fit.
    followedMeasured_ = followedIsProfile_;
    if (profile != profiles_.end()) {
        followed_ = face.box;
        followedSide_ = profile->side;
        followedTiltDeg_ = profile->tiltDeg;
        followedCascade_ = profile->cascade;
        std::optional<double> score;
        if (!heldProfile) {
            score = frontalScore(image, face.box);
            followedProfileYawDeg_ = kProfileYaw.yawDeg(*score);
        }
        // The evidence of a few frames, and of every frame whose picture changed.
        if (!heldProfile || !followedProfileConfidence_.settled()) {
            followedProfileEvidence_ = profileEvidence(image, face.box, profile->side, profile->tiltDeg);
            followedProfileEvidence_.frontalScore = score ? *score : frontalScore(image, face.box);
            followedProfileConfidence_.add(followedProfileEvidence_);
        }
        const double yawDeg = profile->side * followedProfileYawDeg_;
        // The picture a frontal reading was measured on, still there, read as a far profile: the
        // same face read two ways, neither sure. Once that picture is gone the reading is over.
        bool contradicted = false;
        if (frontalReading_) {
            const bool stillThere =
                samePicture(pictureUnder(image, frontalReading_->box), frontalReading_->picture, kSameSceneChange);
            contradicted = stillThere && overlap(face.box, frontalReading_->box) > kSameFace &&
                           std::abs(yawDeg - frontalReading_->yawDeg) > kContradictedYawDeg;
            if (!stillThere) frontalReading_.reset();
        }
        return FacePose{
            .yawDeg = yawDeg,
            .pitchDeg = 0,
            .confidence = contradicted ? kDoubtfulProfileConfidence : followedProfileConfidence_.confidence(),
        };
    }
    followed_ = face.box;
    const auto fit = fitLandmarks(image, face.box);
    if (!fit) return std::nullopt;
    followedMeasured_ = true;
    followedPass_ = lastPass_;
    frontalReading_ = FrontalReading{.box = face.box, .picture = followedPicture_, .yawDeg = fit->angles.yawDeg};
    // Only the search of the followed face's surroundings judges its own finds' scores.
    followedWasSure_ = followedWasSure_ || (followedPathFind_ && face.detectionScore >= kUnsureDetectionScore);
    return FacePose{
        .yawDeg = fit->angles.yawDeg,
        .pitchDeg = fit->angles.pitchDeg,
        .confidence = faceConfidence(face.detectionScore, fit->reprojectionError, face.box.width),
    };
}

double DlibFaceAnalyser::frontalScore(const CameraImage& image, const FaceBox& box) {
    if (!image.isWellFormed() || !(box.width > 0) || !(box.height > 0)) return kWeakestFrontalScore;
    try {
        detector_->beginFrame();
        const cv::Mat grey = greyOf(image);
        const cv::Rect region = clippedRegion(box, kFollowMargin, image.width, image.height);
        const double scale = std::min(1.0, kFollowedFaceWidth / box.width);
        double best = kWeakestFrontalScore;
        for (const FaceObservation& face :
             detector_->searchLevels(grey, region, scale, kFollowLevels, HogFilters::all, kWeakestFrontalScore)) {
            if (overlap(face.box, box) > kSameFace) best = std::max(best, face.detectionScore);
        }
        return best;
    } catch (const std::exception&) {
        return kWeakestFrontalScore;
    }
}

ProfileEvidence DlibFaceAnalyser::profileEvidence(const CameraImage& image, const FaceBox& box, int side, double tiltDeg) {
    if (!image.isWellFormed() || !(box.width > 0) || !(box.height > 0)) return {};
    try {
        return detector_->evidenceOver(greyOf(image), box, side, tiltDeg);
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<DlibFaceAnalyser::LandmarkFit> DlibFaceAnalyser::fitLandmarks(const CameraImage& image,
                                                                          const FaceBox& box) const {
    try {
        const cv::Mat grey = greyOf(image);
        dlib::cv_image<unsigned char> view(grey);
        const dlib::rectangle rect(std::lround(box.x), std::lround(box.y), std::lround(box.x + box.width) - 1,
                                   std::lround(box.y + box.height) - 1);
        const dlib::full_object_detection shape = model_->parts().landmarks(view, rect);

        std::vector<cv::Point3d> modelPoints;
        std::vector<cv::Point2d> imagePoints;
        for (const GenericFacePoint& point : genericFace()) {
            modelPoints.emplace_back(point.x, point.y, point.z);
            const dlib::point part = shape.part(static_cast<unsigned long>(point.landmark));
            imagePoints.emplace_back(static_cast<double>(part.x()), static_cast<double>(part.y()));
        }

        const double focal = settings_.focalLengthPerWidth * image.width;
        const double cx = image.width / 2.0;
        const double cy = image.height / 2.0;
        const cv::Matx33d camera(focal, 0, cx, 0, focal, cy, 0, 0, 1);
        // Start from a frontal face at the distance its width suggests, so the fit settles
        // on the face turned towards the camera rather than its mirror image.
        const double depth = focal * kAssumedFaceWidthMm / box.width;
        cv::Vec3d rvec(0, 0, 0);
        cv::Vec3d tvec((box.x + box.width / 2 - cx) * depth / focal, (box.y + box.height / 2 - cy) * depth / focal,
                       depth);
        if (!cv::solvePnP(modelPoints, imagePoints, camera, cv::noArray(), rvec, tvec, true, cv::SOLVEPNP_ITERATIVE)) {
            return std::nullopt;
        }
        cv::Matx33d r;
        cv::Rodrigues(rvec, r);
        const std::array<double, 9> rotation{r(0, 0), r(0, 1), r(0, 2), r(1, 0), r(1, 1), r(1, 2), r(2, 0), r(2, 1), r(2, 2)};
        if (!facesCamera(rotation) || !(tvec[2] > 0)) return std::nullopt;

        std::vector<cv::Point2d> projected;
        cv::projectPoints(modelPoints, rvec, tvec, camera, cv::noArray(), projected);
        double squares = 0;
        for (std::size_t i = 0; i < projected.size(); ++i) {
            const cv::Point2d d = projected[i] - imagePoints[i];
            squares += d.dot(d);
        }
        const HeadAngles angles = headAnglesFromRotation(rotation);
        if (!std::isfinite(angles.yawDeg) || !std::isfinite(angles.pitchDeg)) return std::nullopt;
        return LandmarkFit{
            .angles = angles,
            .reprojectionError = std::sqrt(squares / static_cast<double>(projected.size())),
        };
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace veltrin
