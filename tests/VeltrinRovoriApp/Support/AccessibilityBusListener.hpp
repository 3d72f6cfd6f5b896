#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace veltrin::test_support {

// A screen reader's ears: this test binary run again on a private accessibility bus (AT-SPI,
// on the tests' Xvfb), each alert that appears there heard in order, as a screen reader speaks
// them unasked.
struct HeardAlerts {
    std::vector<std::string> alerts;  // each alert's name, in order
    std::string exit;                 // the speaker's exit status
    std::string transcript;           // all the listener printed, for a failure message
};

// Why the listener cannot run here (no python3-pyatspi, no X server); nothing when it can.
std::optional<std::string> accessibilityBusUnavailable();

// Runs this binary's test `speakerTest` (a full test name) on a private accessibility bus
// until `awaited` alerts were heard, or 60 s passed, and what was heard.
HeardAlerts listenToSpeaker(std::size_t awaited, const std::string& speakerTest);

// The speaker's side of the listener, from the variables it sets.
class SpeakerCue {
public:
    // Absent when this process was not started by the listener.
    static std::optional<SpeakerCue> fromEnvironment();
    // Processing Qt's events meanwhile; false after 20 s. Once the listener is on the bus:
    bool awaitListener() const;
    // Once it has heard `count` alerts, so the next one is said after those (one at a time,
    // as a screen reader reads an alert's text once told it appeared):
    bool awaitHeard(std::size_t count) const;
    // Once it has heard all it awaited, and a moment more for any alert said twice:
    bool awaitDone() const;

private:
    std::string go_;
    std::string heard_;
    std::string done_;
};

}  // namespace veltrin::test_support
