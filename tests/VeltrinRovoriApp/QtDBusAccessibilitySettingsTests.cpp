#include "VeltrinRovoriApp/QtDBusAccessibilitySettings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QVariantMap>

#include "Support/SandboxScript.hpp"
#include "Support/ViewApplication.hpp"

namespace veltrin {
namespace {

using Settings = QtDBusAccessibilitySettings;

// A private bus for this process (a dbus-daemon of its own, never the user's session bus).
class PrivateBus {
public:
    static PrivateBus& shared() {
        static PrivateBus bus;
        return bus;
    }
    const std::optional<std::string>& address() const { return address_; }
    const std::string& unavailable() const { return unavailable_; }

private:
    PrivateBus() : script_(VELTRIN_PRIVATE_BUS_SANDBOX) {
        if (script_.startFailure()) {
            unavailable_ = *script_.startFailure();
            return;
        }
        const std::string line = script_.request("");
        if (line.rfind("bus ", 0) == 0) {
            address_ = line.substr(4);
        } else {
            unavailable_ = line;
        }
    }
    testing::SandboxScript script_;
    std::optional<std::string> address_;
    std::string unavailable_;
};

QDBusConnection connectTo(const std::string& address, const QString& name) {
    return QDBusConnection::connectToBus(QString::fromStdString(address), name);
}

// Steps Qt's events until `condition` holds or a generous deadline passes.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        test_support::processPostedEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Steps Qt's events for a while, so answers that would arrive have arrived.
void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        test_support::processPostedEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// One stand-in object on a connection of its own: owns `service`, answers one call by a
// boolean in a variant and emits a change signal on request.
class StandIn : public QDBusVirtualObject {
public:
    StandIn(const std::string& address, QString connectionName, QString service, QString path)
        : connection_(connectTo(address, connectionName)), name_(std::move(connectionName)),
          service_(std::move(service)), path_(std::move(path)) {}
    ~StandIn() override {
        connection_.unregisterObject(path_);
        connection_.unregisterService(service_);
        QDBusConnection::disconnectFromBus(name_);
    }

    bool start() {
        return connection_.registerVirtualObject(path_, this) && connection_.registerService(service_);
    }
    void stop() {
        connection_.unregisterObject(path_);
        connection_.unregisterService(service_);
    }
    void set(bool value) {
        value_ = value;
        connection_.send(changeSignal());
    }
    int calls() const { return calls_; }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        ++calls_;
        connection.send(answer(message));
        return true;
    }

protected:
    virtual QDBusMessage answer(const QDBusMessage& call) const = 0;
    virtual QDBusMessage changeSignal() const = 0;
    bool value() const { return value_; }
    const QString& path() const { return path_; }

private:
    QDBusConnection connection_;
    QString name_;
    QString service_;
    QString path_;
    bool value_ = false;
    int calls_ = 0;
};

// The desktop portal's settings, answering `Read` with the value wrapped twice, as older
// portals do; `outOfForm` makes it answer a text instead.
class FakeSettingsPortal final : public StandIn {
public:
    explicit FakeSettingsPortal(const std::string& address)
        : StandIn(address, "portal-stand-in", Settings::portalService, Settings::portalPath) {}
    bool outOfForm = false;

private:
    QDBusMessage answer(const QDBusMessage& call) const override {
        const auto args = call.arguments();
        if (call.interface() != Settings::portalInterface || call.member() != "Read" || args.size() != 2 ||
            args[0].toString() != Settings::interfaceNamespace || args[1].toString() != Settings::animationsKey) {
            return call.createErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found");
        }
        const QVariant inner = outOfForm ? QVariant(QString("yes")) : QVariant(value());
        return call.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(inner)))));
    }
    QDBusMessage changeSignal() const override {
        QDBusMessage signal = QDBusMessage::createSignal(path(), Settings::portalInterface, "SettingChanged");
        signal << QString(Settings::interfaceNamespace) << QString(Settings::animationsKey)
               << QVariant::fromValue(QDBusVariant(value()));
        return signal;
    }
};

