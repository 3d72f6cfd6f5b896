#include "AccessibilityBusListener.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "DesktopApplication.hpp"
#include "XvfbServer.hpp"

namespace veltrin::test_support {

namespace {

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

}  // namespace

std::optional<std::string> accessibilityBusUnavailable() {
    if (std::system((std::string(python) + " -c 'import pyatspi' 2>/dev/null").c_str()) != 0) {
        return "no python3-pyatspi";
    }
    if (!testing_x11::XvfbServer::shared().displayName()) return testing_x11::XvfbServer::shared().unavailableReason();
    return std::nullopt;
}

HeardAlerts listenToSpeaker(std::size_t awaited, const std::string& speakerTest) {
    HeardAlerts heard;
    const auto folder = std::filesystem::temp_directory_path() / ("veltrin-atspi-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto script = folder / "listen.py";
    std::ofstream(script) << listenerScript;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = std::string(python) + " '" + script.string() + "' " + std::to_string(awaited) + " '" +
                                self + "' --gtest_filter=" + speakerTest + " 2>&1";
    FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr) {
        heard.transcript = "the listener could not start";
        return heard;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, output)) {
        std::string text(line);
        heard.transcript += text;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.starts_with("ALERT\t")) heard.alerts.push_back(text.substr(6));
        if (text.starts_with("EXIT\t")) heard.exit = text.substr(5);
    }
    ::pclose(output);
    std::filesystem::remove_all(folder);
    return heard;
}

std::optional<SpeakerCue> SpeakerCue::fromEnvironment() {
    const char* go = std::getenv("VELTRIN_ANNOUNCEMENT_GO");
    const char* heard = std::getenv("VELTRIN_ANNOUNCEMENT_HEARD");
    const char* done = std::getenv("VELTRIN_ANNOUNCEMENT_DONE");
    if (!go || !heard || !done) return std::nullopt;
    SpeakerCue cue;
    cue.go_ = go;
    cue.heard_ = heard;
    cue.done_ = done;
    return cue;
}

bool SpeakerCue::awaitListener() const {
    return processEventsUntil([&] { return std::filesystem::exists(go_); });
}

bool SpeakerCue::awaitHeard(std::size_t count) const {
    return processEventsUntil([&] {
        std::size_t n = 0;
        std::ifstream(heard_) >> n;
        return n >= count;
    });
}

bool SpeakerCue::awaitDone() const {
    return processEventsUntil([&] { return std::filesystem::exists(done_); });
}

}  // namespace veltrin::test_support
