#include <gtest/gtest.h>

#include "Platform/Camera/CameraImageConversion.hpp"
#include "ArbiterCore/Arbiter.hpp"
#include "GazeCore/GazeClassifier.hpp"
#include "GazeCore/GazeScorer.hpp"
#include "Platform/Camera/DlibFaceAnalyser.hpp"
#include "Platform/Camera/FaceConfidence.hpp"
#include "Platform/Camera/FollowedProfileConfidence.hpp"
#include "Platform/Camera/HeadPoseGeometry.hpp"
#include "Platform/Camera/ProfileYaw.hpp"
#include "CameraJitter.hpp"
#include "SharedFaceModel.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace veltrin {
namespace {

const std::filesystem::path kHeadPoseDir = std::filesystem::path(VELTRIN_TESTDATA_DIR) / "head-pose";
const std::filesystem::path kWideHeadPoseDir = std::filesystem::path(VELTRIN_TESTDATA_DIR) / "head-pose-wide";

struct LabelledFace {
    std::string file;
    double pitchDeg;
    double yawDeg;
};

struct WideLabelledFace {
    std::string file;
    double pitchDeg;
    double yawDeg;
    double rollDeg;
    FaceBox box;
};

std::vector<std::vector<std::string>> readCsv(const std::filesystem::path& path) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::vector<std::string> row;
        for (std::string field; std::getline(fields, field, ',');) row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

std::vector<LabelledFace> readLabels() {
    std::vector<LabelledFace> faces;
    for (const auto& row : readCsv(kHeadPoseDir / "labels.csv")) faces.push_back({row[0], std::stod(row[1]), std::stod(row[2])});
    return faces;
}

std::vector<WideLabelledFace> readWideLabels() {
    std::vector<WideLabelledFace> faces;
    for (const auto& row : readCsv(kWideHeadPoseDir / "labels.csv")) {
        const double x0 = std::stod(row[4]), y0 = std::stod(row[5]);
        faces.push_back({row[0], std::stod(row[1]), std::stod(row[2]), std::stod(row[3]),
                         FaceBox{x0, y0, std::stod(row[6]) - x0, std::stod(row[7]) - y0}});
    }
    return faces;
}

// The labels are Euler angles with pitch outermost (Rx(pitch) · Ry(yaw) · Rz(roll) in the
// signs of headRotation); FacePose gives the azimuth and elevation of the facing
// direction, which differ from them on turned faces that also look up or down.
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

std::optional<FacePose> analyseWidest(FaceAnalysing& analyser, const CameraImage& image) {
    const auto faces = analyser.detectFaces(image);
    if (faces.empty()) return std::nullopt;
    const FaceObservation* widest = &faces.front();
    for (const auto& face : faces) {
        if (face.box.width > widest->box.width) widest = &face;
    }
    return analyser.measurePose(image, *widest);
}

class FaceAnalyser : public ::testing::Test {
protected:
    void SetUp() override {
        model_ = test::sharedFaceModel();
        ASSERT_TRUE(model_) << "dlib's landmark model or OpenCV's profile cascades are missing: "
                            << FaceLandmarkModel::defaultPath << ", " << FaceLandmarkModel::defaultCascadeDirectory;
    }
    std::shared_ptr<const FaceLandmarkModel> model_;
};

// The photographs are 450-pixel crops around faces of people seen from a normal distance,
// so the face is half the crop wide: at a face width of 15 cm and about 60 cm away that is
// a focal length of about twice the crop's width.
constexpr DlibFaceAnalyserSettings kPhotoCamera{.focalLengthPerWidth = 2.0};

// How a test shows a photograph to the camera: as it is on every frame, or as a live camera
// gives a still picture (test::CameraJitter: shifted a pixel or two, with a sensor's noise,
// different on every frame, seeded per photograph).
enum class Feed { still, live };

const char* description(Feed feed) { return feed == Feed::still ? "still" : "live"; }

class Camera {
public:
    Camera(Feed feed, cv::Mat picture, std::uint64_t seed)
        : feed_(feed), picture_(std::move(picture)), still_(*cameraImageFromMat(picture_)), jitter_(seed) {}
    CameraImage frame() { return feed_ == Feed::still ? still_ : jitter_.frameOf(picture_); }

private:
    Feed feed_;
    cv::Mat picture_;
    CameraImage still_;
    test::CameraJitter jitter_;
};

TEST_F(FaceAnalyser, MeasuresLabelledPhotographsWithinTheAccuracyGoal) {
    const auto labels = readLabels();
    ASSERT_EQ(labels.size(), 8u);
    double yawError = 0;
    double pitchError = 0;
    for (const auto& label : labels) {
        const auto image = readCameraImage(kHeadPoseDir / label.file);
        ASSERT_TRUE(image) << label.file;
        DlibFaceAnalyser analyser(model_, kPhotoCamera);
        const auto pose = analyseWidest(analyser, *image);
        ASSERT_TRUE(pose) << "no face measured in " << label.file;
        // The labels use the same signs as FacePose (yaw positive towards the image's
        // left, pitch positive up), so no sign mapping is needed.
        yawError += std::abs(pose->yawDeg - label.yawDeg);
        pitchError += std::abs(pose->pitchDeg - label.pitchDeg);
        EXPECT_GE(pose->confidence, 0.5) << label.file;
        EXPECT_LE(pose->confidence, 1.0) << label.file;
        if (std::abs(label.yawDeg) < 20) {
            // Near frontal never reads as turned by tens of degrees.
            EXPECT_LT(std::abs(pose->yawDeg - label.yawDeg), 15) << label.file;
        }
    }
    const double n = static_cast<double>(labels.size());
    std::printf("mean absolute error: yaw %.2f, pitch %.2f degrees\n", yawError / n, pitchError / n);
    EXPECT_LE(yawError / n, 8.0);
    EXPECT_LE(pitchError / n, 12.0);
}

// The detection that is the labelled face: the one whose centre lies in the labelled box
// (some pictures show more than one face).
const FaceObservation* labelledFace(const std::vector<FaceObservation>& faces, const FaceBox& label) {
    for (const auto& face : faces) {
        const double cx = face.box.x + face.box.width / 2;
        const double cy = face.box.y + face.box.height / 2;
        if (cx >= label.x && cx <= label.x + label.width && cy >= label.y && cy <= label.y + label.height) return &face;
    }
    return nullptr;
}

TEST_F(FaceAnalyser, FindsAndMeasuresFacesTurnedUpToProfile) {
    const auto labels = readWideLabels();
    ASSERT_EQ(labels.size(), 60u);
    struct Bin {
        int faces = 0, found = 0, wrongSign = 0, belowSwitching = 0;
        double yawError = 0, pitchError = 0, confidence = 0;
    };
    std::array<Bin, 6> bins{};  // by |yaw| in steps of 15 degrees
    for (const auto& label : labels) {
        const auto image = readCameraImage(kWideHeadPoseDir / label.file);
        ASSERT_TRUE(image) << label.file;
        const HeadAngles truth = facingOfLabel(label.yawDeg, label.pitchDeg, label.rollDeg);
        Bin& bin = bins[std::min(5, static_cast<int>(std::abs(label.yawDeg) / 15))];
        ++bin.faces;
        // The photograph held still before the camera: the whole-frame search looks for
        // every kind of face it knows within wholeFrameSearchFrames frames.
        DlibFaceAnalyser analyser(model_, kPhotoCamera);
        std::vector<FaceObservation> faces;
        const FaceObservation* face = nullptr;
        for (std::size_t frame = 0; frame < wholeFrameSearchFrames && !face; ++frame) {
            faces = analyser.detectFaces(*image);
            face = labelledFace(faces, label.box);
        }
        if (!face) continue;
        auto pose = analyser.measurePose(*image, *face);
        if (!pose) continue;
        // A profile's confidence comes from the evidence of its first few frames: the
        // photograph held on for them, and read as it is then.
        FaceObservation measured = *face;
        for (std::size_t frame = 1; frame < FollowedProfileConfidence::kProfileEvidenceFrames; ++frame) {
            faces = analyser.detectFaces(*image);
            const FaceObservation* again = labelledFace(faces, label.box);
            const auto next = again ? analyser.measurePose(*image, *again) : std::nullopt;
            if (!next) break;
            pose = next;
            measured = *again;
        }
        ++bin.found;
        bin.yawError += std::abs(pose->yawDeg - truth.yawDeg);
        bin.pitchError += std::abs(pose->pitchDeg - truth.pitchDeg);
        bin.confidence += pose->confidence;
        if (pose->confidence < ArbiterConfig{}.minSwitchConfidence) ++bin.belowSwitching;
        // A face found is a sure "looking here" or "looking away" unless the HOG detector
        // itself was unsure (profiles come with score 0), or it is turned less than 30 degrees
        // and the profile cascades took it for a profile: their evidence may leave it doubtful
        // (pub014, turned 25, read as 54 with the frontal cascade's windows outnumbering theirs).
        const bool unsure = measured.detectionScore > 0 && measured.detectionScore < kUnsureDetectionScore;
        const bool nearFrontalProfile = measured.detectionScore == 0 && std::abs(truth.yawDeg) < 30;
        if (std::abs(truth.yawDeg) <= 80 && !unsure && !nearFrontalProfile) {
            EXPECT_GE(pose->confidence, ArbiterConfig{}.minSwitchConfidence) << label.file << " " << truth.yawDeg;
        }
        // A face turned little is never a sure look away read far off (a near-frontal face the
        // profile cascades take for a profile reads as turned less than a far one).
        if (std::abs(truth.yawDeg) < 30 && pose->confidence >= ArbiterConfig{}.minSwitchConfidence) {
            EXPECT_LE(std::abs(pose->yawDeg - truth.yawDeg), 30) << label.file << " " << truth.yawDeg;
        }
        if (std::abs(truth.yawDeg) >= 15 && (pose->yawDeg > 0) != (truth.yawDeg > 0)) ++bin.wrongSign;
        // Weak detections of turned faces may fall below 0.5.
        EXPECT_GT(pose->confidence, 0.0) << label.file;
        EXPECT_LE(pose->confidence, 1.0) << label.file;
    }

    std::string table = "|yaw|   faces found  yaw MAE  pitch MAE  wrong sign  mean confidence  below 0.6\n";
    Bin nearer, wider;  // |yaw| below and from 45 degrees
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const Bin& bin = bins[i];
        const double found = std::max(bin.found, 1);
        char row[140];
        std::snprintf(row, sizeof row, "%2zu-%2zu   %5d %5d  %7.1f  %9.1f  %10d  %15.2f  %9d\n", i * 15, i * 15 + 15,
                      bin.faces, bin.found, bin.yawError / found, bin.pitchError / found, bin.wrongSign,
                      bin.confidence / found, bin.belowSwitching);
        table += row;
        Bin& side = i < 3 ? nearer : wider;
        side.faces += bin.faces;
        side.found += bin.found;
        side.wrongSign += bin.wrongSign;
        side.yawError += bin.yawError;
        side.pitchError += bin.pitchError;
        side.confidence += bin.confidence;
    }
    std::printf("%s", table.c_str());
    // The aim is 57 faces found, 28 of them turned 45 degrees or more, and a yaw error of
    // at most 15 degrees from 45 degrees on; the bounds on these three hold what is
    // reached today (59, 29 and 13.8).
    EXPECT_GE(nearer.found + wider.found, 59) << table;
    EXPECT_GE(wider.found, 29) << table;
    EXPECT_EQ(nearer.wrongSign + wider.wrongSign, 0) << table;
    EXPECT_LE(nearer.yawError / nearer.found, 8.0) << table;
    EXPECT_LE(wider.yawError / wider.found, 14.0) << table;
    EXPECT_LE(nearer.pitchError / nearer.found, 12.0) << table;
    // Profiles are the weaker estimates: the classifier weighs them less.
    EXPECT_LT(bins[5].confidence / bins[5].found, bins[0].confidence / bins[0].found) << table;
}

