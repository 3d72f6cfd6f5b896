#pragma once

#include <cstdint>
#include <memory>

#include <QDBusConnection>
#include <QObject>

#include "VeltrinRovoriApp/AccessibilitySettings.hpp"

class QTimer;

namespace veltrin {

// The desktop's settings over D-Bus: reduce motion is the desktop portal's
// "enable-animations" of "org.gnome.desktop.interface" turned off, the screen reader the
// "ScreenReaderEnabled" property of "org.a11y.Status" on the accessibility bus's launcher.
// Both are read when made and again on their change signals and whenever their service
// comes or goes; a service that is absent or answers out of form gives the default. Reading
// never starts a service. Made and used on the Qt thread; every read is asynchronous.
class QtDBusAccessibilitySettings final : public AccessibilitySettings {
public:
    static constexpr const char* portalService = "org.freedesktop.portal.Desktop";
    static constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* portalInterface = "org.freedesktop.portal.Settings";
    static constexpr const char* interfaceNamespace = "org.gnome.desktop.interface";
    static constexpr const char* animationsKey = "enable-animations";
    static constexpr const char* accessibilityBusService = "org.a11y.Bus";
    static constexpr const char* accessibilityBusPath = "/org/a11y/bus";
    static constexpr const char* statusInterface = "org.a11y.Status";
    static constexpr const char* screenReaderProperty = "ScreenReaderEnabled";

    // Usually the session bus.
    explicit QtDBusAccessibilitySettings(QDBusConnection connection);
    ~QtDBusAccessibilitySettings() override;

private:
    void readMotion();
    void readScreenReader();

    QDBusConnection connection_;
    // Owns the timers and call watchers, so none of their handlers runs after this is gone.
    std::unique_ptr<QObject> anchor_;
    QTimer* motionChanged_;
    QTimer* screenReaderChanged_;
    std::uint64_t motionReads_ = 0;
    std::uint64_t screenReaderReads_ = 0;
};

}  // namespace veltrin
