#include "VeltrinRovoriApp/QtDBusAccessibilitySettings.hpp"

#include <optional>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTimer>

namespace veltrin {

namespace {

// A boolean inside any depth of variants (older portals wrap the value twice); nothing else.
std::optional<bool> booleanIn(QVariant value) {
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth) {
        value = qvariant_cast<QDBusVariant>(value).variant();
    }
    if (value.metaType() != QMetaType::fromType<bool>()) return std::nullopt;
    return value.toBool();
}

// A timer whose start() a change signal calls: change signals only ask for a fresh read,
// several of them before it runs ask once.
QTimer* changeTimer(QObject* parent) {
    auto* timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->setInterval(0);
    return timer;
}

// Calls `answer` with the boolean of the reply, or nothing when the call failed or the
// reply is out of form.
template <typename Answer>
void callForBoolean(const QDBusConnection& connection, QObject* anchor, QDBusMessage call, Answer answer) {
    call.setAutoStartService(false);
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(call), anchor);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, anchor,
                     [watcher, answer = std::move(answer)](QDBusPendingCallWatcher*) {
                         watcher->deleteLater();
                         const QDBusMessage reply = watcher->reply();
                         std::optional<bool> value;
                         if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
                             value = booleanIn(reply.arguments().front());
                         }
                         answer(value);
                     });
}

}  // namespace

QtDBusAccessibilitySettings::QtDBusAccessibilitySettings(QDBusConnection connection)
    : connection_(std::move(connection)), anchor_(std::make_unique<QObject>()) {
    motionChanged_ = changeTimer(anchor_.get());
    screenReaderChanged_ = changeTimer(anchor_.get());
    QObject::connect(motionChanged_, &QTimer::timeout, anchor_.get(), [this] { readMotion(); });
    QObject::connect(screenReaderChanged_, &QTimer::timeout, anchor_.get(), [this] { readScreenReader(); });
    if (!connection_.isConnected()) return;

    connection_.connect(portalService, portalPath, portalInterface, "SettingChanged",
                        {interfaceNamespace, animationsKey}, QString(), motionChanged_, SLOT(start()));
    connection_.connect(accessibilityBusService, accessibilityBusPath, "org.freedesktop.DBus.Properties",
                        "PropertiesChanged", {statusInterface}, QString(), screenReaderChanged_, SLOT(start()));
    for (auto [service, timer] : {std::pair{portalService, motionChanged_},
                                  std::pair{accessibilityBusService, screenReaderChanged_}}) {
        auto* watcher = new QDBusServiceWatcher(service, connection_, QDBusServiceWatcher::WatchForOwnerChange,
                                                anchor_.get());
        QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, timer, [timer] { timer->start(); });
    }
    readMotion();
    readScreenReader();
}

QtDBusAccessibilitySettings::~QtDBusAccessibilitySettings() = default;

void QtDBusAccessibilitySettings::readMotion() {
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, portalInterface, "Read");
    call << QString(interfaceNamespace) << QString(animationsKey);
    const std::uint64_t read = ++motionReads_;
    callForBoolean(connection_, anchor_.get(), call, [this, read](std::optional<bool> animationsEnabled) {
        // Only the latest read counts: an older answer may predate the change that asked again.
        if (read == motionReads_) setReduceMotion(!animationsEnabled.value_or(true));
    });
}

void QtDBusAccessibilitySettings::readScreenReader() {
    QDBusMessage call = QDBusMessage::createMethodCall(accessibilityBusService, accessibilityBusPath,
                                                       "org.freedesktop.DBus.Properties", "Get");
    call << QString(statusInterface) << QString(screenReaderProperty);
    const std::uint64_t read = ++screenReaderReads_;
    callForBoolean(connection_, anchor_.get(), call, [this, read](std::optional<bool> enabled) {
        if (read == screenReaderReads_) setScreenReaderEnabled(enabled.value_or(false));
    });
}

}  // namespace veltrin
