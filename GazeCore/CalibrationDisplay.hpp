#pragma once

#include "GazeCore/CalibrationCoding.hpp"
#include "GazeCore/CalibrationGeometry.hpp"
#include "Toolkit/Json.hpp"

#include <expected>
#include <span>
#include <string>

namespace veltrin {

// One display of the computer, identified by `id`.
struct CalibrationDisplay {
    std::string id;
    std::string name;  // user-visible; several displays may share it
    CalibrationRect frame;
    bool isMain = false;

    friend bool operator==(const CalibrationDisplay&, const CalibrationDisplay&) = default;

    // The name to show among `displays`: the plain name when it is unique there,
    // otherwise "name — k de n", k counted left to right, then top to bottom, then by id.
    std::string disambiguatedName(std::span<const CalibrationDisplay> displays) const;

    // {"frame", "id", "isMain", "name"}
    json::Json toJson() const;
    static std::expected<CalibrationDisplay, CalibrationCodingError> fromJson(const json::Json& value);
};

}  // namespace veltrin