// The accessibility bus launcher's status property.
class FakeAccessibilityBus final : public StandIn {
public:
    explicit FakeAccessibilityBus(const std::string& address)
        : StandIn(address, "a11y-stand-in", Settings::accessibilityBusService, Settings::accessibilityBusPath) {}

private:
    QDBusMessage answer(const QDBusMessage& call) const override {
        const auto args = call.arguments();
        if (call.interface() != "org.freedesktop.DBus.Properties" || call.member() != "Get" || args.size() != 2 ||
            args[0].toString() != Settings::statusInterface || args[1].toString() != Settings::screenReaderProperty) {
            return call.createErrorReply("org.freedesktop.DBus.Error.UnknownProperty", "no such property");
        }
        return call.createReply(QVariant::fromValue(QDBusVariant(value())));
    }
    QDBusMessage changeSignal() const override {
        QDBusMessage signal =
            QDBusMessage::createSignal(path(), "org.freedesktop.DBus.Properties", "PropertiesChanged");
        QVariantMap changed;
        changed.insert(Settings::screenReaderProperty, value());
        signal << QString(Settings::statusInterface) << changed << QStringList();
        return signal;
    }
};

class QtDBusAccessibilitySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::viewApplication();
        if (!PrivateBus::shared().address()) GTEST_SKIP() << "no private bus: " << PrivateBus::shared().unavailable();
        address_ = *PrivateBus::shared().address();
    }
    void TearDown() override {
        if (!address_.empty()) QDBusConnection::disconnectFromBus("settings-reader");
    }
    std::unique_ptr<Settings> makeSettings() {
        return std::make_unique<Settings>(connectTo(address_, "settings-reader"));
    }

    std::string address_;
};

TEST_F(QtDBusAccessibilitySettingsTest, ReadsBothAtStartAndFollowsTheirChangeSignals) {
    FakeSettingsPortal portal(address_);
    FakeAccessibilityBus accessibility(address_);
    portal.set(false);
    accessibility.set(true);
    ASSERT_TRUE(portal.start() && accessibility.start());

    auto settings = makeSettings();
    int told = 0;
    settings->addObserver([&] { ++told; });
    ASSERT_TRUE(eventually([&] { return settings->reduceMotion() && settings->screenReaderEnabled(); }));
    EXPECT_EQ(told, 2);

    portal.set(true);
    ASSERT_TRUE(eventually([&] { return !settings->reduceMotion(); }));
    accessibility.set(false);
    ASSERT_TRUE(eventually([&] { return !settings->screenReaderEnabled(); }));
    EXPECT_EQ(told, 4);

    // A service that leaves takes its setting back to the default.
    portal.set(false);
    ASSERT_TRUE(eventually([&] { return settings->reduceMotion(); }));
    portal.stop();
    EXPECT_TRUE(eventually([&] { return !settings->reduceMotion(); }));
}

TEST_F(QtDBusAccessibilitySettingsTest, DefaultsWithoutTheServicesAndReadsThemWhenTheyArrive) {
    auto settings = makeSettings();
    settle();
    EXPECT_FALSE(settings->reduceMotion());
    EXPECT_FALSE(settings->screenReaderEnabled());

    FakeSettingsPortal portal(address_);
    FakeAccessibilityBus accessibility(address_);
    portal.set(false);
    accessibility.set(true);
    ASSERT_TRUE(portal.start() && accessibility.start());
    EXPECT_TRUE(eventually([&] { return settings->reduceMotion() && settings->screenReaderEnabled(); }));
}

TEST_F(QtDBusAccessibilitySettingsTest, AnAnswerOutOfFormGivesTheDefault) {
    FakeSettingsPortal portal(address_);
    portal.set(false);
    portal.outOfForm = true;
    ASSERT_TRUE(portal.start());
    auto settings = makeSettings();
    ASSERT_TRUE(eventually([&] { return portal.calls() >= 1; }));
    settle();
    EXPECT_FALSE(settings->reduceMotion());
}

TEST(QtDBusAccessibilitySettings, WithoutABusKeepsTheDefaults) {
    test_support::viewApplication();
    Settings settings(QDBusConnection::connectToBus("unix:path=/nonexistent/veltrin-bus", "no-bus"));
    settle();
    EXPECT_FALSE(settings.reduceMotion());
    EXPECT_FALSE(settings.screenReaderEnabled());
    QDBusConnection::disconnectFromBus("no-bus");
}

TEST(InMemoryAccessibilitySettings, TellsObserversOnlyOfChangesAndLetsThemLeaveWhileTold) {
    InMemoryAccessibilitySettings settings;
    int first = 0;
    int second = 0;
    std::size_t secondID = 0;
    settings.addObserver([&] {
        ++first;
        settings.removeObserver(secondID);
    });
    secondID = settings.addObserver([&] { ++second; });
    settings.setReduceMotion(false);
    EXPECT_EQ(first, 0);
    settings.setReduceMotion(true);
    settings.setScreenReaderEnabled(true);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(settings.reduceMotion());
    EXPECT_TRUE(settings.screenReaderEnabled());
}

}  // namespace
}  // namespace veltrin
