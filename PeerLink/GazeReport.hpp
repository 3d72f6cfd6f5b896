#pragma once

#include <cstdint>
#include <optional>

#include "Toolkit/Json.hpp"

namespace veltrin {

// What the satellite tells the host about its gaze and its health, several
// times a second. Sequence numbers and ages let the host date every fact.
struct GazeReport {
    std::uint64_t healthSeq = 0;
    bool cameraOperational = false;
    bool locked = false;
    bool ready = false;
    double healthAgeMs = 0;
    double score = 0;
    double neutralScore = 0;
    double confidence = 0;
    double sampleAgeMs = 0;
    std::uint64_t sampleSeq = 0;
    std::optional<std::uint64_t> evidenceRunID;
    std::optional<double> evidenceLowerBoundAgeMs;
    std::optional<std::uint64_t> echoPingID;
    std::optional<double> echoPingAgeMs;

    bool operator==(const GazeReport&) const = default;

    // The report's JSON object (absent optionals left out). Non-finite numbers
    // are caught by the writer, never here.
    json::Json toJson() const;
    // Strict reader: every required key present with a value of its type (an
    // integer passes for a floating-point field), optional keys missing or null,
    // unknown keys ignored. No range checks: the host judges the values.
    static std::optional<GazeReport> fromJson(const json::Json& value);
};

// The host's path ping; the satellite echoes the last one in its reports.
struct PathPing {
    std::uint64_t id = 0;

    bool operator==(const PathPing&) const = default;

    json::Json toJson() const;
    static std::optional<PathPing> fromJson(const json::Json& value);
};

}  // namespace veltrin