// A profile's yaw follows how much of a frontal face the HOG detector still sees in it, on
// a line fitted to the wide faces' profile finds. Fitted to all but one face and judged on
// that one, for each in turn, it reads them closer than a constant 65 degrees; the line
// shipped is the one fitted to them all, and the analyser reads profiles by it.
TEST_F(FaceAnalyser, AProfilesYawFollowsItsFrontalScoreOnFacesLeftOutOfTheFit) {
    struct Profile {
        std::string file;
        double score, yawDeg, truthDeg;  // yawDeg as read, truthDeg the facing direction's
    };
    std::vector<Profile> profiles;
    for (const auto& label : readWideLabels()) {
        const auto image = readCameraImage(kWideHeadPoseDir / label.file);
        ASSERT_TRUE(image) << label.file;
        DlibFaceAnalyser analyser(model_, kPhotoCamera);
        for (std::size_t frame = 0; frame < wholeFrameSearchFrames; ++frame) {
            const auto faces = analyser.detectFaces(*image);
            const FaceObservation* face = labelledFace(faces, label.box);
            if (!face) continue;
            const auto pose = analyser.measurePose(*image, *face);
            if (pose && face->detectionScore == 0) {
                profiles.push_back({label.file, analyser.frontalScore(*image, face->box), pose->yawDeg,
                                    facingOfLabel(label.yawDeg, label.pitchDeg, label.rollDeg).yawDeg});
            }
            if (pose) break;
        }
    }
    ASSERT_GE(profiles.size(), 20u);
    // Least squares of |yaw| on the score, the same line as kProfileYaw's but for its ends.
    const auto fit = [](const std::vector<const Profile*>& faces) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const Profile* face : faces) {
            const double x = std::max(face->score, kWeakestFrontalScore) - kWeakestFrontalScore;
            const double y = std::abs(face->truthDeg);
            sx += x, sy += y, sxx += x * x, sxy += x * y;
        }
        const double n = static_cast<double>(faces.size());
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        return ProfileYawLine{.atWeakestDeg = (sy - slope * sx) / n, .perScoreDeg = slope,
                              .minDeg = kProfileYaw.minDeg, .maxDeg = kProfileYaw.maxDeg};
    };
    std::array<double, 6> lineError{}, constantError{};
    std::array<int, 6> faces{};
    std::vector<const Profile*> all;
    for (const Profile& profile : profiles) all.push_back(&profile);
    std::string misread;
    for (const Profile& profile : profiles) {
        std::vector<const Profile*> others;
        for (const Profile* other : all) {
            if (other != &profile) others.push_back(other);
        }
        const double side = profile.yawDeg > 0 ? 1 : -1;
        const std::size_t bin = std::min<std::size_t>(5, static_cast<std::size_t>(std::abs(profile.truthDeg) / 15));
        ++faces[bin];
        lineError[bin] += std::abs(side * fit(others).yawDeg(profile.score) - profile.truthDeg);
        constantError[bin] += std::abs(side * 65.0 - profile.truthDeg);
        // The analyser reads each profile by the line shipped.
        if (std::abs(profile.yawDeg - side * kProfileYaw.yawDeg(profile.score)) > 1e-9) misread += " " + profile.file;
    }
    std::string table = "|yaw|   profiles  left-out line MAE  constant 65 MAE\n";
    double line = 0, constant = 0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        char row[96];
        std::snprintf(row, sizeof row, "%2zu-%2zu   %8d  %17.1f  %15.1f\n", i * 15, i * 15 + 15, faces[i],
                      faces[i] ? lineError[i] / faces[i] : 0.0, faces[i] ? constantError[i] / faces[i] : 0.0);
        table += row;
        line += lineError[i];
        constant += constantError[i];
    }
    const double n = static_cast<double>(profiles.size());
    const ProfileYawLine whole = fit(all);
    char summary[160];
    std::snprintf(summary, sizeof summary, "all %zu: left-out line %.2f, constant %.2f; fitted to all: %.2f at %.0f, %.2f a unit\n",
                  profiles.size(), line / n, constant / n, whole.atWeakestDeg, kWeakestFrontalScore, whole.perScoreDeg);
    table += summary;
    std::printf("%s", table.c_str());
    EXPECT_LT(line / n, constant / n) << table;
    EXPECT_NEAR(kProfileYaw.atWeakestDeg, whole.atWeakestDeg, 0.5) << table;
    EXPECT_NEAR(kProfileYaw.perScoreDeg, whole.perScoreDeg, 0.5) << table;
    EXPECT_EQ(misread, "");
}

