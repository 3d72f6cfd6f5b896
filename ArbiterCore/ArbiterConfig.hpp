#pragma once

namespace veltrin {

// Tuning of the arbiter. Times are milliseconds; scores, shares and confidences are 0...1.
struct ArbiterConfig {
    // A computer's score at or above it counts as clearly looking at its own screens.
    double highThreshold = 0.7;
    // The other computer's score must be at or below it.
    double lowThreshold = 0.3;
    // How long a new target must persist before the switch.
    double baseHysteresisMs = 300;
    // A key event less than this long ago means the user is typing.
    double typingAnchorMs = 1500;
    // Hysteresis factor while typing.
    double typingHysteresisMultiplier = 4.0;
    // A report at most this old is fresh: evidence to decide on.
    double freshScoreMs = 500;
    // A report older than this is stale: its computer's samples stopped coming, a failure. Between
    // the two it is late (a busy machine), which holds the owner instead.
    double staleScoreMs = 2000;
    // A fresh report at or above this confidence shows the user present.
    double presenceConfidence = 0.5;
    // Time without presence before the user counts as absent.
    double absenceTimeoutMs = 5000;
    // Continuous presence needed to leave the absent state.
    double presenceStableMs = 1500;
    // Window in which switches are counted.
    double pingPongWindowMs = 10000;
    // Switches within the window that trigger a freeze.
    int pingPongMaxSwitches = 3;
    // Length of the freeze.
    double freezeMs = 30000;
    // Score a computer needs when it is the only one with a fresh report.
    double oneEyeHighThreshold = 0.85;
    // Consecutive good samples needed to re-arm.
    int rearmSamples = 5;
    // The re-arm run must fit in this window.
    double rearmWindowMs = 2000;
    // Confidence every report needs for re-arming and for a target.
    double minSwitchConfidence = 0.6;
    // A neutral share at or above it on either computer forbids a target.
    double neutralVetoFraction = 0.35;

    bool operator==(const ArbiterConfig&) const = default;
};

}  // namespace veltrin
