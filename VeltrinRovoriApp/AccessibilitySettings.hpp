#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace veltrin {

// The two system accessibility settings the views follow: reduce motion (steps change without
// a slide or an animation) and whether a screen reader runs. Read on the main thread; observers
// are told there after either value changed, never for an unchanged one. Until the system says
// otherwise motion is allowed and no screen reader runs.
class AccessibilitySettings {
public:
    using Observer = std::function<void()>;

    virtual ~AccessibilitySettings() = default;
    AccessibilitySettings(const AccessibilitySettings&) = delete;
    AccessibilitySettings& operator=(const AccessibilitySettings&) = delete;

    bool reduceMotion() const { return reduceMotion_; }
    bool screenReaderEnabled() const { return screenReaderEnabled_; }

    // Observers are told in the order they were added; the returned number removes one.
    std::size_t addObserver(Observer observer);
    void removeObserver(std::size_t id);

protected:
    AccessibilitySettings() = default;
    void setReduceMotion(bool reduceMotion);
    void setScreenReaderEnabled(bool enabled);

private:
    void notify();

    bool reduceMotion_ = false;
    bool screenReaderEnabled_ = false;
    std::vector<std::pair<std::size_t, Observer>> observers_;
    std::size_t nextObserverID_ = 0;
};

// Settings held in memory and set by hand: for tests, and where the system offers none.
class InMemoryAccessibilitySettings final : public AccessibilitySettings {
public:
    InMemoryAccessibilitySettings() = default;
    InMemoryAccessibilitySettings(bool reduceMotion, bool screenReaderEnabled) {
        setReduceMotion(reduceMotion);
        setScreenReaderEnabled(screenReaderEnabled);
    }
    using AccessibilitySettings::setReduceMotion;
    using AccessibilitySettings::setScreenReaderEnabled;
};

}  // namespace veltrin
