#include "GazeCore/GazeCalibration.hpp"

namespace veltrin {

json::Json GazeCalibration::toJson() const {
    json::Json regions = json::Json::array();
    for (const ZoneBox& region : myScreenRegions) regions.push_back(region.toJson());
    json::Json object{{"myScreens", myScreens.toJson()}, {"neutral", neutral.toJson()}, {"myScreenRegions", std::move(regions)}};
    if (layout) object["layout"] = layout->toJson();
    return object;
}

std::expected<GazeCalibration, CalibrationDecodeError> GazeCalibration::fromJson(const json::Json& value) {
    using namespace calibration_coding;
    auto myScreensJson = requireObject(value, "myScreens");
    if (!myScreensJson) return std::unexpected(myScreensJson.error());
    auto myScreens = ZoneBox::fromJson(**myScreensJson);
    if (!myScreens) return std::unexpected(myScreens.error());
    auto neutralJson = requireObject(value, "neutral");
    if (!neutralJson) return std::unexpected(neutralJson.error());
    auto neutral = ZoneBox::fromJson(**neutralJson);
    if (!neutral) return std::unexpected(neutral.error());

    GazeCalibration calibration{*myScreens, *neutral, {}, std::nullopt};
    if (const json::Json* regions = json::member(value, "myScreenRegions"); regions && !regions->is_null()) {
        if (!regions->is_array()) return std::unexpected(CalibrationCodingError::typeMismatch);
        for (const json::Json& item : *regions) {
            auto region = ZoneBox::fromJson(item);
            if (!region) return std::unexpected(region.error());
            calibration.myScreenRegions.push_back(*region);
        }
    }
    if (const json::Json* layoutJson = json::member(value, "layout"); layoutJson && !layoutJson->is_null()) {
        auto layout = CalibrationLayout::fromJson(*layoutJson);
        if (!layout) return std::unexpected(layout.error());
        calibration.layout = std::move(*layout);
    }
    return calibration;
}

std::expected<std::string, json::JsonWriteError> GazeCalibration::encode() const { return json::write(toJson()); }

std::expected<GazeCalibration, CalibrationDecodeError> GazeCalibration::decode(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(CalibrationCodingError::invalidJson);
    return fromJson(*value);
}

}  // namespace veltrin
