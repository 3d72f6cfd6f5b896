#include "Platform/X11Host/X11ScreenSaverMonitor.hpp"

#include <chrono>
#include <utility>

#include <poll.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "Platform/X11/X11Connection.hpp"

namespace veltrin {

namespace {

constexpr int saverWaitSliceMilliseconds = 100;
constexpr auto saverReconnectPause = std::chrono::seconds(1);

// Opens a connection that hears the screen saver of every screen, with the extension's
// event base through `eventBase` and whether the saver is on now through `on`. Nothing
// when there is no display or no screen saver extension.
std::unique_ptr<X11Connection> openSaverListener(const std::string& displayName, int& eventBase, bool& on) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return nullptr;
    Display* display = connection->display();
    const X11Connection::RoundTrip bounded(*connection);
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase)) return nullptr;
    on = false;
    for (int screen = 0; screen < ScreenCount(display); ++screen) {
        const Window root = RootWindow(display, screen);
        XScreenSaverSelectInput(display, root, ScreenSaverNotifyMask);
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        if (info && XScreenSaverQueryInfo(display, root, info) && info->state == ScreenSaverOn) on = true;
        if (info) XFree(info);
    }
    if (!connection->sync()) return nullptr;
    return connection;
}

}  // namespace

// One start's handler. Set inactive by stop; checked on the main executor, where every
// delivery runs, so no handler runs once stop has returned there.
struct X11ScreenSaverMonitor::Delivery {
    std::function<void(ScreenLockState)> handler;
    std::atomic<bool> active{true};
};

X11ScreenSaverMonitor::X11ScreenSaverMonitor(MainExecutor& mainExecutor, std::string displayName)
    : lifeline_(mainExecutor.lifeline()), displayName_(std::move(displayName)) {}

X11ScreenSaverMonitor::~X11ScreenSaverMonitor() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
}

void X11ScreenSaverMonitor::start(std::function<void(ScreenLockState lock)> onChange) {
    auto delivery = std::make_shared<Delivery>();
    delivery->handler = std::move(onChange);
    std::lock_guard lock(mutex_);
    deliveries_.push_back(delivery);
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    } else if (saverOn_.load()) {
        // A lock already in force reaches the newcomer.
        lifeline_->async([delivery] {
            if (delivery->active.load()) delivery->handler(ScreenLockCause::xScreenSaver);
        });
    }
}

void X11ScreenSaverMonitor::stop() {
    std::lock_guard lock(mutex_);
    for (auto& delivery : deliveries_) delivery->active = false;
    deliveries_.clear();
}

void X11ScreenSaverMonitor::deliver(bool locked) {
    std::lock_guard lock(mutex_);
    for (const auto& delivery : deliveries_) {
        lifeline_->async([delivery, locked] {
            if (delivery->active.load()) {
                delivery->handler(locked ? ScreenLockState(ScreenLockCause::xScreenSaver) : std::nullopt);
            }
        });
    }
}

void X11ScreenSaverMonitor::run() {
    while (!stopping_.load()) {
        int eventBase = 0;
        bool on = false;
        auto connection = openSaverListener(displayName_, eventBase, on);
        if (!connection) {
            // Wait for a display, in short steps so that destruction stays prompt.
            const auto until = std::chrono::steady_clock::now() + saverReconnectPause;
            while (!stopping_.load() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(saverWaitSliceMilliseconds));
            }
            continue;
        }
        // A saver already on is a lock in force; one that went off while the connection
        // was lost is an unlock missed.
        if (on != saverOn_.exchange(on) || on) deliver(on);
        listening_.store(true);
        Display* display = connection->display();
        while (!stopping_.load() && !connection->isBroken()) {
            if (XPending(display) == 0) {
                pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
                poll(&descriptor, 1, saverWaitSliceMilliseconds);
            }
            while (!connection->isBroken() && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != eventBase + ScreenSaverNotify) continue;
                const auto& notify = reinterpret_cast<const XScreenSaverNotifyEvent&>(event);
                if (notify.state == ScreenSaverCycle) continue;
                const bool nowOn = notify.state == ScreenSaverOn;
                saverOn_.store(nowOn);
                deliver(nowOn);
            }
        }
        listening_.store(false);
    }
}

}  // namespace veltrin
