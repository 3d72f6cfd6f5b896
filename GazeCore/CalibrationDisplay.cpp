#include "GazeCore/CalibrationDisplay.hpp"

#include "GazeCore/DoubleOrder.hpp"

#include <algorithm>
#include <vector>

namespace veltrin {

std::string CalibrationDisplay::disambiguatedName(std::span<const CalibrationDisplay> displays) const {
    std::vector<const CalibrationDisplay*> sameName;
    for (const CalibrationDisplay& d : displays) {
        if (d.name == name) sameName.push_back(&d);
    }
    if (sameName.size() < 2) return name;
    // A stable sort: equal keys keep list order (the pointers follow the list's order).
    std::sort(sameName.begin(), sameName.end(), [](const CalibrationDisplay* a, const CalibrationDisplay* b) {
        if (int c = compareDoubles(a->frame.x, b->frame.x); c != 0) return c < 0;
        if (int c = compareDoubles(a->frame.maxY(), b->frame.maxY()); c != 0) return c > 0;
        if (a->id != b->id) return a->id < b->id;
        return a < b;
    });
    auto found = std::find_if(sameName.begin(), sameName.end(), [&](const CalibrationDisplay* d) { return d->id == id; });
    if (found == sameName.end()) return name;
    const auto position = static_cast<std::size_t>(found - sameName.begin()) + 1;
    return name + " \u2014 " + std::to_string(position) + " de " + std::to_string(sameName.size());
}

json::Json CalibrationDisplay::toJson() const {
    return json::Json{{"id", id}, {"name", name}, {"frame", frame.toJson()}, {"isMain", isMain}};
}

std::expected<CalibrationDisplay, CalibrationCodingError> CalibrationDisplay::fromJson(const json::Json& value) {
    using namespace calibration_coding;
    auto id = requireString(value, "id");
    if (!id) return std::unexpected(id.error());
    auto name = requireString(value, "name");
    if (!name) return std::unexpected(name.error());
    auto frameJson = requireObject(value, "frame");
    if (!frameJson) return std::unexpected(frameJson.error());
    auto frame = CalibrationRect::fromJson(**frameJson);
    if (!frame) return std::unexpected(frame.error());
    auto isMain = requireBool(value, "isMain");
    if (!isMain) return std::unexpected(isMain.error());
    return CalibrationDisplay{std::move(*id), std::move(*name), *frame, *isMain};
}

}  // namespace veltrin
