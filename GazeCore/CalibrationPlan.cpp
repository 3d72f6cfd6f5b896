#include "GazeCore/CalibrationPlan.hpp"

#include "GazeCore/DoubleOrder.hpp"

#include <algorithm>
#include <array>

namespace veltrin {

std::string_view rawValue(CalibrationTargetAnchor anchor) {
    switch (anchor) {
        case CalibrationTargetAnchor::upperLeft: return "upperLeft";
        case CalibrationTargetAnchor::upperRight: return "upperRight";
        case CalibrationTargetAnchor::centre: return "centre";
        case CalibrationTargetAnchor::lowerLeft: return "lowerLeft";
        case CalibrationTargetAnchor::lowerRight: return "lowerRight";
        case CalibrationTargetAnchor::keyboard: return "keyboard";
    }
    return "keyboard";
}

std::optional<CalibrationTargetAnchor> calibrationTargetAnchorFromRawValue(std::string_view text) {
    for (auto anchor : {CalibrationTargetAnchor::upperLeft, CalibrationTargetAnchor::upperRight, CalibrationTargetAnchor::centre,
                        CalibrationTargetAnchor::lowerLeft, CalibrationTargetAnchor::lowerRight, CalibrationTargetAnchor::keyboard}) {
        if (rawValue(anchor) == text) return anchor;
    }
    return std::nullopt;
}

std::optional<std::pair<double, double>> anchorFractions(CalibrationTargetAnchor anchor) {
    switch (anchor) {
        case CalibrationTargetAnchor::upperLeft: return std::pair{0.12, 0.88};
        case CalibrationTargetAnchor::upperRight: return std::pair{0.88, 0.88};
        case CalibrationTargetAnchor::centre: return std::pair{0.5, 0.5};
        case CalibrationTargetAnchor::lowerLeft: return std::pair{0.12, 0.12};
        case CalibrationTargetAnchor::lowerRight: return std::pair{0.88, 0.12};
        case CalibrationTargetAnchor::keyboard: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> CalibrationTarget::displayID() const {
    if (const auto* screen = std::get_if<CalibrationScreenZone>(&zone)) return screen->displayID;
    return std::nullopt;
}

namespace {

constexpr double screenSettlingMs = 500;
constexpr double screenMinimumDurationMs = 1400;
constexpr int screenMinimumSamples = 4;
constexpr double keyboardSettlingMs = 500;
constexpr double keyboardMinimumDurationMs = 3000;
constexpr int keyboardMinimumSamples = 10;

constexpr std::array<CalibrationTargetAnchor, 5> screenAnchors{
    CalibrationTargetAnchor::upperLeft, CalibrationTargetAnchor::upperRight, CalibrationTargetAnchor::centre,
    CalibrationTargetAnchor::lowerLeft, CalibrationTargetAnchor::lowerRight};

}  // namespace

CalibrationPlan::CalibrationPlan(CalibrationLayout layoutIn, bool requiresConfirmation)
    : layout(std::move(layoutIn)), requiresExplicitTargetConfirmation(requiresConfirmation) {
    const CalibrationPoint camera = layout.camera;
    const std::optional<std::string> mountDisplayID =
        layout.cameraMount ? std::optional(layout.cameraMount->displayID) : std::nullopt;

    std::vector<const CalibrationDisplay*> ordered;
    for (const CalibrationDisplay& d : layout.displays) ordered.push_back(&d);
    // A stable sort: equal keys keep layout order (the pointers follow the layout's order).
    std::sort(ordered.begin(), ordered.end(), [&](const CalibrationDisplay* a, const CalibrationDisplay* b) {
        if (mountDisplayID) {
            const bool aMounted = a->id == *mountDisplayID;
            const bool bMounted = b->id == *mountDisplayID;
            if (aMounted != bMounted) return aMounted;
        }
        if (int c = compareDoubles(a->frame.distanceSquared(camera), b->frame.distanceSquared(camera)); c != 0) return c < 0;
        if (int c = compareDoubles(a->frame.x, b->frame.x); c != 0) return c < 0;
        if (int c = compareDoubles(a->frame.maxY(), b->frame.maxY()); c != 0) return c > 0;
        if (a->id != b->id) return a->id < b->id;
        return a < b;
    });

    for (const CalibrationDisplay* display : ordered) {
        const std::string displayName = display->disambiguatedName(layout.displays);
        for (CalibrationTargetAnchor anchor : screenAnchors) {
            const auto [fx, fy] = *anchorFractions(anchor);
            targets.push_back(CalibrationTarget{
                .id = "screen:" + display->id + ":" + std::string(rawValue(anchor)),
                .zone = CalibrationScreenZone{display->id},
                .anchor = anchor,
                .displayName = displayName,
                .point = display->frame.point(fx, fy),
                .settlingDurationMs = screenSettlingMs,
                .minimumDurationMs = screenMinimumDurationMs,
                .minimumSamples = screenMinimumSamples,
            });
        }
    }
    targets.push_back(CalibrationTarget{
        .id = "keyboard",
        .zone = CalibrationKeyboardZone{},
        .anchor = CalibrationTargetAnchor::keyboard,
        .displayName = std::nullopt,
        .point = std::nullopt,
        .settlingDurationMs = keyboardSettlingMs,
        .minimumDurationMs = keyboardMinimumDurationMs,
        .minimumSamples = keyboardMinimumSamples,
    });
}

int CalibrationPlan::screenTargetCount() const {
    return static_cast<int>(std::count_if(targets.begin(), targets.end(), [](const CalibrationTarget& t) { return t.isScreen(); }));
}

}  // namespace veltrin