// Whether the labelled face, held still, is measured within one whole-frame search.
bool foundWithinOneSearch(const std::shared_ptr<const FaceLandmarkModel>& model, const CameraImage& image,
                          const FaceBox& label) {
    DlibFaceAnalyser analyser(model, kPhotoCamera);
    for (std::size_t frame = 0; frame < wholeFrameSearchFrames; ++frame) {
        const auto faces = analyser.detectFaces(image);
        const FaceObservation* face = labelledFace(faces, label);
        if (face && analyser.measurePose(image, *face)) return true;
    }
    return false;
}

// The person looks at the other computer: this computer's camera sees the face turned 45 to
// 90 degrees, the other's sees it from the front. Each camera's analyser is fed every frame
// (100 ms apart) as the runtime feeds it: the widest face measured, a frame without one a
// sample of no class at confidence 0; the scorers' reports go to the arbiter on every frame.
// Every turned face the analyser finds moves input to the other computer within 1.5 s of the
// turn, with the photographs held still and as a live camera gives them.
TEST_F(FaceAnalyser, ATurnedFaceLetsTheComputerLookedAtWin) {
    // The system test's calibration: a head turned at most 15 degrees looks at this computer.
    GazeCalibration calibration;
    calibration.myScreens = {.yawMin = -15, .yawMax = 15, .pitchMin = -25, .pitchMax = 20};
    calibration.neutral = {.yawMin = -15, .yawMax = 15, .pitchMin = -70, .pitchMax = -35};
    const GazeClassifier classifier(calibration);
    struct Eye {
        DlibFaceAnalyser analyser;
        GazeScorer scorer{5};
        std::optional<FacePose> pose;
        EyeReport see(const GazeClassifier& classifier, const CameraImage& image, double now) {
            pose = analyseWidest(analyser, image);
            if (pose) {
                scorer.add(classifier.classify(PoseSample{pose->yawDeg, pose->pitchDeg}), pose->confidence);
            } else {
                scorer.add(std::nullopt, 0);
            }
            return EyeReport{scorer.myScreensFraction(), scorer.neutralFraction(), scorer.confidence(), now, true};
        }
    };
    // Two faces cannot switch, and nothing the analyser measures tells them from a face turned
    // little. pub048 (turned 65 degrees): the HOG detector finds it, clearly (0.88 to 0.98), and
    // its landmarks read it as turned 6 to 18. pub055 (turned 79) under a live camera: the HOG
    // detector's turned filters find it first, its landmarks reading it as turned 7 to 13, and on
    // that same picture the profile cascades then read it as turned 45: a profile read that far
    // from the frontal reading on the same picture is doubtful, as it must be for pub016 (turned
    // 13), which a live camera shows the same way (read 7 to 8, then 46 to 52, the profile
    // cascades' windows over it as many as over pub055 and the frontal cascade's fewer).
    struct Excused {
        std::string file;
        std::optional<Feed> feed;  // none: either feed
    };
    const std::array<Excused, 2> kCannotSwitch{{{"pub048.jpg", std::nullopt}, {"pub055.jpg", Feed::live}}};
    const cv::Mat frontal = cv::imread((kHeadPoseDir / "face02.jpg").string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(frontal.empty());
    constexpr double gateMs = 1500;
    constexpr double frameMs = 100;
    const ArbiterConfig config;
    const auto labels = readWideLabels();
    for (const Feed feed : {Feed::still, Feed::live}) {
        int turned = 0;
        std::string late, misread, excusedFaces;
        std::array<int, 3> binFound{}, binSwitched{};  // by |yaw|: 45 to 60, 60 to 75, 75 to 90
        for (std::size_t index = 0; index < labels.size(); ++index) {
            const auto& label = labels[index];
            if (std::abs(label.yawDeg) < 45) continue;
            const cv::Mat photo = cv::imread((kWideHeadPoseDir / label.file).string(), cv::IMREAD_COLOR);
            ASSERT_FALSE(photo.empty()) << label.file;
            if (!foundWithinOneSearch(model_, *cameraImageFromMat(photo), label.box)) continue;
            ++turned;
            const std::size_t bin = std::min<std::size_t>(2, static_cast<std::size_t>((std::abs(label.yawDeg) - 45) / 15));
            ++binFound[bin];
            Camera hostTurned(feed, photo, 2 * index), hostFrontal(feed, frontal, 2 * index + 1);
            Camera satelliteTurned(feed, photo, 1000 + 2 * index), satelliteFrontal(feed, frontal, 1001 + 2 * index);
            Eye host{DlibFaceAnalyser(model_, kPhotoCamera), GazeScorer(5), std::nullopt};
            Eye satellite{DlibFaceAnalyser(model_, kPhotoCamera), GazeScorer(5), std::nullopt};
            Arbiter arbiter(config);
            auto step = [&](double now, const CameraImage& hostSees, const CameraImage& satelliteSees) {
                ArbiterInput in;
                in.nowMs = now;
                in.host = host.see(classifier, hostSees, now);
                in.satellite = satellite.see(classifier, satelliteSees, now);
                in.msSinceLastKeyEvent = 1e9;
                in.linkAlive = in.hostReady = in.satelliteReady = true;
                return arbiter.step(in);
            };
            // Looking at the host for two seconds, then turned to the satellite.
            constexpr double turnMs = 12'000;
            for (double t = turnMs - 2000; t < turnMs; t += frameMs) step(t, hostFrontal.frame(), satelliteTurned.frame());
            ASSERT_EQ(arbiter.owner(), Owner::host) << label.file << " " << description(feed);
            std::string readings;
            std::optional<double> switchedAfter;
            bool readAsHere = true;  // every reading of the turned face inside this computer's screens
            for (double t = turnMs; t <= turnMs + gateMs && !switchedAfter; t += frameMs) {
                if (step(t, hostTurned.frame(), satelliteFrontal.frame()).switched && arbiter.owner() == Owner::satellite) {
                    switchedAfter = t - turnMs;
                }
                readAsHere = readAsHere && host.pose &&
                             classifier.classify(PoseSample{host.pose->yawDeg, host.pose->pitchDeg}) == GazeClass::myScreens;
                char reading[48];
                std::snprintf(reading, sizeof reading, " %.0f/%.2f", host.pose ? host.pose->yawDeg : NAN,
                              host.pose ? host.pose->confidence : 0.0);
                readings += reading;
            }
            if (switchedAfter) {
                ++binSwitched[bin];
                continue;
            }
            const bool excused = std::ranges::any_of(kCannotSwitch, [&](const Excused& face) {
                return face.file == label.file && (face.feed == feed || face.feed == std::nullopt);
            });
            (excused ? excusedFaces : readAsHere ? misread : late) +=
                "\n" + label.file + " (yaw " + std::to_string(std::lround(label.yawDeg)) + "):" + readings;
        }
        std::printf("%s: %d faces turned 45 degrees or more found, switched within the gate: 45-60 %d of %d, 60-75 %d of %d, "
                    "75-90 %d of %d; no switch within the gate:%s\nread as looking here:%s\nexcused:%s\n",
                    description(feed), turned, binSwitched[0], binFound[0], binSwitched[1], binFound[1], binSwitched[2],
                    binFound[2], late.c_str(), misread.c_str(), excusedFaces.c_str());
        EXPECT_GE(turned, 29) << description(feed);
        EXPECT_EQ(late, "") << description(feed);
        EXPECT_EQ(misread, "") << description(feed);
    }
}

// A head turns from the camera to a far profile in the same place: the analyser following
// the frontal face measures the turned one within three frames, and on every frame after
// that. Each face turned 60 degrees or more that the whole-frame search finds.
TEST_F(FaceAnalyser, AHeadTurnedFarIsFollowedWithinThreeFrames) {
    const auto frontal = readCameraImage(kHeadPoseDir / "face02.jpg");
    ASSERT_TRUE(frontal);
    std::string late;
    int turns = 0;
    for (const auto& label : readWideLabels()) {
        if (std::abs(label.yawDeg) < 60) continue;
        const auto image = readCameraImage(kWideHeadPoseDir / label.file);
        ASSERT_TRUE(image) << label.file;
        if (!foundWithinOneSearch(model_, *image, label.box)) continue;
        ++turns;
        DlibFaceAnalyser analyser(model_, kPhotoCamera);
        for (int frame = 0; frame < 5; ++frame) ASSERT_TRUE(analyseWidest(analyser, *frontal));
        std::string readings;
        bool followed = true;
        for (int frame = 0; frame < 3 + 10; ++frame) {
            const auto pose = analyseWidest(analyser, *image);
            char reading[32];
            std::snprintf(reading, sizeof reading, " %.0f", pose ? pose->yawDeg : NAN);
            readings += reading;
            if (frame >= 2 && !pose) followed = false;
        }
        if (!followed) late += "\n" + label.file + " (yaw " + std::to_string(std::lround(label.yawDeg)) + "):" + readings;
    }
    std::printf("%d turns; not followed:%s\n", turns, late.c_str());
    EXPECT_GE(turns, 18);
    EXPECT_EQ(late, "");
}

TEST_F(FaceAnalyser, KeepsFollowingAFaceThatTurnsFromOneProfileToTheOther) {
    // The wide faces in order of yaw, played to one analyser as the frames of a video.
    auto labels = readWideLabels();
    ASSERT_EQ(labels.size(), 60u);
    std::ranges::sort(labels, {}, &WideLabelledFace::yawDeg);
    DlibFaceAnalyser analyser(model_, kPhotoCamera);
    std::string lost, wrongSign;
    int lostFrames = 0, wrongSigns = 0;
    std::optional<std::size_t> firstFound;
    for (std::size_t frame = 0; frame < labels.size(); ++frame) {
        const auto& label = labels[frame];
        const auto image = readCameraImage(kWideHeadPoseDir / label.file);
        ASSERT_TRUE(image) << label.file;
        const auto faces = analyser.detectFaces(*image);
        const FaceObservation* face = labelledFace(faces, label.box);
        const auto pose = face ? analyser.measurePose(*image, *face) : std::nullopt;
        if (!pose) {
            // Before the first face is found the whole-frame search is still under way.
            if (firstFound) {
                ++lostFrames;
                lost += " " + label.file;
            }
            continue;
        }
        if (!firstFound) firstFound = frame;
        if (std::abs(label.yawDeg) >= 15 && (pose->yawDeg > 0) != (label.yawDeg > 0)) {
            ++wrongSigns;
            wrongSign += " " + label.file;
        }
        EXPECT_TRUE(analyser.followedFace()) << label.file;
    }
    std::printf("first found in frame %zu; lost:%s; wrong sign:%s\n", firstFound.value_or(labels.size()), lost.c_str(),
                wrongSign.c_str());
    // The whole-frame search takes up to wholeFrameSearchFrames frames to find the first
    // face (it spreads its steps over frames). After that each frame is another person,
    // so this is harder than one turning head: a face the search around the last one
    // misses waits for the whole-frame search's step that finds it. Five faces are lost
    // (one that no search finds, turned 73 degrees and leaning 27); one (turned 65
    // degrees) reads as turned the other way when the frontal detector finds it near the
    // previous face.
    ASSERT_TRUE(firstFound);
    EXPECT_LT(*firstFound, wholeFrameSearchFrames);
    EXPECT_LE(lostFrames, 5) << lost;
    EXPECT_LE(wrongSigns, 1) << wrongSign;
}

TEST_F(FaceAnalyser, AStillFaceReadsTheSameOnEveryFollowedFrame) {
    // Each photograph held still: once found, every followed frame shows the same face, so
    // it reads as the same kind (frontal or profile) and nearly the same yaw as the first
    // find, past the followed path's periodic look over the whole frame.
    constexpr std::size_t kFollowedFrames = 20;
    constexpr double kYawToleranceDeg = 4.0;
    std::string changed, lost;
    int followed = 0;
    for (const auto& label : readWideLabels()) {
        const auto image = readCameraImage(kWideHeadPoseDir / label.file);
        ASSERT_TRUE(image) << label.file;
        DlibFaceAnalyser analyser(model_, kPhotoCamera);
        std::optional<FacePose> first;
        bool firstIsProfile = false;
        for (std::size_t frame = 0; frame < wholeFrameSearchFrames && !first; ++frame) {
            const auto faces = analyser.detectFaces(*image);
            if (const FaceObservation* face = labelledFace(faces, label.box)) {
                first = analyser.measurePose(*image, *face);
                firstIsProfile = face->detectionScore == 0;
            }
        }
        if (!first) continue;
        ++followed;
        std::string readings;
        bool differs = false, lostOnce = false;
        for (std::size_t frame = 0; frame < kFollowedFrames; ++frame) {
            const auto faces = analyser.detectFaces(*image);
            const FaceObservation* face = labelledFace(faces, label.box);
            const auto pose = face ? analyser.measurePose(*image, *face) : std::nullopt;
            char reading[24];
            if (pose) {
                std::snprintf(reading, sizeof reading, " %c%.1f", face->detectionScore == 0 ? 'p' : 'f', pose->yawDeg);
            } else {
                std::snprintf(reading, sizeof reading, " lost");
            }
            readings += reading;
            lostOnce = lostOnce || !pose;
            differs = differs || (pose && ((face->detectionScore == 0) != firstIsProfile ||
                                           std::abs(pose->yawDeg - first->yawDeg) > kYawToleranceDeg));
        }
        char head[64];
        std::snprintf(head, sizeof head, "\n%s first %c%.1f:", label.file.c_str(), firstIsProfile ? 'p' : 'f',
                      first->yawDeg);
        if (differs) changed += head + readings;
        if (lostOnce) lost += head + readings;
    }
    std::printf("%d followed; lost on some frames:%s\n", followed, lost.c_str());
    EXPECT_GE(followed, 59);
    EXPECT_EQ(changed, "");
    // Once found, a still face is measured on every frame.
    EXPECT_EQ(lost, "");
}

// A face turned less than 30 degrees, held still, and the same photograph mirrored (the same
// face turned the other way): on the first find and every followed frame after it, a reading
// sure enough to switch (0.6) is never off by more than 30 degrees. A near-frontal face found
// by the whole frame's coarse pass and then missed by the search around it at another scale
// (pub016 mirrored, turned 13 degrees) was handed to the profile cascades, which read it as a
// sure look away 46 degrees to its side. pub014 mirrored, turned 25 degrees, which the HOG
// detector does not see at all and the cascades find as they find a far profile, reads as
// turned 61; the frontal cascade's windows over it outnumber the profile cascades' five to
// one, so it is too doubtful to switch on. The same again as a live camera gives them: there a
// frame's windows over pub014 can look like a far profile's (it read as a sure look away 59
// degrees to its side, on the one frame its evidence was counted on), and pub016, either way,
// is found by the HOG detector and read as turned 8, then lost by it and found by the profile
// cascades on the same picture, with a far profile's evidence (a sure look away at 46 to 52).
TEST_F(FaceAnalyser, ANearFrontalFaceIsNeverASureLookAwayReadFarOff) {
    constexpr std::size_t kFollowedFrames = 20;
    const double sure = ArbiterConfig{}.minSwitchConfidence;
    const auto labels = readWideLabels();
    for (const Feed feed : {Feed::still, Feed::live}) {
        std::array<std::string, 2> misread;  // as photographed, mirrored
        int measured = 0;
        std::array<int, 2> binMeasured{}, binMisread{};  // by |yaw|: under 15 degrees, 15 to 30
        for (std::size_t index = 0; index < labels.size(); ++index) {
            const auto& label = labels[index];
            const HeadAngles truth = facingOfLabel(label.yawDeg, label.pitchDeg, label.rollDeg);
            if (std::abs(truth.yawDeg) >= 30) continue;
            const cv::Mat photo = cv::imread((kWideHeadPoseDir / label.file).string(), cv::IMREAD_COLOR);
            ASSERT_FALSE(photo.empty()) << label.file;
            for (const bool mirrored : {false, true}) {
                cv::Mat picture = photo;
                FaceBox box = label.box;
                if (mirrored) {
                    cv::flip(photo, picture, 1);
                    box.x = picture.cols - label.box.x - label.box.width;
                }
                Camera camera(feed, picture, 2 * index + (mirrored ? 1 : 0));
                const double truthYaw = mirrored ? -truth.yawDeg : truth.yawDeg;
                DlibFaceAnalyser analyser(model_, kPhotoCamera);
                std::optional<std::size_t> found;
                std::string readings;
                bool off = false;
                for (std::size_t frame = 0; frame < wholeFrameSearchFrames + kFollowedFrames; ++frame) {
                    if (found ? frame > *found + kFollowedFrames : frame >= wholeFrameSearchFrames) break;
                    const CameraImage image = camera.frame();
                    const auto faces = analyser.detectFaces(image);
                    const FaceObservation* face = labelledFace(faces, box);
                    const auto pose = face ? analyser.measurePose(image, *face) : std::nullopt;
                    if (!pose) continue;
                    if (!found) found = frame;
                    char reading[32];
                    std::snprintf(reading, sizeof reading, " %c%.0f/%.2f", face->detectionScore == 0 ? 'p' : 'f',
                                  pose->yawDeg, pose->confidence);
                    if (readings.find(reading) == std::string::npos) readings += reading;
                    off = off || (pose->confidence >= sure && std::abs(pose->yawDeg - truthYaw) > 30);
                }
                if (!found) continue;
                ++measured;
                const std::size_t bin = std::abs(truthYaw) < 15 ? 0 : 1;
                ++binMeasured[bin];
                binMisread[bin] += off ? 1 : 0;
                if (off) {
                    misread[mirrored] += "\n" + label.file + (mirrored ? " mirrored" : "") + " (yaw " +
                                         std::to_string(std::lround(truthYaw)) + "):" + readings;
                }
            }
        }
        std::printf("%s: %d measured (0-15: %d, %d sure misreads; 15-30: %d, %d); sure and more than 30 degrees off:%s%s\n",
                    description(feed), measured, binMeasured[0], binMisread[0], binMeasured[1], binMisread[1],
                    misread[0].c_str(), misread[1].c_str());
        EXPECT_GE(measured, 38) << description(feed);
        EXPECT_EQ(misread[0], "") << description(feed);
        EXPECT_EQ(misread[1], "") << description(feed);
    }
}

TEST_F(FaceAnalyser, AFollowedFaceThatTurnsFarSettlesOnItsProfile) {
    // The camera's picture changes from a frontal face to one turned 75 degrees in the same
    // place, as a head turning away: the HOG detector's weak find of the turned face there
    // gives way to the profile cascades, whose reading is a sure "looking away".
    const auto frontal = readCameraImage(kHeadPoseDir / "face02.jpg");
    const auto turned = readCameraImage(kWideHeadPoseDir / "pub036.jpg");
    ASSERT_TRUE(frontal && turned);
    DlibFaceAnalyser analyser(model_);
    for (int frame = 0; frame < 5; ++frame) ASSERT_TRUE(analyseWidest(analyser, *frontal));
    std::string readings;
    for (int frame = 0; frame < 15; ++frame) {
        const auto pose = analyseWidest(analyser, *turned);
        char reading[32];
        std::snprintf(reading, sizeof reading, " %.0f/%.2f", pose ? pose->yawDeg : 0.0, pose ? pose->confidence : 0.0);
        readings += reading;
        if (frame >= 10) {
            ASSERT_TRUE(pose) << readings;
            EXPECT_GE(pose->yawDeg, 45) << readings;
            EXPECT_GE(pose->confidence, ArbiterConfig{}.minSwitchConfidence) << readings;
        }
    }
}

TEST_F(FaceAnalyser, AnotherPictureWhereTheFollowedFaceWasIsMeasuredOnItsOwnBox) {
    // The set-up's calibration shows one photograph after another in the same place: each
    // new one is measured on a box found on it, not on the box held for the face before
    // (which read face00 after face02 as turned 26 degrees where its own box gives 36), and
    // reads the same on every frame, whichever frame of the periodic look over the whole
    // frame it came on: that look's coarser box does not measure a new picture (face15 after
    // ten frames of face02 read 13 degrees higher for as long as it stayed).
    struct Case {
        const char* before;
        const char* after;
    };
    constexpr int fullSearchPeriod = 10;
    for (const auto [before, after] : {Case{"face02", "face00"}, Case{"face00", "face02"}, Case{"face02", "face15"}}) {
        const auto previous = readCameraImage(kHeadPoseDir / (std::string(before) + ".jpg"));
        const auto next = readCameraImage(kHeadPoseDir / (std::string(after) + ".jpg"));
        ASSERT_TRUE(previous && next);
        std::optional<FacePose> settled;
        for (int shown = 1; shown <= fullSearchPeriod; ++shown) {
            DlibFaceAnalyser analyser(model_);
            for (int frame = 0; frame < shown; ++frame) (void)analyseWidest(analyser, *previous);
            const auto oldBox = analyser.followedFace();
            ASSERT_TRUE(oldBox) << before;
            const auto first = analyseWidest(analyser, *next);
            ASSERT_TRUE(first) << after;
            EXPECT_NE(analyser.followedFace(), oldBox) << before << " then " << after;
            if (!settled) settled = first;
            std::string readings;
            bool differs = false;
            for (int frame = 0; frame < 12; ++frame) {
                const auto pose = analyseWidest(analyser, *next);
                char reading[32];
                std::snprintf(reading, sizeof reading, " %.1f/%.1f", pose ? pose->yawDeg : 0.0, pose ? pose->pitchDeg : 0.0);
                readings += reading;
                differs = differs || !pose || std::abs(pose->yawDeg - settled->yawDeg) > 1.5 ||
                          std::abs(pose->pitchDeg - settled->pitchDeg) > 1.5;
            }
            differs = differs || std::abs(first->yawDeg - settled->yawDeg) > 1.5 ||
                      std::abs(first->pitchDeg - settled->pitchDeg) > 1.5;
            EXPECT_FALSE(differs) << before << " shown " << shown << " frames, then " << after << ": first "
                                  << first->yawDeg << "/" << first->pitchDeg << ", after it" << readings
                                  << "; in the first phase " << settled->yawDeg << "/" << settled->pitchDeg;
        }
        std::printf("%s then %s: %.1f/%.1f\n", before, after, settled->yawDeg, settled->pitchDeg);
    }
}

TEST_F(FaceAnalyser, AStillFaceUnderACamerasNoiseKeepsItsBox) {
    // As a camera gives them: each photograph shrunk to a face of about 100 pixels on a
    // 640x480 frame (below the sizes the look over the whole frame finds on every frame),
    // every frame with fresh noise on each pixel (standard deviation 6 grey levels). Noise
    // is no new picture: once followed, the face keeps its box on every frame up to the
    // periodic look over the whole frame.
    cv::RNG noise(7);
    std::string moved;
    for (const auto& label : readLabels()) {
        const cv::Mat photo = cv::imread((kHeadPoseDir / label.file).string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(photo.empty()) << label.file;
        cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
        cv::Mat small;
        cv::resize(photo, small, cv::Size(200, 200), 0, 0, cv::INTER_AREA);
        small.copyTo(frame(cv::Rect(220, 140, 200, 200)));
        const auto noisyFrame = [&] {
            cv::Mat added(frame.size(), CV_16SC3);
            noise.fill(added, cv::RNG::NORMAL, 0, 6);
            cv::Mat noisy;
            cv::add(frame, added, noisy, cv::noArray(), CV_8UC3);
            return *cameraImageFromMat(noisy);
        };
        DlibFaceAnalyser analyser(model_);
        bool found = false;
        for (std::size_t i = 0; i < wholeFrameSearchFrames && !found; ++i) found = analyseWidest(analyser, noisyFrame()).has_value();
        ASSERT_TRUE(found) << label.file;
        // The first followed frame may still move the box the whole-frame search found.
        ASSERT_TRUE(analyseWidest(analyser, noisyFrame())) << label.file;
        const auto held = analyser.followedFace();
        std::string frames;
        bool changed = false;
        for (int i = 0; i < 8; ++i) {
            const bool same = analyseWidest(analyser, noisyFrame()) && analyser.followedFace() == held;
            frames += same ? " =" : " moved";
            changed = changed || !same;
        }
        if (changed) moved += "\n" + label.file + ":" + frames;
    }
    EXPECT_EQ(moved, "");
}

TEST_F(FaceAnalyser, FollowsTheFaceInACameraSizedFrameAndForgetsItWhenItIsGone) {
    // face02 (near frontal) shrunk to a webcam-like face size on a 640x480 frame.
    cv::Mat photo = cv::imread((kHeadPoseDir / "face02.jpg").string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::Mat small;
    cv::resize(photo, small, cv::Size(300, 300), 0, 0, cv::INTER_AREA);
    small.copyTo(frame(cv::Rect(200, 100, 300, 300)));
    const auto image = cameraImageFromMat(frame);
    ASSERT_TRUE(image);

    DlibFaceAnalyser analyser(model_);
    const auto first = analyseWidest(analyser, *image);
    ASSERT_TRUE(first);
    ASSERT_TRUE(analyser.followedFace());
    EXPECT_LT(std::abs(first->yawDeg), 10);
    // The next frame searches the followed face's surroundings and finds the same face.
    const auto second = analyseWidest(analyser, *image);
    ASSERT_TRUE(second);
    EXPECT_NEAR(second->yawDeg, first->yawDeg, 3);
    EXPECT_NEAR(second->pitchDeg, first->pitchDeg, 3);

    const auto empty = cameraImageFromMat(cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90)));
    EXPECT_TRUE(analyser.detectFaces(*empty).empty());
    EXPECT_FALSE(analyser.followedFace());
}

TEST_F(FaceAnalyser, FindsSmallerFacesInACameraSizedFrameWithinOneWholeSearch) {
    // face02 on a 640x480 frame at face widths of about 75 and 115 pixels, below what the
    // search of every frame finds: the steps spread over the frames find it (the first
    // only once the search has come round to its first step again).
    cv::Mat photo = cv::imread((kHeadPoseDir / "face02.jpg").string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    for (const int side : {120, 170}) {
        cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
        cv::Mat small;
        cv::resize(photo, small, cv::Size(side, side), 0, 0, cv::INTER_AREA);
        small.copyTo(frame(cv::Rect(300, 150, side, side)));
        const auto image = cameraImageFromMat(frame);
        ASSERT_TRUE(image);
        DlibFaceAnalyser analyser(model_);
        // An empty frame first, so the search is already under way when the face appears.
        const auto empty = cameraImageFromMat(cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90)));
        EXPECT_TRUE(analyser.detectFaces(*empty).empty());
        std::optional<FacePose> pose;
        std::size_t frames = 0;
        while (!pose && frames < wholeFrameSearchFrames) {
            ++frames;
            pose = analyseWidest(analyser, *image);
        }
        ASSERT_TRUE(pose) << side;
        EXPECT_LT(std::abs(pose->yawDeg), 10) << side;
        EXPECT_GE(pose->confidence, 0.5) << side;
        // Followed from then on, in the face's surroundings, every frame.
        EXPECT_TRUE(analyseWidest(analyser, *image)) << side;
        EXPECT_TRUE(analyseWidest(analyser, *image)) << side;
    }
}

