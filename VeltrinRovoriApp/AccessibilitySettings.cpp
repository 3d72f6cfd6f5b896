#include "VeltrinRovoriApp/AccessibilitySettings.hpp"

#include <algorithm>

namespace veltrin {

std::size_t AccessibilitySettings::addObserver(Observer observer) {
    const std::size_t id = nextObserverID_++;
    observers_.emplace_back(id, std::move(observer));
    return id;
}

void AccessibilitySettings::removeObserver(std::size_t id) {
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void AccessibilitySettings::setReduceMotion(bool reduceMotion) {
    if (reduceMotion_ == reduceMotion) return;
    reduceMotion_ = reduceMotion;
    notify();
}

void AccessibilitySettings::setScreenReaderEnabled(bool enabled) {
    if (screenReaderEnabled_ == enabled) return;
    screenReaderEnabled_ = enabled;
    notify();
}

void AccessibilitySettings::notify() {
    // An observer may remove itself or another one while being told.
    const auto observers = observers_;
    for (const auto& [id, observer] : observers) {
        const bool stillObserving =
            std::any_of(observers_.begin(), observers_.end(), [id](const auto& entry) { return entry.first == id; });
        if (stillObserving) observer();
    }
}

}  // namespace veltrin
