#pragma once

#include <string>
#include <string_view>

namespace veltrin {

// Stores whether the "Pop" sound plays on a new prediction.
class SoundPreferenceStoring {
public:
    virtual ~SoundPreferenceStoring() = default;
    virtual bool popFeedbackEnabled() const = 0;
    virtual void setPopFeedbackEnabled(bool enabled) = 0;
};

// Plays the short sound of a new prediction; silent where the system has none.
class DecisionSoundPlaying {
public:
    virtual ~DecisionSoundPlaying() = default;
    virtual void playDecisionSound() = 0;
};

// Speaks a text to assistive technology; posts it and never waits for a result.
class AccessibilityAnnouncing {
public:
    virtual ~AccessibilityAnnouncing() = default;
    virtual void announce(std::string_view text) = 0;
    // Takes the last text off where it stays on show; speech alone has nothing to take back.
    virtual void withdraw() {}
};

// The preference in the user's settings file (organisation and application "Veltrin"),
// key "feedback.pop.enabled"; false while unset.
class UserDefaultsSoundPreferences final : public SoundPreferenceStoring {
public:
    static constexpr std::string_view key = "feedback.pop.enabled";
    bool popFeedbackEnabled() const override;
    void setPopFeedbackEnabled(bool enabled) override;
};

// Qt 6.4 offers no announcement request: the text goes to the main window's status line
// (`AnnouncementLabel`), whose changes screen readers read.
class SystemAccessibilityAnnouncer final : public AccessibilityAnnouncing {
public:
    void announce(std::string_view text) override;
    void withdraw() override;
};

// The stand-in while the program wires no sound facility: plays nothing.
class SilentDecisionSoundPlayer final : public DecisionSoundPlaying {
public:
    void playDecisionSound() override {}
};

}  // namespace veltrin
