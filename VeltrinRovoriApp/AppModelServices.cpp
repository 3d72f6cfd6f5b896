#include "VeltrinRovoriApp/AppModelServices.hpp"

#include <QSettings>
#include <QString>

#include "VeltrinRovoriApp/AnnouncementLabel.hpp"

namespace veltrin {

namespace {
QString settingsKey() { return QString::fromUtf8(UserDefaultsSoundPreferences::key.data(), UserDefaultsSoundPreferences::key.size()); }
}  // namespace

bool UserDefaultsSoundPreferences::popFeedbackEnabled() const {
    const QSettings settings(QStringLiteral("Veltrin"), QStringLiteral("Veltrin"));
    return settings.value(settingsKey(), false).toBool();
}

void SystemAccessibilityAnnouncer::announce(std::string_view text) { AnnouncementLabel::show(text); }
void SystemAccessibilityAnnouncer::withdraw() { AnnouncementLabel::clear(); }

void UserDefaultsSoundPreferences::setPopFeedbackEnabled(bool enabled) {
    QSettings settings(QStringLiteral("Veltrin"), QStringLiteral("Veltrin"));
    settings.setValue(settingsKey(), enabled);
}

}  // namespace veltrin
