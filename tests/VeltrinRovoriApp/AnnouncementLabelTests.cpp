// Announcements on the tests' private X server, whose xcb platform has the accessibility bridge
// a screen reader listens to (the offscreen one has none).
#include "VeltrinRovoriApp/AnnouncementLabel.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Support/DesktopApplication.hpp"
#include "VeltrinRovoriApp/AppModelServices.hpp"

namespace veltrin {
namespace {

TEST(AnnouncementLabel, AnAnnouncementShowsAnAlertWithItsText) {
    VELTRIN_REQUIRE_DESKTOP(test_support::desktopApplication());
    SystemAccessibilityAnnouncer announcer;
    announcer.announce("Control pausado.");  // before the window: kept for its status line
    QWidget window;
    QLabel* label = AnnouncementLabel::make(&window);
    window.show();
    EXPECT_EQ(label->text(), "Control pausado.");

    announcer.announce("Punto 3 de 11: mira la esquina superior izquierda.");
    EXPECT_EQ(label->text(), "Punto 3 de 11: mira la esquina superior izquierda.");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->isVisible());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::AlertMessage);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Punto 3 de 11: mira la esquina superior izquierda.");

    // Withdrawn, the line empties quietly and a later window does not bring it back.
    announcer.withdraw();
    EXPECT_EQ(label->text(), "");
    EXPECT_EQ(accessible->text(QAccessible::Name), "");
    EXPECT_FALSE(label->isVisible()) << "an empty alert";
    EXPECT_EQ(AnnouncementLabel::lastText(), "");
}

// Hears a program on a private accessibility bus through AT-SPI, as a screen reader does.
constexpr const char* listenerScript = R"PY(# Runs a program on a private accessibility bus and prints each alert that becomes showing
# there, what a screen reader speaks unasked: "ALERT\t<name>"; then "EXIT\t<status>".
# argv: the number of alerts awaited, then the program and its arguments. The program waits
# for the file $VELTRIN_ANNOUNCEMENT_GO, made once it is on the bus; $VELTRIN_ANNOUNCEMENT_HEARD
# holds how many alerts were heard so far; the program ends once $VELTRIN_ANNOUNCEMENT_DONE is
# made, a moment after the alerts awaited were heard.
import os, shutil, subprocess, sys, tempfile, time

started = []
def start(args, env, **kw):
    started.append(subprocess.Popen(args, env=env, **kw))
    return started[-1]

status = "none"
try:
    awaited = int(sys.argv[1])
    env = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS")}
    display = env.pop("DISPLAY", None)
    # The buses' sockets go to a folder of this run's own, removed at the end.
    folder = tempfile.mkdtemp()
    os.chmod(folder, 0o700)
    env["XDG_RUNTIME_DIR"] = folder
    bus = start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env, stdout=subprocess.PIPE, text=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env)
    os.environ.clear()
    os.environ.update(env)
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib

    go, count, done = (os.path.join(folder, name) for name in ("go", "heard", "done"))
    heard, ending = [], []
    def on_showing(event):
        try:
            if event.detail1 == 1 and event.source.get_role() == Atspi.Role.ALERT:
                heard.append(event.source.get_name())
                print("ALERT\t" + heard[-1], flush=True)
                with open(count + ".new", "w") as f:
                    f.write(str(len(heard)))
                os.rename(count + ".new", count)
        except Exception as e:
            print("ERROR\t" + str(e), flush=True)
    listener = Atspi.EventListener.new(on_showing)
    listener.register("object:state-changed:showing")
    child_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", VELTRIN_ANNOUNCEMENT_GO=go,
                     VELTRIN_ANNOUNCEMENT_HEARD=count, VELTRIN_ANNOUNCEMENT_DONE=done)
    if display:
        child_env["DISPLAY"] = display
    child = start(sys.argv[2:], child_env)
    loop = GLib.MainLoop()
    deadline = time.monotonic() + 60
    def poll():
        if child.poll() is not None or time.monotonic() > deadline:
            loop.quit()
            return False
        if not os.path.exists(go) and Atspi.get_desktop(0).get_child_count() > 0:
            open(go, "w").close()
        if len(heard) >= awaited and not ending:
            ending.append(True)
            GLib.timeout_add(1000, lambda: open(done, "w").close() or False)
        return True
    GLib.timeout_add(50, poll)
    loop.run()
    status = str(child.wait(timeout=30))
