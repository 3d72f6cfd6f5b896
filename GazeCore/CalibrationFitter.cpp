#include "GazeCore/CalibrationFitter.hpp"

#include "GazeCore/DoubleOrder.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace veltrin {

std::string_view CalibrationError::description() const {
    return std::holds_alternative<TooFewSamples>(value) ? "tooFewSamples" : "zonesTooClose";
}

namespace {

constexpr double madScale = 1.4826;

// The minimum counts must be at least 1 so that no statistic sees an empty list; a
// smaller minimum still refuses an empty list.
bool tooFew(std::size_t count, int minimum) {
    return count == 0 || static_cast<long long>(count) < static_cast<long long>(minimum);
}

std::vector<double> yaws(std::span<const PoseSample> samples) {
    std::vector<double> values;
    values.reserve(samples.size());
    for (const PoseSample& s : samples) values.push_back(s.yawDeg);
    return values;
}

std::vector<double> pitches(std::span<const PoseSample> samples) {
    std::vector<double> values;
    values.reserve(samples.size());
    for (const PoseSample& s : samples) values.push_back(s.pitchDeg);
    return values;
}

using SummaryFunction = CalibrationFitter::Summary (*)(std::span<const double>);

ZoneBox box(std::span<const PoseSample> samples, SummaryFunction summarise, double minHalfWidthDeg, double stdMultiplier) {
    const auto yaw = summarise(yaws(samples));
    const auto pitch = summarise(pitches(samples));
    const double hy = std::max(minHalfWidthDeg, stdMultiplier * yaw.dispersion);
    const double hp = std::max(minHalfWidthDeg, stdMultiplier * pitch.dispersion);
    return ZoneBox{yaw.centre - hy, yaw.centre + hy, pitch.centre - hp, pitch.centre + hp};
}

PoseSample centre(const ZoneBox& b) { return PoseSample{(b.yawMin + b.yawMax) / 2, (b.pitchMin + b.pitchMax) / 2}; }

PoseSample anchorCentre(std::span<const PoseSample> anchor) {
    return PoseSample{CalibrationFitter::median(yaws(anchor)), CalibrationFitter::median(pitches(anchor))};
}

ZoneBox anchorEnvelope(const std::vector<std::vector<PoseSample>>& anchors, double minHalfWidthDeg, double stdMultiplier,
                       double minimumAnchorMarginDeg) {
    double yawLow = 0, yawHigh = 0, pitchLow = 0, pitchHigh = 0;
    bool first = true;
    for (const auto& anchor : anchors) {
        const auto yaw = CalibrationFitter::robustSummary(yaws(anchor));
        const auto pitch = CalibrationFitter::robustSummary(pitches(anchor));
        const double hy = std::max(minimumAnchorMarginDeg, stdMultiplier * yaw.dispersion);
        const double hp = std::max(minimumAnchorMarginDeg, stdMultiplier * pitch.dispersion);
        if (first) {
            yawLow = yaw.centre - hy;
            yawHigh = yaw.centre + hy;
            pitchLow = pitch.centre - hp;
            pitchHigh = pitch.centre + hp;
            first = false;
        } else {
            yawLow = std::min(yawLow, yaw.centre - hy);
            yawHigh = std::max(yawHigh, yaw.centre + hy);
            pitchLow = std::min(pitchLow, pitch.centre - hp);
            pitchHigh = std::max(pitchHigh, pitch.centre + hp);
        }
    }
    const double yawMiddle = (yawLow + yawHigh) / 2;
    const double pitchMiddle = (pitchLow + pitchHigh) / 2;
    const double hy = std::max(minHalfWidthDeg, (yawHigh - yawLow) / 2);
    const double hp = std::max(minHalfWidthDeg, (pitchHigh - pitchLow) / 2);
    return ZoneBox{yawMiddle - hy, yawMiddle + hy, pitchMiddle - hp, pitchMiddle + hp};
}

}  // namespace

