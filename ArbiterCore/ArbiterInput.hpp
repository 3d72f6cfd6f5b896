#pragma once

#include <optional>

namespace veltrin {

// One computer's current gaze evidence.
struct EyeReport {
    // Share of the computer's recent samples classified as looking at its own screens (0...1).
    double score = 0;
    // Share classified neutral.
    double neutralScore = 0;
    // Mean confidence of the recent samples.
    double confidence = 0;
    // Time of the newest sample (ms).
    double sampleAtMs = 0;
    // The computer's camera delivers samples.
    bool cameraOperational = false;

    bool operator==(const EyeReport&) const = default;
};

// Everything the arbiter looks at in one tick.
struct ArbiterInput {
    double nowMs = 0;
    std::optional<EyeReport> host;
    std::optional<EyeReport> satellite;
    double msSinceLastKeyEvent = 0;
    bool linkAlive = false;
    bool hostSecureInput = false;
    bool hostLocked = false;
    bool satelliteLocked = false;
    bool hostReady = false;
    bool satelliteReady = false;
};

}  // namespace veltrin