TEST_F(FaceAnalyser, RefusesMalformedImagesAndFaces) {
    DlibFaceAnalyser analyser(model_);
    CameraImage truncated{.width = 640, .height = 480, .channels = 3, .pixels = std::vector<std::uint8_t>(100)};
    EXPECT_TRUE(analyser.detectFaces(truncated).empty());
    EXPECT_FALSE(analyser.measurePose(truncated, FaceObservation{.box = {0, 0, 100, 100}, .detectionScore = 1}));
    CameraImage grey{.width = 64, .height = 48, .channels = 1, .pixels = std::vector<std::uint8_t>(64 * 48, 128)};
    EXPECT_FALSE(analyser.measurePose(grey, FaceObservation{.box = {0, 0, 0, 10}, .detectionScore = 1}));
    // Nothing seen over a profile in an unusable image or box, nor over one beyond the image.
    for (const auto& [image, box] : {std::pair{truncated, FaceBox{0, 0, 100, 100}}, std::pair{grey, FaceBox{0, 0, 0, 10}},
                                     std::pair{grey, FaceBox{500, 500, 40, 40}}}) {
        const ProfileEvidence evidence = analyser.profileEvidence(image, box, -1, 15);
        EXPECT_EQ(evidence.profileWindows, 0);
        EXPECT_EQ(evidence.frontalWindows, 0);
    }
}


TEST(FaceLandmarkModelLoading, ReportsMissingAndUnreadableFiles) {
    EXPECT_EQ(FaceLandmarkModel::load("/nonexistent/model.dat").error(), FaceModelError::missingFile);
    const auto empty = std::filesystem::temp_directory_path() / "veltrin-empty-face-model.dat";
    std::ofstream(empty).close();
    EXPECT_EQ(FaceLandmarkModel::load(empty).error(), FaceModelError::unreadableFile);
    std::filesystem::remove(empty);
    // The profile cascades are part of the model.
    EXPECT_EQ(FaceLandmarkModel::load(FaceLandmarkModel::defaultPath, "/nonexistent").error(),
              FaceModelError::missingFile);
    EXPECT_EQ(description(FaceModelError::unreadableFile), "unreadableFile");
}

}  // namespace
}  // namespace veltrin