CalibrationFitter::Summary CalibrationFitter::meanStd(std::span<const double> values) {
    const auto n = static_cast<double>(values.size());
    double sum = 0;
    for (double v : values) sum += v;
    const double mean = sum / n;
    double squares = 0;
    for (double v : values) squares += (v - mean) * (v - mean);
    return Summary{mean, std::sqrt(squares / n)};
}

double CalibrationFitter::median(std::span<const double> values) {
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return compareDoubles(a, b) < 0; });
    const std::size_t n = sorted.size();
    if (n % 2 == 1) return sorted[n / 2];
    return (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

CalibrationFitter::Summary CalibrationFitter::robustSummary(std::span<const double> values) {
    const double centre = median(values);
    std::vector<double> deviations;
    deviations.reserve(values.size());
    for (double v : values) deviations.push_back(std::abs(v - centre));
    return Summary{centre, madScale * median(deviations)};
}

std::expected<GazeCalibration, CalibrationError> CalibrationFitter::fit(std::span<const PoseSample> myScreens,
                                                                        std::span<const PoseSample> neutral, int minSamples,
                                                                        double minHalfWidthDeg, double stdMultiplier) {
    if (tooFew(myScreens.size(), minSamples)) return std::unexpected(CalibrationError::tooFewSamples("myScreens"));
    if (tooFew(neutral.size(), minSamples)) return std::unexpected(CalibrationError::tooFewSamples("neutral"));
    const ZoneBox screenBox = box(myScreens, &meanStd, minHalfWidthDeg, stdMultiplier);
    const ZoneBox neutralBox = box(neutral, &meanStd, minHalfWidthDeg, stdMultiplier);
    if (neutralBox.contains(centre(screenBox))) return std::unexpected(CalibrationError::zonesTooClose());
    return GazeCalibration{screenBox, neutralBox, {}, std::nullopt};
}

std::expected<GazeCalibration, CalibrationError> CalibrationFitter::fit(
    const std::vector<std::vector<std::vector<PoseSample>>>& myScreenAnchors, std::span<const PoseSample> neutral,
    int minimumAnchorsPerDisplay, int minimumSamplesPerAnchor, int minNeutralSamples, double minHalfWidthDeg,
    double stdMultiplier, double minimumAnchorMarginDeg) {
    if (myScreenAnchors.empty()) return std::unexpected(CalibrationError::tooFewSamples("myScreens"));

    std::vector<ZoneBox> regions;
    for (std::size_t j = 0; j < myScreenAnchors.size(); ++j) {
        const auto& anchors = myScreenAnchors[j];
        const std::string zone = "myScreens[" + std::to_string(j) + "].anchors";
        if (tooFew(anchors.size(), minimumAnchorsPerDisplay)) return std::unexpected(CalibrationError::tooFewSamples(zone));
        for (std::size_t k = 0; k < anchors.size(); ++k) {
            if (tooFew(anchors[k].size(), minimumSamplesPerAnchor)) {
                return std::unexpected(CalibrationError::tooFewSamples(zone + "[" + std::to_string(k) + "]"));
            }
        }
        regions.push_back(anchorEnvelope(anchors, minHalfWidthDeg, stdMultiplier, minimumAnchorMarginDeg));
    }

    if (tooFew(neutral.size(), minNeutralSamples)) return std::unexpected(CalibrationError::tooFewSamples("neutral"));
    const ZoneBox neutralBox = box(neutral, &robustSummary, minHalfWidthDeg, stdMultiplier);

    for (const auto& anchors : myScreenAnchors) {
        for (const auto& anchor : anchors) {
            if (neutralBox.contains(anchorCentre(anchor))) return std::unexpected(CalibrationError::zonesTooClose());
        }
    }

    ZoneBox all = regions.front();
    for (const ZoneBox& r : regions) {
        all.yawMin = std::min(all.yawMin, r.yawMin);
        all.yawMax = std::max(all.yawMax, r.yawMax);
        all.pitchMin = std::min(all.pitchMin, r.pitchMin);
        all.pitchMax = std::max(all.pitchMax, r.pitchMax);
    }
    return GazeCalibration{all, neutralBox, std::move(regions), std::nullopt};
}

}  // namespace veltrin