finally:
    for p in reversed(started):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
    if "folder" in globals():
        shutil.rmtree(folder, ignore_errors=True)
print("EXIT\t" + status, flush=True)
)PY";

constexpr const char* python = "/usr/bin/python3";
const std::vector<std::string> spoken = {"Punto 3 de 11: mira la esquina superior izquierda.",
                                         "Calibración completada."};

// The program the listener runs: this test binary, announcing once the listener hears it.
TEST(AnnouncementOnTheAccessibilityBus, Speaker) {
    const char* go = std::getenv("VELTRIN_ANNOUNCEMENT_GO");
    const char* heard = std::getenv("VELTRIN_ANNOUNCEMENT_HEARD");
    const char* done = std::getenv("VELTRIN_ANNOUNCEMENT_DONE");
    if (!go || !heard || !done) GTEST_SKIP() << "run by EachAnnouncementIsSpokenOnceAsAnAlert";
    VELTRIN_REQUIRE_DESKTOP(test_support::desktopApplication());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(AnnouncementLabel::make(&window));
    window.show();
    ASSERT_TRUE(test_support::processEventsUntil([&] { return std::filesystem::exists(go); }));
    // One at a time, as the screen reader reads each alert's text once told it appeared.
    const auto heardSoFar = [heard] {
        std::size_t n = 0;
        std::ifstream(heard) >> n;
        return n;
    };
    SystemAccessibilityAnnouncer announcer;
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        ASSERT_TRUE(test_support::processEventsUntil([&] { return heardSoFar() >= i; }));
        announcer.announce(spoken[i]);
    }
    ASSERT_TRUE(test_support::processEventsUntil([&] { return std::filesystem::exists(done); }));
}

TEST(AnnouncementOnTheAccessibilityBus, EachAnnouncementIsSpokenOnceAsAnAlert) {
    const bool required = testing_x11::XvfbServer::required();
    if (std::system((std::string(python) + " -c 'import pyatspi' 2>/dev/null").c_str()) != 0) {
        if (required) FAIL() << "no python3-pyatspi";
        GTEST_SKIP() << "no python3-pyatspi";
    }
    if (!testing_x11::XvfbServer::shared().displayName()) {
        if (required) FAIL() << "no Xvfb";
        GTEST_SKIP() << testing_x11::XvfbServer::shared().unavailableReason();
    }
    const auto folder = std::filesystem::temp_directory_path() / ("veltrin-atspi-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto script = folder / "listen.py";
    std::ofstream(script) << listenerScript;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = std::string(python) + " '" + script.string() + "' " + std::to_string(spoken.size()) +
                                " '" + self + "' --gtest_filter=AnnouncementOnTheAccessibilityBus.Speaker 2>&1";
    FILE* output = ::popen(command.c_str(), "r");
    ASSERT_NE(output, nullptr);
    std::vector<std::string> alerts;
    std::string all;
    std::string exit;
    char line[4096];
    while (std::fgets(line, sizeof line, output)) {
        std::string text(line);
        all += text;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.starts_with("ALERT\t")) alerts.push_back(text.substr(6));
        if (text.starts_with("EXIT\t")) exit = text.substr(5);
    }
    ::pclose(output);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(exit, "0") << all;
    // Each announcement once, in order, as an alert that appears: what a screen reader speaks.
    EXPECT_EQ(alerts, spoken) << all;
}

}  // namespace
}  // namespace veltrin
