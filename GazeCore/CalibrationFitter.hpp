#pragma once

#include "GazeCore/GazeCalibration.hpp"
#include "GazeCore/PoseSample.hpp"
#include "GazeCore/ZoneBox.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veltrin {

// Why a calibration fit failed: a list of samples or anchors shorter than its minimum
// (`zone` names the list: "myScreens", "neutral", "myScreens[j].anchors",
// "myScreens[j].anchors[k]"), or a screen centre inside the neutral box.
struct CalibrationError {
    struct TooFewSamples {
        std::string zone;
        friend bool operator==(const TooFewSamples&, const TooFewSamples&) = default;
    };
    struct ZonesTooClose {
        friend bool operator==(const ZonesTooClose&, const ZonesTooClose&) = default;
    };

    std::variant<TooFewSamples, ZonesTooClose> value;

    static CalibrationError tooFewSamples(std::string zone) { return {TooFewSamples{std::move(zone)}}; }
    static CalibrationError zonesTooClose() { return {ZonesTooClose{}}; }

    friend bool operator==(const CalibrationError&, const CalibrationError&) = default;

    // "tooFewSamples" or "zonesTooClose".
    std::string_view description() const;
};

// Fits gaze calibrations from collected head poses. Pure functions of their arguments.
// Poses must be finite (the camera source never delivers a non-finite one).
class CalibrationFitter {
public:
    // Two zones, each summarised by mean and (population) standard deviation; the box
    // half-width is max(minHalfWidthDeg, stdMultiplier × deviation) on each axis.
    static std::expected<GazeCalibration, CalibrationError> fit(std::span<const PoseSample> myScreens,
                                                                std::span<const PoseSample> neutral, int minSamples,
                                                                double minHalfWidthDeg, double stdMultiplier);

    // Guided form: for every display (in argument order) its anchors, each a list of
    // poses; summarised by median and scaled median absolute deviation so that stray
    // samples do not widen the boxes. Gives one region per display and their union.
    static std::expected<GazeCalibration, CalibrationError> fit(
        const std::vector<std::vector<std::vector<PoseSample>>>& myScreenAnchors, std::span<const PoseSample> neutral,
        int minimumAnchorsPerDisplay, int minimumSamplesPerAnchor, int minNeutralSamples, double minHalfWidthDeg,
        double stdMultiplier, double minimumAnchorMarginDeg);

    // The statistics behind the fits, over a non-empty list.
    struct Summary {
        double centre;
        double dispersion;
    };
    static Summary meanStd(std::span<const double> values);
    static double median(std::span<const double> values);
    // Median and 1.4826 × median absolute deviation.
    static Summary robustSummary(std::span<const double> values);
};

}  // namespace veltrin
