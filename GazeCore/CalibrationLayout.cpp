#include "GazeCore/CalibrationLayout.hpp"

#include "Toolkit/UnicodeText.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace veltrin {

std::string_view description(CalibrationLayoutError error) {
    switch (error) {
        case CalibrationLayoutError::noDisplays: return "noDisplays";
        case CalibrationLayoutError::tooManyDisplays: return "tooManyDisplays";
        case CalibrationLayoutError::invalidDisplay: return "invalidDisplay";
        case CalibrationLayoutError::invalidMainDisplay: return "invalidMainDisplay";
        case CalibrationLayoutError::duplicateDisplay: return "duplicateDisplay";
        case CalibrationLayoutError::invalidCamera: return "invalidCamera";
    }
    return "invalidCamera";
}

std::string_view description(const CalibrationDecodeError& error) {
    return std::visit([](auto e) { return description(e); }, error);
}

namespace {

bool isUsableFraction(double fraction) { return std::isfinite(fraction) && fraction >= 0 && fraction <= 1; }

bool hasDisplay(const std::vector<CalibrationDisplay>& displays, std::string_view id) {
    return std::any_of(displays.begin(), displays.end(), [&](const CalibrationDisplay& d) { return d.id == id; });
}

}  // namespace

std::expected<CalibrationLayout, CalibrationLayoutError> CalibrationLayout::make(
    std::vector<CalibrationDisplay> displays, CalibrationPoint camera, std::optional<CalibrationCameraMount> cameraMount) {
    if (displays.empty()) return std::unexpected(CalibrationLayoutError::noDisplays);
    if (displays.size() > static_cast<std::size_t>(maximumDisplayCount)) {
        return std::unexpected(CalibrationLayoutError::tooManyDisplays);
    }
    if (!camera.isFinite()) return std::unexpected(CalibrationLayoutError::invalidCamera);
    for (const CalibrationDisplay& d : displays) {
        if (trimmedWhitespaceAndNewlines(d.id).empty() || trimmedWhitespaceAndNewlines(d.name).empty() ||
            !d.frame.isValid()) {
            return std::unexpected(CalibrationLayoutError::invalidDisplay);
        }
    }
    std::set<std::string_view> trimmedIDs;
    for (const CalibrationDisplay& d : displays) {
        if (!trimmedIDs.insert(trimmedWhitespaceAndNewlines(d.id)).second) {
            return std::unexpected(CalibrationLayoutError::duplicateDisplay);
        }
    }
    if (std::count_if(displays.begin(), displays.end(), [](const CalibrationDisplay& d) { return d.isMain; }) != 1) {
        return std::unexpected(CalibrationLayoutError::invalidMainDisplay);
    }
    CalibrationLayout layout;
    layout.displays = std::move(displays);
    layout.camera = camera;
    if (cameraMount) {
        if (!isUsableFraction(cameraMount->fraction) || !hasDisplay(layout.displays, cameraMount->displayID)) {
            return std::unexpected(CalibrationLayoutError::invalidCamera);
        }
        layout.camera = *layout.cameraPoint(cameraMount->displayID, cameraMount->edge, cameraMount->fraction);
        layout.cameraMount = std::move(cameraMount);
    }
    return layout;
}

std::optional<CalibrationPoint> CalibrationLayout::cameraPoint(std::string_view displayID, CalibrationCameraEdge edge,
                                                               double fraction) const {
    auto display = std::find_if(displays.begin(), displays.end(), [&](const CalibrationDisplay& d) { return d.id == displayID; });
    if (display == displays.end()) return std::nullopt;
    const double t = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    const CalibrationRect& f = display->frame;
    switch (edge) {
        case CalibrationCameraEdge::top: return CalibrationPoint{f.x + t * f.width, f.y + f.height + cameraEdgeOffset};
        case CalibrationCameraEdge::right: return CalibrationPoint{f.x + f.width + cameraEdgeOffset, f.y + t * f.height};
        case CalibrationCameraEdge::bottom: return CalibrationPoint{f.x + t * f.width, f.y - cameraEdgeOffset};
        case CalibrationCameraEdge::left: return CalibrationPoint{f.x - cameraEdgeOffset, f.y + t * f.height};
    }
    return std::nullopt;
}

bool CalibrationLayout::updateCameraMount(const CalibrationCameraMount& mount) {
    if (!isUsableFraction(mount.fraction)) return false;
    auto point = cameraPoint(mount.displayID, mount.edge, mount.fraction);
    if (!point) return false;
    cameraMount = mount;
    camera = *point;
    return true;
}

json::Json CalibrationLayout::toJson() const {
    json::Json displaysJson = json::Json::array();
    for (const CalibrationDisplay& d : displays) displaysJson.push_back(d.toJson());
    json::Json object{{"displays", std::move(displaysJson)}, {"camera", camera.toJson()}};
    if (cameraMount) object["cameraMount"] = cameraMount->toJson();
    return object;
}

std::expected<CalibrationLayout, CalibrationDecodeError> CalibrationLayout::fromJson(const json::Json& value) {
    using namespace calibration_coding;
    auto displaysJson = requireArray(value, "displays");
    if (!displaysJson) return std::unexpected(displaysJson.error());
    std::vector<CalibrationDisplay> decodedDisplays;
    for (const json::Json& item : **displaysJson) {
        auto display = CalibrationDisplay::fromJson(item);
        if (!display) return std::unexpected(display.error());
        decodedDisplays.push_back(std::move(*display));
    }
    auto cameraJson = requireObject(value, "camera");
    if (!cameraJson) return std::unexpected(cameraJson.error());
    auto decodedCamera = CalibrationPoint::fromJson(**cameraJson);
    if (!decodedCamera) return std::unexpected(decodedCamera.error());
    std::optional<CalibrationCameraMount> mount;
    if (const json::Json* mountJson = json::member(value, "cameraMount"); mountJson && !mountJson->is_null()) {
        auto decodedMount = CalibrationCameraMount::fromJson(*mountJson);
        if (!decodedMount) return std::unexpected(decodedMount.error());
        mount = std::move(*decodedMount);
    }
    auto layout = make(std::move(decodedDisplays), *decodedCamera, std::move(mount));
    if (!layout) return std::unexpected(layout.error());
    return std::move(*layout);
}

}  // namespace veltrin
