#include "Platform/X11Host/X11KeyEventMonitor.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include <poll.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "Platform/X11/X11Connection.hpp"

namespace veltrin {

namespace {

constexpr int waitSliceMilliseconds = 100;
// "How long ago" needs no wake for each key: once a key came, the thread reads what came every
// look interval instead of waiting on the connection (the server would wake it for each press,
// before the host's own programs get the key), until the keys have stopped for a while.
constexpr int lookIntervalMilliseconds = 20;
constexpr auto quietAfter = std::chrono::seconds(1);
constexpr auto reconnectPause = std::chrono::seconds(1);

// Opens a connection that reports raw key presses of every device; its XInput opcode
// through `opcode`. Nothing when there is no display or no XInput 2.1.
std::unique_ptr<X11Connection> openKeyListener(const std::string& displayName, int& opcode) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return nullptr;
    Display* display = connection->display();
    {
        const X11Connection::RoundTrip bounded(*connection);
        int eventBase = 0;
        int errorBase = 0;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &eventBase, &errorBase)) return nullptr;
        // From 2.1 on, raw events reach every client that selected them, whatever grab is active.
        int major = 2;
        int minor = 2;
        if (XIQueryVersion(display, &major, &minor) != Success || connection->isBroken()) return nullptr;
        if (major < 2 || (major == 2 && minor < 1)) return nullptr;
    }
    unsigned char mask[XIMaskLen(XI_LASTEVENT)];
    std::memset(mask, 0, sizeof mask);
    XISetMask(mask, XI_RawKeyPress);
    XIEventMask eventMask{XIAllDevices, static_cast<int>(sizeof mask), mask};
    XISelectEvents(display, DefaultRootWindow(display), &eventMask, 1);
    if (!connection->sync()) return nullptr;
    return connection;
}

// Reads what is queued; true when a raw key press was among it.
bool drainKeyPresses(X11Connection& connection, int opcode) {
    Display* display = connection.display();
    bool pressed = false;
    while (!connection.isBroken() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type == GenericEvent && cookie->extension == opcode && cookie->evtype == XI_RawKeyPress) {
            pressed = true;
        }
    }
    return pressed;
}

}  // namespace

X11KeyEventMonitor::X11KeyEventMonitor(std::string displayName) : displayName_(std::move(displayName)) {
    thread_ = std::thread([this] { run(); });
}

X11KeyEventMonitor::~X11KeyEventMonitor() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
}

std::int64_t X11KeyEventMonitor::nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double X11KeyEventMonitor::msSinceLastKeyEvent() const {
    if (!listening_.load()) return std::numeric_limits<double>::infinity();
    const std::int64_t elapsed = nowNanoseconds() - lastPressNanoseconds_.load();
    return elapsed <= 0 ? 0.0 : static_cast<double>(elapsed) / 1'000'000.0;
}

void X11KeyEventMonitor::run() {
    bool everListened = false;
    while (!stopping_.load()) {
        int opcode = 0;
        auto connection = openKeyListener(displayName_, opcode);
        if (!connection) {
            // Wait for a display, in short steps so that destruction stays prompt.
            const auto until = std::chrono::steady_clock::now() + reconnectPause;
            while (!stopping_.load() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(waitSliceMilliseconds));
            }
            continue;
        }
        // The first listening starts the count; after a reconnection the last press stands.
        if (!everListened) lastPressNanoseconds_.store(nowNanoseconds());
        everListened = true;
        listening_.store(true);
        Display* display = connection->display();
        std::chrono::steady_clock::time_point lastRead;
        while (!stopping_.load() && !connection->isBroken()) {
            if (XPending(display) == 0) {
                const bool looking = std::chrono::steady_clock::now() - lastRead < quietAfter;
                pollfd descriptor{looking ? -1 : ConnectionNumber(display), POLLIN, 0};
                poll(&descriptor, 1, looking ? lookIntervalMilliseconds : waitSliceMilliseconds);
            }
            if (drainKeyPresses(*connection, opcode)) {
                lastPressNanoseconds_.store(nowNanoseconds());
                lastRead = std::chrono::steady_clock::now();
            }
        }
        listening_.store(false);
    }
}

}  // namespace veltrin
