#include "VeltrinRovoriApp/CalibrationLayoutDetector.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <vector>

#include "Toolkit/UnicodeText.hpp"
#include "VeltrinRovoriApp/PositionalDisplayName.hpp"

namespace veltrin {

namespace {

template <typename Display>
bool comesBeforeInDisplayOrder(const Display& a, const Display& b) {
    if (a.frame.x != b.frame.x) return a.frame.x < b.frame.x;
    const double topA = a.frame.y + a.frame.height;
    const double topB = b.frame.y + b.frame.height;
    if (topA != topB) return topA > topB;
    return a.id < b.id;
}

// Displays that tie keep their order. Not std::stable_sort: its buffer is deprecated in this
// standard library under clang.
template <typename Display>
std::vector<Display> inDisplayOrder(std::span<const Display> displays) {
    std::vector<std::size_t> order(displays.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (comesBeforeInDisplayOrder(displays[a], displays[b])) return true;
        if (comesBeforeInDisplayOrder(displays[b], displays[a])) return false;
        return a < b;
    });
    std::vector<Display> sorted;
    sorted.reserve(order.size());
    for (const std::size_t i : order) sorted.push_back(displays[i]);
    return sorted;
}

}  // namespace

std::expected<DetectedDisplay, CalibrationLayoutDetectionError> CalibrationLayoutDetector::detectedDisplay(
    const DetectedDisplaySource& source, std::uint32_t mainDisplayNumber) {
    if (!source.displayNumber) return std::unexpected(CalibrationLayoutDetectionError::missingDisplayNumber(source.name));
    if (!source.stableIdentifier || trimmedWhitespaceAndNewlines(*source.stableIdentifier).empty()) {
        return std::unexpected(CalibrationLayoutDetectionError::missingStableIdentifier(source.name));
    }
    return DetectedDisplay{*source.stableIdentifier, source.name, source.frame,
                              *source.displayNumber == mainDisplayNumber};
}

std::expected<CalibrationLayout, CalibrationLayoutReadError> CalibrationLayoutDetector::makeLayout(
    std::span<const DetectedDisplay> detected, const std::optional<CalibrationLayout>& previous) {
    if (detected.empty()) return std::unexpected(CalibrationLayoutDetectionError::noUsableDisplays());
    const std::vector<DetectedDisplay> sorted = inDisplayOrder(detected);
    const auto main = std::find_if(sorted.begin(), sorted.end(), [](const auto& d) { return d.isMain; });
    if (main == sorted.end()) return std::unexpected(CalibrationLayoutDetectionError::missingMainDisplay());

    std::vector<CalibrationDisplay> displays;
    displays.reserve(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const DetectedDisplay& d = sorted[i];
        const bool named = !trimmedWhitespaceAndNewlines(d.name).empty();
        displays.push_back(CalibrationDisplay{d.id, named ? d.name : PositionalDisplayName::of(i, sorted.size()),
                                              d.frame,
                                              d.isMain});
    }

    CalibrationPoint camera;
    CalibrationCameraMount mount;
    if (previous && topologyMatches(previous->displays, displays)) {
        camera = previous->camera;
        if (previous->cameraMount) {
            mount = *previous->cameraMount;
        } else {
            // The nearest mount is searched in the new displays with the kept camera point.
            auto unmounted = CalibrationLayout::make(displays, camera);
            if (!unmounted) return std::unexpected(unmounted.error());
            mount = CalibrationCameraMount::nearest(camera, *unmounted);
        }
    } else {
        camera = {main->frame.x + main->frame.width * 0.5, main->frame.y + main->frame.height + 40};
        mount = {main->id, CalibrationCameraEdge::top, 0.5};
    }
    auto layout = CalibrationLayout::make(std::move(displays), camera, std::move(mount));
    if (!layout) return std::unexpected(layout.error());
    return std::move(*layout);
}

bool CalibrationLayoutDetector::topologyMatches(std::span<const CalibrationDisplay> a,
                                                std::span<const CalibrationDisplay> b) {
    if (a.size() != b.size()) return false;
    const auto sortedA = inDisplayOrder(a);
    const auto sortedB = inDisplayOrder(b);
    for (std::size_t i = 0; i < sortedA.size(); ++i) {
        const auto& x = sortedA[i];
        const auto& y = sortedB[i];
        if (x.id != y.id || !(x.frame == y.frame) || x.isMain != y.isMain) return false;
    }
    return true;
}

}  // namespace veltrin
