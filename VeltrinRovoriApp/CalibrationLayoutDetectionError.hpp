#pragma once

#include <optional>
#include <string>

namespace veltrin {

// Why the live displays gave no layout. The first four come from the layout reader,
// `topologyChanged` from the actions that check a plan against a fresh reading.
struct CalibrationLayoutDetectionError {
    enum class Kind {
        missingDisplayNumber,
        missingStableIdentifier,
        noUsableDisplays,
        missingMainDisplay,
        topologyChanged,
    };

    Kind kind = Kind::noUsableDisplays;
    std::string displayName;  // only for the two missing-identity cases

    static CalibrationLayoutDetectionError missingDisplayNumber(std::string displayName) {
        return {Kind::missingDisplayNumber, std::move(displayName)};
    }
    static CalibrationLayoutDetectionError missingStableIdentifier(std::string displayName) {
        return {Kind::missingStableIdentifier, std::move(displayName)};
    }
    static CalibrationLayoutDetectionError noUsableDisplays() { return {Kind::noUsableDisplays, {}}; }
    static CalibrationLayoutDetectionError missingMainDisplay() { return {Kind::missingMainDisplay, {}}; }
    static CalibrationLayoutDetectionError topologyChanged() { return {Kind::topologyChanged, {}}; }

    friend bool operator==(const CalibrationLayoutDetectionError&, const CalibrationLayoutDetectionError&) = default;

    // The text shown to the user.
    std::string localizedDescription() const;
};

// The case name, with the display's name for the two missing-identity cases.
std::string description(const CalibrationLayoutDetectionError& error);
// The text shown to the user (every case has one).
std::optional<std::string> localizedDescription(const CalibrationLayoutDetectionError& error);

}  // namespace veltrin
