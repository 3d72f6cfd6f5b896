#include "Platform/X11Host/X11EventTapBackend.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <set>
#include <stop_token>
#include <vector>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include "Platform/X11/VirtualKeyTable.hpp"
#include "Platform/X11/X11Connection.hpp"
#include "Platform/X11Host/X11CaptureRecordMapper.hpp"
#include "Platform/X11Host/X11TapGuardProcess.hpp"

namespace veltrin {

namespace {

// The eventfd that wakes a tap thread for its owner's stop; closed only when the last
// holder lets go, so a late wake never writes to a reused descriptor.
class WakeDescriptor {
public:
    WakeDescriptor() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    WakeDescriptor(const WakeDescriptor&) = delete;
    WakeDescriptor& operator=(const WakeDescriptor&) = delete;

    int fd() const { return fd_; }
    void signal() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(fd_, &one, sizeof one);
    }

private:
    int fd_;
};

// Decides whether the owner asked for the stop.
struct OwnerStopGate {
    std::mutex lock;
    bool cancelled = false;
    std::function<void()> ownerWake;
    bool ownerStopExecuted = false;
};

// How often a run looks for attached devices it does not hold yet.
constexpr int rescanIntervalMilliseconds = 250;
constexpr std::chrono::milliseconds rescanInterval{rescanIntervalMilliseconds};
// While nothing of the host's is held, its input never waits for the tap thread: once the host
// has input, the thread reads what came every look interval instead of being woken by each
// event (a wake the server pays before the host's programs get the event), and waits on the
// connection again once the host has been quiet for a while.
constexpr int unheldLookIntervalMilliseconds = 20;
constexpr std::chrono::seconds unheldQuietAfter{1};

// The dead-man: how long a callback may run, or the tap thread stay away from its poll
// while events wait, before the watchdog lets go of the devices; and how often it looks.
constexpr std::chrono::milliseconds stallLimit{1000};
constexpr std::chrono::milliseconds watchdogInterval{100};
// How long a run of active control waits for an earlier run to let go of the devices: a
// stalled one does by its dead-man.
constexpr std::chrono::milliseconds letGoLimit = stallLimit + 5 * watchdogInterval;

std::int64_t monotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool hasWaitingInput(int fd) {
    pollfd descriptor{fd, POLLIN, 0};
    return poll(&descriptor, 1, 0) > 0 && (descriptor.revents & POLLIN) != 0;
}

bool serverHasExtension(Display* display, const char* name) {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(display, name, &opcode, &event, &error);
}

}  // namespace

class X11EventTapOperation : public std::enable_shared_from_this<X11EventTapOperation> {
public:
    X11EventTapOperation(std::uint64_t generation, std::shared_ptr<EventTapCallbackContext> context,
                            X11EventTapBackend::Options options,
                            std::weak_ptr<X11EventTapBackend::Registry> registry)
        : generation_(generation), context_(std::move(context)), options_(std::move(options)),
          registry_(std::move(registry)) {}

    // Before the run starts.
    void setCallbacks(EventTapBackend::Completion completion, EventTapBackend::Termination termination) {
        completion_ = std::move(completion);
        termination_ = std::move(termination);
    }

    void run();
    void cancel();
    // Hands the context the way to this run's holds (before the run starts).
    void holdThroughContext() {
        std::weak_ptr<X11EventTapOperation> weak = weak_from_this();
        context_->setLiveHold([weak](bool hold, EventTapCallbackContext::HoldAnswer answer) {
            if (const auto self = weak.lock()) return self->requestHold(hold, std::move(answer));
            answer(!hold);
        });
        context_->setLivePostHome([weak] {
            if (const auto self = weak.lock()) self->holdWake_->signal();
        });
    }
    // No more holds: every request waiting is answered (a hold as refused).
    void closeHolds();
    // Any thread: asks the tap thread to hold the devices or let them go.
    void requestHold(bool hold, EventTapCallbackContext::HoldAnswer answer);
    std::optional<unsigned long> clientResource() const {
        std::lock_guard guard(lock_);
        return clientResource_;
    }

private:
    enum class LoopEnd { ownerStop, lost };

    bool prepare(Display* display);
    void findOwnXTestDevices(Display* display);
    bool grab(Display* display, const X11InputDevice& device);
    // Observes a physical device from now on.
    void track(Display* display, const X11InputDevice& device);
    // Takes or lets go of the devices as last asked, and answers the requests. A hold waits
    // until the host holds nothing pressed on them: a key the host saw go down must come up
    // on the host, and a grabbed device's release would reach only the tap.
    void applyHoldDemand(Display* display);
    bool takeDevices(Display* display);
    void letGoOfHeldDevices(Display* display);
    // The events already queued, handled before a hold is answered.
    bool drainQueued(Display* display);
    // Whether the grab delivered the device's events at the request serial `serial`.
    bool grabbedAt(int device, unsigned long serial) const;
    // Keys and buttons, and motion, of a device the grab did not deliver: the host has them.
    void handleRawInput(Display* display, const XIRawEvent& event, unsigned long serial);
    // Probe mode: grabs only the probe's own pointer, so the probe never reaches a program.
    bool grabProbeDevice(Display* display);
    void ungrabAll(Display* display);
    // Posts the release of every key and button the tap holds through XTest, once.
    void releaseHeld(Display* display);
    // A key or button the host saw go down whose release the grab caught: the host's master
    // still counts it down, and only a release reaches the host, never a second press.
    void releaseOnHost(Display* display, bool isKey, unsigned detail);
    bool holdsAnything() {
        std::lock_guard guard(heldLock_);
        return !heldKeys_.empty() || !heldButtons_.empty();
    }
    LoopEnd loop(X11Connection& connection, const WakeDescriptor& wake);
    // The watchdog's thread body while an active-control run holds the devices.
    void watch(std::stop_token stop);
    // Shuts the tap's connection down, which makes the server drop every grab it holds,
    // and reports the tap disabled by timeout to the owner. Watchdog thread only.
    void releaseStalledTap();
    // The guard process outside: started with the run (tap thread, before the watchdog), told of
    // each hold before its grabs and of each let-go after its ungrabs (tap thread), and beaten
    // by the watchdog. A hold is taken only with a guard that heard it; a guard that cannot hear
    // is replaced. False from `holdGuarded` when the hold must be refused, and from `keepGuard`
    // when the devices are held and no guard watches them any more.
    void startOutsideGuard();
    bool holdGuarded();
    void letGoGuarded();
    bool keepGuard();
    // Under guardLock_: a new guard told `holding`, or why there is none.
    std::expected<void, std::error_code> replaceGuardLocked(bool holding);
    // Ends the run as lost (the server drops its grabs): no guard watches the devices it holds.
    // Watchdog thread only.
    void letGoUnguarded();
    // False when the run must end: a new physical device could not be grabbed.
    bool handle(Display* display, XGenericEventCookie& cookie, unsigned long serial);
    void handleDeviceEvent(Display* display, const XIDeviceEvent& event);
    void handleRawMotion(Display* display, const XIRawEvent& event, unsigned long serial);
    // The callback swallowed an event of a grabbed device.
    void swallowed(Display* display);
    bool handleHierarchy(Display* display, const XIHierarchyEvent& event);
    // Grabs every attached physical device not yet grabbed; false when one is refused.
    bool grabNewDevices(Display* display);
    // What the callback decided may have given held keys back to the host: they are posted
    // before the event itself, should it pass.
    bool decide(Display* display, const CapturedEventRecord& record) {
        callbackSince_.store(monotonicNanoseconds(), std::memory_order_relaxed);
        const bool passes = veltrinInputTapCallback(context_.get(), record);
        callbackSince_.store(0, std::memory_order_relaxed);
        postOwedHome(display);
        return passes;
    }
    // Posts the keys the owner owes the host, in order, through XTest.
    void postOwedHome(Display* display);
    // Only active control holds the physical devices (while asked to); the probe mode holds
    // the probe's pointer.
    bool grabs() const { return context_->operatingMode == EventTapOperatingMode::activeControl; }
    bool cancelled() {
        std::lock_guard guard(gate_.lock);
        return gate_.cancelled;
    }
    // Waits until no earlier run of the backend may hold the devices (or the owner stops this
    // one, or the wait has gone on for longer than a stalled run can hold them), then counts
    // this run as holding them.
    void awaitDevicesThenHold();
    // This run holds no grab any more; a run waiting to grab goes ahead.
    void letGoOfDevices();

    mutable std::mutex lock_;
    const std::uint64_t generation_;
    const std::shared_ptr<EventTapCallbackContext> context_;
    EventTapBackend::Completion completion_;
    EventTapBackend::Termination termination_;
    const X11EventTapBackend::Options options_;
    OwnerStopGate gate_;
    const std::weak_ptr<X11EventTapBackend::Registry> registry_;
    std::optional<unsigned long> clientResource_;  // guarded by lock_

    // The dead-man's marks, written by the tap thread, read by the watchdog: when the
    // callback under way started, and when the thread last came back to its connection
    // (0: none under way, waiting in poll).
    std::atomic<std::int64_t> callbackSince_{0};
    std::atomic<std::int64_t> turnSince_{0};
    // The tap connection's socket while the watchdog may shut it down (-1 once the run ends).
    std::mutex connectionLock_;
    int connectionFD_ = -1;  // guarded by connectionLock_
    std::atomic<bool> timedOut_{false};
    // The dead-man outside this process: made before the watchdog starts, which beats it, and
    // dropped once the run has let go. The tap thread and the watchdog both beat and replace it.
    std::mutex guardLock_;
    std::unique_ptr<X11TapGuardProcess> outsideGuard_;  // guarded by guardLock_
    // The tap connection's socket a guard is given: set before the watchdog starts and open
    // until after it has ended.
    int guardedConnection_ = -1;

    // The owner's hold requests: the tap thread applies the last one and answers them all.
    const std::shared_ptr<WakeDescriptor> holdWake_ = std::make_shared<WakeDescriptor>();
    std::mutex holdLock_;
    bool holdWanted_ = false;                                                          // guarded by holdLock_
    bool holdClosed_ = false;                                                          // guarded by holdLock_
    std::vector<std::pair<bool, EventTapCallbackContext::HoldAnswer>> holdAnswers_;  // guarded by holdLock_
    // True from the first grab of a hold until its devices are let go: the dead-man watches then
    // only. Changed under guardLock_ while the run has a watchdog, so the guard hears each change.
    std::atomic<bool> holding_{false};
    // A hold asked for that waits until the host holds nothing. Tap thread only.
    bool holdWaiting_ = false;

    // The tap thread's own state.
    int xiOpcode_ = 0;
    // The XTEST slaves this connection's posts come from (-1: not found).
    int xtestKeyboard_ = -1;
    int xtestPointer_ = -1;
    std::set<int> grabbed_;
    // The physical devices the run observes, and the request serials over which each was grabbed.
    std::set<int> tracked_;
    std::map<int, std::pair<unsigned long, unsigned long>> grabSpans_;
    // Keys and buttons (device, detail) the host saw go down and not yet up.
    std::set<std::pair<int, unsigned>> hostHeldKeys_;
    std::set<std::pair<int, unsigned>> hostHeldButtons_;
    std::optional<X11CaptureRecordMapper> mapper_;
    int probeDevice_ = -1;
    // Pressed through XTest by this tap and not yet released; the watchdog takes them too.
    std::mutex heldLock_;
    std::set<unsigned> heldKeys_;     // guarded by heldLock_
    std::set<unsigned> heldButtons_;  // guarded by heldLock_
    // Released on the host when the callback turned to swallowing, still held by the person:
    // their own release, should it pass, is not posted a second time. Tap thread only.
    std::set<unsigned> keysReleasedEarly_;
    std::set<unsigned> buttonsReleasedEarly_;
};

bool X11EventTapOperation::prepare(Display* display) {
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &xiOpcode_, &event, &error)) return false;
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 2)) return false;
    int xtestEvent = 0, xtestError = 0, xtestMajor = 0, xtestMinor = 0;
    if (!XTestQueryExtension(display, &xtestEvent, &xtestError, &xtestMajor, &xtestMinor)) return false;
    // XWayland's grabs hold only X clients' input: no tap there.
    if (serverHasExtension(display, "XWAYLAND")) return false;

    findOwnXTestDevices(display);

    X11CaptureSources sources;
    if (const auto& identity = context_->codec.privateProbeIdentity();
        identity && context_->operatingMode == EventTapOperatingMode::preparingControlProbe) {
        if (identity->sourceStateID > 0 && identity->sourceStateID <= 0xFFFF) {
            probeDevice_ = static_cast<int>(identity->sourceStateID);
            sources.probeDevice = probeDevice_;
            sources.processID = identity->sourceUnixProcessID;
            sources.pendingProbeMarker = identity->userData;
        }
    }
    mapper_.emplace(std::move(sources));

    // Devices coming and going, of every device. Raw input only of each observed physical
    // device (`track`): no master's copy of it, no other program's XTest input, each event
    // the server writes to this client one the run uses; the probe mode sees the probe's motion.
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_HierarchyChanged);
    XIEventMask eventMask{XIAllDevices, static_cast<int>(sizeof mask), mask};
    XISelectEvents(display, DefaultRootWindow(display), &eventMask, 1);
    if (probeDevice_ >= 0) {
        unsigned char probeMask[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(probeMask, XI_RawMotion);
        XIEventMask probeEventMask{probeDevice_, static_cast<int>(sizeof probeMask), probeMask};
        XISelectEvents(display, DefaultRootWindow(display), &probeEventMask, 1);
    }
    return true;
}

void X11EventTapOperation::findOwnXTestDevices(Display* display) {
    int masterPointer = 0;
    if (!XIGetClientPointer(display, None, &masterPointer)) return;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    int masterKeyboard = -1;
    for (int i = 0; devices && i < count; ++i) {
        if (devices[i].deviceid == masterPointer) masterKeyboard = devices[i].attachment;
    }
    for (int i = 0; devices && i < count; ++i) {
        const XIDeviceInfo& device = devices[i];
        const bool slave = device.use == XISlaveKeyboard || device.use == XISlavePointer;
        if (!slave || isPhysicalX11InputDevice(display, device)) continue;
        if (device.use == XISlaveKeyboard && device.attachment == masterKeyboard) xtestKeyboard_ = device.deviceid;
        if (device.use == XISlavePointer && device.attachment == masterPointer) xtestPointer_ = device.deviceid;
    }
    if (devices) XIFreeDeviceInfo(devices);
}

void X11EventTapOperation::releaseOnHost(Display* display, bool isKey, unsigned detail) {
    const auto post = [&](bool press) {
        isKey ? XTestFakeKeyEvent(display, detail, press, CurrentTime)
              : XTestFakeButtonEvent(display, detail, press, CurrentTime);
    };
    // XTest posts a release only of what its device holds: the device is made to hold it under a
    // grab of the tap's own, which the press reaches instead of any program, then posts the
    // release to the master. The server grab keeps other clients' posts out of that moment.
    const int device = isKey ? xtestKeyboard_ : xtestPointer_;
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask nothing{device, static_cast<int>(sizeof mask), mask};
    XGrabServer(display);
    const bool swallowed = device >= 0 && XIGrabDevice(display, device, DefaultRootWindow(display), CurrentTime, None,
                                                       XIGrabModeAsync, XIGrabModeAsync, False, &nothing) == GrabSuccess;
    // Without that grab, a second press is the lesser harm than a key left held.
    post(true);
    if (swallowed) XIUngrabDevice(display, device, CurrentTime);
    post(false);
    XUngrabServer(display);
    XFlush(display);
    std::lock_guard guard(heldLock_);
    isKey ? (void)heldKeys_.erase(detail) : (void)heldButtons_.erase(detail);
}

bool X11EventTapOperation::grab(Display* display, const X11InputDevice& device) {
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : {XI_KeyPress, XI_KeyRelease, XI_ButtonPress, XI_ButtonRelease, XI_RawMotion}) XISetMask(mask, type);
    XIEventMask eventMask{device.deviceID, static_cast<int>(sizeof mask), mask};
    const unsigned long serial = NextRequest(display);
    const Status status = XIGrabDevice(display, device.deviceID, DefaultRootWindow(display), CurrentTime, None,
                                       XIGrabModeAsync, XIGrabModeAsync, False, &eventMask);
    if (status != GrabSuccess) return false;
    grabbed_.insert(device.deviceID);
    grabSpans_[device.deviceID] = {serial, std::numeric_limits<unsigned long>::max()};
    return true;
}

void X11EventTapOperation::track(Display* display, const X11InputDevice& device) {
    if (!tracked_.insert(device.deviceID).second) return;
    // What the host is given while no grab holds the device, and the grabbed device's motion.
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion}) {
        XISetMask(mask, type);
    }
    XIEventMask eventMask{device.deviceID, static_cast<int>(sizeof mask), mask};
    XISelectEvents(display, DefaultRootWindow(display), &eventMask, 1);
    std::optional<X11AbsolutePointer> absolute;
    if (device.absolute) {
        // A position over the device's whole span is a move across the whole screen.
        const int screen = DefaultScreen(display);
        const double width = DisplayWidth(display, screen);
        const double height = DisplayHeight(display, screen);
        absolute = X11AbsolutePointer{device.axisSpanX > 0 && width > 0 ? device.axisSpanX / width : 1,
                                      device.axisSpanY > 0 && height > 0 ? device.axisSpanY / height : 1};
    }
    mapper_->addGrabbedDevice(device.deviceID, absolute);
}

bool X11EventTapOperation::grabProbeDevice(Display* display) {
    if (probeDevice_ < 0 || grabbed_.contains(probeDevice_)) return true;
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawMotion);
    XIEventMask eventMask{probeDevice_, static_cast<int>(sizeof mask), mask};
    const Status status = XIGrabDevice(display, probeDevice_, DefaultRootWindow(display), CurrentTime, None,
                                       XIGrabModeAsync, XIGrabModeAsync, False, &eventMask);
    if (status != GrabSuccess) return false;
    grabbed_.insert(probeDevice_);  // not a physical device: the mapper keeps the probe's marks
    return true;
}

void X11EventTapOperation::ungrabAll(Display* display) {
    for (int device : grabbed_) {
        if (auto span = grabSpans_.find(device); span != grabSpans_.end()) span->second.second = NextRequest(display);
        XIUngrabDevice(display, device, CurrentTime);
    }
    grabbed_.clear();
}

bool X11EventTapOperation::grabbedAt(int device, unsigned long serial) const {
    const auto span = grabSpans_.find(device);
    return span != grabSpans_.end() && serial >= span->second.first && serial < span->second.second;
}

void X11EventTapOperation::closeHolds() {
    std::vector<std::pair<bool, EventTapCallbackContext::HoldAnswer>> answers;
    {
        std::lock_guard guard(holdLock_);
        holdClosed_ = true;
        answers.swap(holdAnswers_);
    }
    for (auto& [hold, answer] : answers) answer(!hold);
}

void X11EventTapOperation::requestHold(bool hold, EventTapCallbackContext::HoldAnswer answer) {
    {
        std::unique_lock guard(holdLock_);
        if (holdClosed_ || (!hold && !holdWanted_ && holdAnswers_.empty() && !holding_.load())) {
            guard.unlock();
            return answer(!hold);  // no run to hold the devices, or nothing held
        }
        holdWanted_ = hold;
        holdAnswers_.emplace_back(hold, std::move(answer));
    }
    holdWake_->signal();
}

void X11EventTapOperation::applyHoldDemand(Display* display) {
    bool wanted = false;
    {
        std::lock_guard guard(holdLock_);
        wanted = holdWanted_;
    }
    if (!wanted) holdWaiting_ = false;  // a hold given up while it waited
    if (wanted && !holding_.load()) {
        if (!takeDevices(display)) return;  // answered once the host holds nothing
    } else if (!wanted && holding_.load()) {
        letGoOfHeldDevices(display);
    }
    std::vector<std::pair<bool, EventTapCallbackContext::HoldAnswer>> answers;
    {
        std::lock_guard guard(holdLock_);
        // A request that came meanwhile is applied on its own wake.
        if (holdWanted_ != holding_.load()) return;
        answers.swap(holdAnswers_);
    }
    for (auto& [hold, answer] : answers) answer(hold == holding_.load());
}

bool X11EventTapOperation::takeDevices(Display* display) {
    holdWaiting_ = true;
    if (!hostHeldKeys_.empty() || !hostHeldButtons_.empty()) return false;
    // The guard outside hears of the hold before any grab: a stop from here on is bounded.
    // Without one the devices are not taken: a stopped process would keep them.
    const bool guarded = holdGuarded();
    callbackSince_.store(monotonicNanoseconds(), std::memory_order_relaxed);
    const bool grabbed = guarded && grabNewDevices(display) && XSync(display, False) && drainQueued(display);
    callbackSince_.store(0, std::memory_order_relaxed);
    // A press the host was given before the grab came in: let go, and try again once it is up.
    if (grabbed && hostHeldKeys_.empty() && hostHeldButtons_.empty()) {
        holdWaiting_ = false;
        return true;
    }
    letGoOfHeldDevices(display);
    if (!grabbed) {
        holdWaiting_ = false;
        std::vector<std::pair<bool, EventTapCallbackContext::HoldAnswer>> answers;
        {
            std::lock_guard guard(holdLock_);
            if (holdWanted_) answers.swap(holdAnswers_);
            holdWanted_ = false;
        }
        for (auto& [hold, answer] : answers) answer(!hold);
    }
    return false;
}

void X11EventTapOperation::letGoOfHeldDevices(Display* display) {
    releaseHeld(display);
    ungrabAll(display);
    keysReleasedEarly_.clear();
    buttonsReleasedEarly_.clear();
    XSync(display, False);
    letGoGuarded();
}

bool X11EventTapOperation::drainQueued(Display* display) {
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie& cookie = event.xcookie;
        if (cookie.type != GenericEvent || cookie.extension != xiOpcode_ || !XGetEventData(display, &cookie)) continue;
        const bool keepRunning = handle(display, cookie, cookie.serial);
        XFreeEventData(display, &cookie);
        if (!keepRunning) return false;
    }
    return true;
}

void X11EventTapOperation::releaseHeld(Display* display) {
    std::set<unsigned> keys;
    std::set<unsigned> buttons;
    {
        std::lock_guard guard(heldLock_);
        keys.swap(heldKeys_);
        buttons.swap(heldButtons_);
    }
    for (unsigned key : keys) XTestFakeKeyEvent(display, key, False, CurrentTime);
    for (unsigned button : buttons) XTestFakeButtonEvent(display, button, False, CurrentTime);
}

void X11EventTapOperation::run() {
    auto connection = X11Connection::open(options_.displayName);
    auto wake = std::make_shared<WakeDescriptor>();
    if (!connection || wake->fd() < 0 || holdWake_->fd() < 0 || !prepare(connection->display())) {
        closeHolds();
        completion_(generation_, false);
        return;
    }
    Display* display = connection->display();
    {
        std::lock_guard guard(lock_);
        clientResource_ = XCreatePixmap(display, DefaultRootWindow(display), 1, 1, DefaultDepth(display, 0));
    }
    bool cancelledNow = false;
    {
        std::lock_guard guard(gate_.lock);
        gate_.ownerWake = [wake] { wake->signal(); };
        cancelledNow = gate_.cancelled;
    }
    const auto endWithoutInstalling = [&] {
        closeHolds();
        ungrabAll(display);
        connection->sync();
        {
            std::lock_guard guard(guardLock_);
            outsideGuard_.reset();
        }
        letGoOfDevices();
        {
            std::lock_guard guard(lock_);
            clientResource_.reset();
        }
        completion_(generation_, false);
    };
    if (cancelledNow) return endWithoutInstalling();
    if (grabs()) {
        awaitDevicesThenHold();
        if (cancelled()) return endWithoutInstalling();
    }

    // The dead-man watches from the first grab on: the grabs and the owner's completion
    // (which reads the baseline) count as one callback.
    std::jthread watchdog;
    if (grabs()) {
        {
            std::lock_guard guard(connectionLock_);
            connectionFD_ = ConnectionNumber(display);
        }
        // And one outside this process, for when the whole of it stops.
        guardedConnection_ = ConnectionNumber(display);
        startOutsideGuard();
        watchdog = std::jthread([this](std::stop_token stop) { watch(stop); });
    }
    const auto stopWatchdog = [&] {
        {
            std::lock_guard guard(connectionLock_);
            connectionFD_ = -1;
        }
        if (watchdog.joinable()) {
            watchdog.request_stop();
            watchdog.join();
        }
        // The run lets go on its own from here: the guard waits for it.
        std::lock_guard guard(guardLock_);
        if (outsideGuard_) (void)outsideGuard_->beat(false);
    };
    callbackSince_.store(monotonicNanoseconds(), std::memory_order_relaxed);
    if (!grabNewDevices(display) || !connection->sync() || cancelled()) {
        callbackSince_.store(0, std::memory_order_relaxed);
        stopWatchdog();
        return endWithoutInstalling();
    }
    completion_(generation_, true);
    callbackSince_.store(0, std::memory_order_relaxed);
    loop(*connection, *wake);
    stopWatchdog();

    bool expected = false;
    {
        std::lock_guard guard(gate_.lock);
        expected = gate_.ownerStopExecuted;
        gate_.ownerWake = nullptr;
    }
    if (!connection->isBroken()) {
        releaseHeld(display);
        ungrabAll(display);
        connection->sync();
    }
    // Ungrabbed, or dropped by the server with the connection.
    holding_.store(false);
    {
        std::lock_guard guard(guardLock_);
        outsideGuard_.reset();
    }
    letGoOfDevices();
    closeHolds();
    if (connection->isBroken() && holdsAnything()) {
        // The server dropped the grabs with the connection, but the XTest devices still hold
        // what this tap pressed through them: release it through a connection of its own.
        if (auto fresh = X11Connection::open(options_.displayName)) {
            releaseHeld(fresh->display());
            fresh->sync();
        }
    }
    {
        std::lock_guard guard(lock_);
        clientResource_.reset();
    }
    connection.reset();
    // A run the watchdog ended was reported to the owner as disabled by timeout already.
    termination_(generation_, expected || timedOut_.load());
}

void X11EventTapOperation::watch(std::stop_token stop) {
    std::mutex sleepLock;
    std::condition_variable_any sleeper;
    const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(stallLimit).count();
    bool unguarded = false;
    for (;;) {
        {
            std::unique_lock guard(sleepLock);
            if (sleeper.wait_for(guard, stop, watchdogInterval, [] { return false; })) return;
            if (stop.stop_requested()) return;
        }
        // Once let go for want of a guard, it still looks for a stalled callback to report.
        if (!unguarded && !keepGuard()) {
            unguarded = true;
            letGoUnguarded();
        }
        // Without a grab the host's input never waits for the tap: nothing to let go of.
        if (!holding_.load()) continue;
        const std::int64_t now = monotonicNanoseconds();
        const std::int64_t callback = callbackSince_.load(std::memory_order_relaxed);
        const std::int64_t turn = turnSince_.load(std::memory_order_relaxed);
        bool stalled = callback != 0 && now - callback > limit;
        if (!stalled && turn != 0 && now - turn > limit) {
            std::lock_guard guard(connectionLock_);
            stalled = connectionFD_ >= 0 && hasWaitingInput(connectionFD_);
        }
        if (stalled) return releaseStalledTap();
    }
}

void X11EventTapOperation::startOutsideGuard() {
    std::string line;
    {
        std::lock_guard guard(guardLock_);
        const auto started = replaceGuardLocked(false);
        if (!started) line = started.error().message();
    }
    // The run goes on: it holds nothing yet, and each hold asks for a guard again.
    if (!line.empty() && options_.log) {
        options_.log->write("input: the event tap's guard process could not start",
                            line + "; the devices are not held without one");
    }
}

bool X11EventTapOperation::holdGuarded() {
    // The probe mode grabs none of the person's devices: it has no guard.
    if (guardedConnection_ < 0) {
        holding_.store(true);
        return true;
    }
    std::optional<std::error_code> ended;
    std::expected<void, std::error_code> guarded;
    {
        std::lock_guard guard(guardLock_);
        if (outsideGuard_) {
            guarded = outsideGuard_->beat(true);
            if (!guarded) {
                // It ended since the watchdog's last beat.
                ended = guarded.error();
                outsideGuard_.reset();
            }
        }
        if (!outsideGuard_) guarded = replaceGuardLocked(true);
        if (guarded) holding_.store(true);
    }
    if (!options_.log) return guarded.has_value();
    if (!guarded) {
        options_.log->write("input: the event tap refused to hold the devices",
                            (ended ? "its guard process ended (a beat was refused: " + ended->message() + ") and " : "") +
                                "no guard process could start: " + guarded.error().message());
    } else if (ended) {
        options_.log->write("input: the event tap's guard process ended",
                            "a beat was refused (" + ended->message() + "); a new one watches the run");
    }
    return guarded.has_value();
}

void X11EventTapOperation::letGoGuarded() {
    std::lock_guard guard(guardLock_);
    holding_.store(false);
    // A guard that cannot hear this is replaced by the watchdog's next beat.
    if (outsideGuard_) (void)outsideGuard_->beat(false);
}

bool X11EventTapOperation::keepGuard() {
    std::string line;
    bool kept = true;
    {
        std::lock_guard guard(guardLock_);
        const bool holding = holding_.load();
        if (!outsideGuard_) return !holding;
        const auto beaten = outsideGuard_->beat(holding);
        if (beaten) return true;
        // It ended (killed, by a person or the out-of-memory killer): reaped, and replaced.
        outsideGuard_.reset();
        const auto replaced = replaceGuardLocked(holding);
        line = "a beat was refused (" + beaten.error().message() + "); ";
        if (replaced) {
            line += "a new one watches the run";
        } else {
            line += "no new one could start (" + replaced.error().message() + ")";
            line += holding ? ": the devices are let go" : "; the devices are not held without one";
            kept = !holding;
        }
    }
    if (options_.log) options_.log->write("input: the event tap's guard process ended", line);
    return kept;
}

std::expected<void, std::error_code> X11EventTapOperation::replaceGuardLocked(bool holding) {
    auto started = options_.startGuard(guardedConnection_, stallLimit);
    if (!started) return std::unexpected(started.error());
    if (auto beaten = (*started)->beat(holding); !beaten) return std::unexpected(beaten.error());
    outsideGuard_ = std::move(*started);
    return {};
}

void X11EventTapOperation::letGoUnguarded() {
    std::lock_guard guard(connectionLock_);
    if (connectionFD_ < 0) return;  // the run is ending on its own
    // The tap thread finds its connection lost and ends the run as an unexpected end.
    shutdown(connectionFD_, SHUT_RDWR);
}

void X11EventTapOperation::releaseStalledTap() {
    {
        std::lock_guard guard(connectionLock_);
        if (connectionFD_ < 0) return;  // the run is ending on its own
        // Both directions: the server sees the client gone and drops its grabs; the tap
        // thread's next request fails and its run ends as lost.
        shutdown(connectionFD_, SHUT_RDWR);
        timedOut_.store(true);
    }
    letGoOfDevices();
    // The person's releases went to the stalled connection: what the tap pressed on the
    // host is released here, through a connection of the watchdog's own.
    if (holdsAnything()) {
        if (auto fresh = X11Connection::open(options_.displayName)) {
            releaseHeld(fresh->display());
            fresh->sync();
        }
    }
    bool active = false;
    {
        std::lock_guard guard(context_->fence->lock);
        active = context_->fence->active;
    }
    if (!active) return;  // the owner has let go of this start already
    // Whatever the stalled callback returns to, it swallows: the devices are the host's.
    context_->consumeOnlyGuard.store(true);
    context_->emergency(EventTapEmergencyReason::disabledByTimeout);
}

X11EventTapOperation::LoopEnd X11EventTapOperation::loop(X11Connection& connection, const WakeDescriptor& wake) {
    Display* display = connection.display();
    auto lastRescan = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastInput;
    for (;;) {
        turnSince_.store(monotonicNanoseconds(), std::memory_order_relaxed);
        while (!connection.isBroken() && XPending(display) > 0) {
            lastInput = std::chrono::steady_clock::now();
            XEvent event;
            XNextEvent(display, &event);
            turnSince_.store(monotonicNanoseconds(), std::memory_order_relaxed);
            XGenericEventCookie& cookie = event.xcookie;
            if (cookie.type != GenericEvent || cookie.extension != xiOpcode_ || !XGetEventData(display, &cookie)) {
                continue;
            }
            const bool keepRunning = handle(display, cookie, cookie.serial);
            XFreeEventData(display, &cookie);
            if (!keepRunning) return LoopEnd::lost;
        }
        if (connection.isBroken()) return LoopEnd::lost;
        if (holdWaiting_ && hostHeldKeys_.empty() && hostHeldButtons_.empty()) {
            applyHoldDemand(display);
            if (connection.isBroken()) return LoopEnd::lost;
            continue;  // what came in while it grabbed
        }
        XFlush(display);

        const bool looking = grabs() && !holding_.load() && !holdWaiting_ &&
                             std::chrono::steady_clock::now() - lastInput < unheldQuietAfter;
        pollfd descriptors[3] = {{looking ? -1 : ConnectionNumber(display), POLLIN, 0},
                                 {wake.fd(), POLLIN, 0},
                                 {holdWake_->fd(), POLLIN, 0}};
        turnSince_.store(0, std::memory_order_relaxed);
        const int ready = poll(descriptors, 3, looking ? unheldLookIntervalMilliseconds : rescanIntervalMilliseconds);
        turnSince_.store(monotonicNanoseconds(), std::memory_order_relaxed);
        if (ready < 0) continue;  // interrupted
        // Every rescan interval, busy or not: the host's own input keeps the connection busy.
        if (const auto now = std::chrono::steady_clock::now(); now - lastRescan >= rescanInterval) {
            lastRescan = now;
            if (!grabNewDevices(display)) return LoopEnd::lost;
        }
        if (ready == 0) continue;
        if (descriptors[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = read(wake.fd(), &count, sizeof count);
            postOwedHome(display);  // asked for before the stop, maybe on the same turn
            std::lock_guard guard(gate_.lock);
            gate_.ownerStopExecuted = true;
            return LoopEnd::ownerStop;
        }
        if (descriptors[2].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = read(holdWake_->fd(), &count, sizeof count);
            postOwedHome(display);
            applyHoldDemand(display);
            continue;
        }
        if (descriptors[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            XPending(display);  // lets Xlib see the end and mark the connection broken
            if (!connection.isBroken()) return LoopEnd::lost;
        }
    }
}

bool X11EventTapOperation::handle(Display* display, XGenericEventCookie& cookie, unsigned long serial) {
    switch (cookie.evtype) {
        case XI_KeyPress:
        case XI_KeyRelease:
        case XI_ButtonPress:
        case XI_ButtonRelease: handleDeviceEvent(display, *static_cast<const XIDeviceEvent*>(cookie.data)); return true;
        case XI_RawMotion: handleRawMotion(display, *static_cast<const XIRawEvent*>(cookie.data), serial); return true;
        case XI_RawKeyPress:
        case XI_RawKeyRelease:
        case XI_RawButtonPress:
        case XI_RawButtonRelease: handleRawInput(display, *static_cast<const XIRawEvent*>(cookie.data), serial); return true;
        case XI_HierarchyChanged: return handleHierarchy(display, *static_cast<const XIHierarchyEvent*>(cookie.data));
        default: return true;
    }
}

void X11EventTapOperation::handleDeviceEvent(Display* display, const XIDeviceEvent& event) {
    // Only a grab delivers these (also those queued before it ended); anything else is not ours to decide.
    if (!tracked_.contains(event.deviceid) || event.sourceid != event.deviceid) return;
    const bool isKey = event.evtype == XI_KeyPress || event.evtype == XI_KeyRelease;
    const bool press = event.evtype == XI_KeyPress || event.evtype == XI_ButtonPress;
    const auto record = mapper_->record(event);
    if (!press && event.detail >= 0 && event.detail <= 255) {
        // Went down on the host just before the grab came in: it comes up on the host.
        auto& hostHeld = isKey ? hostHeldKeys_ : hostHeldButtons_;
        const auto detail = static_cast<unsigned>(event.detail);
        if (hostHeld.erase({event.deviceid, detail}) > 0) {
            if (record) decide(display, *record);
            if (timedOut_.load()) return;
            releaseOnHost(display, isKey, detail);
            return;
        }
    }
    if (record && !decide(display, *record)) return swallowed(display);
    if (timedOut_.load()) return;  // the watchdog let go of this run while the callback ran
    if (event.detail < 0 || event.detail > 255) return;
    const auto detail = static_cast<unsigned>(event.detail);
    auto& releasedEarly = isKey ? keysReleasedEarly_ : buttonsReleasedEarly_;
    if (releasedEarly.erase(detail) > 0 && !press) return;
    if (isKey) {
        if (press && (event.flags & XIKeyRepeat) != 0) return;  // the XTest keyboard repeats by itself
        XTestFakeKeyEvent(display, detail, press, CurrentTime);
        std::lock_guard guard(heldLock_);
        press ? (void)heldKeys_.insert(detail) : (void)heldKeys_.erase(detail);
    } else {
        XTestFakeButtonEvent(display, detail, press, CurrentTime);
        std::lock_guard guard(heldLock_);
        if (detail < 4 || detail > 7) press ? (void)heldButtons_.insert(detail) : (void)heldButtons_.erase(detail);
    }
}

void X11EventTapOperation::postOwedHome(Display* display) {
    if (timedOut_.load()) return;
    for (const InputEvent& event : context_->takeInputOwedHome()) {
        const auto* down = std::get_if<InputEvent::KeyDown>(&event.value);
        const auto* up = std::get_if<InputEvent::KeyUp>(&event.value);
        if (!down && !up) continue;
        const auto evdev = virtual_key_table::evdevKeyCode(down ? down->payload.keyCode : up->payload.keyCode);
        if (!evdev) continue;
        const unsigned detail = *evdev + 8u;  // X keycodes are the input codes offset by 8
        XTestFakeKeyEvent(display, detail, down != nullptr, CurrentTime);
        std::lock_guard guard(heldLock_);
        down ? (void)heldKeys_.insert(detail) : (void)heldKeys_.erase(detail);
    }
}

void X11EventTapOperation::swallowed(Display* display) {
    // From passing to swallowing: the host must not keep what it was given, or a held
    // Control or a dragged button would shape whatever reaches it next.
    if (timedOut_.load()) return;
    {
        std::lock_guard guard(heldLock_);
        keysReleasedEarly_.insert(heldKeys_.begin(), heldKeys_.end());
        buttonsReleasedEarly_.insert(heldButtons_.begin(), heldButtons_.end());
    }
    releaseHeld(display);
}

void X11EventTapOperation::handleRawInput(Display* display, const XIRawEvent& event, unsigned long serial) {
    if (event.deviceid != event.sourceid || !tracked_.contains(event.sourceid) || grabbedAt(event.sourceid, serial)) {
        return;
    }
    if (event.detail < 0 || event.detail > 255) return;
    const bool isKey = event.evtype == XI_RawKeyPress || event.evtype == XI_RawKeyRelease;
    const bool press = event.evtype == XI_RawKeyPress || event.evtype == XI_RawButtonPress;
    const auto detail = static_cast<unsigned>(event.detail);
    if (isKey || detail < 4 || detail > 7) {
        auto& hostHeld = isKey ? hostHeldKeys_ : hostHeldButtons_;
        press ? (void)hostHeld.insert({event.sourceid, detail}) : (void)hostHeld.erase({event.sourceid, detail});
    }
    // The host has it already: the decision only keeps the router's account.
    if (const auto record = mapper_->record(event)) decide(display, *record);
}

void X11EventTapOperation::handleRawMotion(Display* display, const XIRawEvent& event, unsigned long serial) {
    // Each device's own raw event once: a master repeats its attached slaves' motion.
    if (event.deviceid != event.sourceid) return;
    if (event.sourceid == probeDevice_) {
        if (const auto record = mapper_->record(event)) decide(display, *record);  // swallowed, never posted
        return;
    }
    if (!tracked_.contains(event.sourceid)) return;
    const auto record = mapper_->record(event);
    if (!record) return;
    if (!grabbedAt(event.sourceid, serial)) {
        decide(display, *record);  // the host moved already
        return;
    }
    if (!decide(display, *record)) return swallowed(display);
    if (timedOut_.load()) return;
    if (record->deltaX == 0 && record->deltaY == 0) return;
    XTestFakeRelativeMotionEvent(display, static_cast<int>(record->deltaX), static_cast<int>(record->deltaY),
                                 CurrentTime);
}

bool X11EventTapOperation::handleHierarchy(Display* display, const XIHierarchyEvent& event) {
    bool added = false;
    for (int i = 0; i < event.num_info; ++i) {
        const XIHierarchyInfo& info = event.info[i];
        if (info.flags & (XISlaveRemoved | XIDeviceDisabled)) {
            grabbed_.erase(info.deviceid);
            tracked_.erase(info.deviceid);
            std::erase_if(hostHeldKeys_, [&](const auto& held) { return held.first == info.deviceid; });
            std::erase_if(hostHeldButtons_, [&](const auto& held) { return held.first == info.deviceid; });
            mapper_->removeGrabbedDevice(info.deviceid);
        }
        if (info.flags & (XISlaveAdded | XIDeviceEnabled | XISlaveAttached)) added = true;
    }
    return !added || grabNewDevices(display);
}

bool X11EventTapOperation::grabNewDevices(Display* display) {
    if (!grabs()) return grabProbeDevice(display);
    // Attached devices only: a floating one reaches no program. A device another client
    // holds by a grab of its own floats too, and is attached again, without any hierarchy
    // event, when that grab ends: the loop looks again every rescan interval.
    for (const auto& device : physicalX11InputDevices(display, options_.isPhysical)) {
        if (device.use == XIFloatingSlave || grabbed_.contains(device.deviceID)) continue;
        track(display, device);
        if (holding_.load() && !grab(display, device)) return false;
    }
    return true;
}

void X11EventTapOperation::awaitDevicesThenHold() {
    const auto registry = registry_.lock();
    if (!registry) return;
    std::unique_lock guard(registry->lock);
    const auto othersLetGo = [&] {
        return std::none_of(registry->holdingDevices.begin(), registry->holdingDevices.end(),
                            [&](std::uint64_t g) { return g != generation_; });
    };
    registry->devicesLetGo.wait_for(guard, letGoLimit, [&] {
        // The gate's lock is taken under the registry's only here and in cancel().
        std::lock_guard gate(gate_.lock);
        return gate_.cancelled || othersLetGo();
    });
    registry->holdingDevices.insert(generation_);
}

void X11EventTapOperation::letGoOfDevices() {
    const auto registry = registry_.lock();
    if (!registry) return;
    {
        std::lock_guard guard(registry->lock);
        if (registry->holdingDevices.erase(generation_) == 0) return;
    }
    registry->devicesLetGo.notify_all();
}

void X11EventTapOperation::cancel() {
    context_->setLiveRearm(nullptr);
    context_->setLiveHold(nullptr);
    context_->setLivePostHome(nullptr);
    std::function<void()> wake;
    {
        std::lock_guard guard(gate_.lock);
        gate_.cancelled = true;
        wake = gate_.ownerWake;
    }
    if (wake) wake();
    // A run still waiting for the devices stops waiting.
    if (const auto registry = registry_.lock()) {
        { std::lock_guard guard(registry->lock); }
        registry->devicesLetGo.notify_all();
    }
}

X11EventTapBackend::X11EventTapBackend(Options options) : options_(std::move(options)) {}

X11EventTapBackend::~X11EventTapBackend() {
    std::map<std::uint64_t, std::shared_ptr<X11EventTapOperation>> operations;
    {
        std::lock_guard guard(registry_->lock);
        operations.swap(registry_->operations);
    }
    for (auto& [generation, operation] : operations) operation->cancel();
}

void X11EventTapBackend::start(std::uint64_t generation, std::shared_ptr<EventTapCallbackContext> context,
                                  Completion completion, Termination termination) {
    std::weak_ptr<Registry> weakRegistry = registry_;
    auto forget = [weakRegistry, generation](const X11EventTapOperation* which) {
        auto registry = weakRegistry.lock();
        if (!registry) return;
        std::lock_guard guard(registry->lock);
        auto found = registry->operations.find(generation);
        if (found != registry->operations.end() && found->second.get() == which) registry->operations.erase(found);
    };
    auto operation = std::make_shared<X11EventTapOperation>(generation, std::move(context), options_, registry_);
    const X11EventTapOperation* self = operation.get();
    operation->holdThroughContext();
    operation->setCallbacks(
        [completion = std::move(completion), forget, self](std::uint64_t g, bool installed) {
            completion(g, installed);
            if (!installed) forget(self);
        },
        [termination = std::move(termination), forget, self](std::uint64_t g, bool expected) {
            forget(self);
            termination(g, expected);
        });
    std::shared_ptr<X11EventTapOperation> replaced;
    {
        std::lock_guard guard(registry_->lock);
        auto& slot = registry_->operations[generation];
        replaced = std::move(slot);
        slot = operation;
    }
    if (replaced) replaced->cancel();
    std::thread([operation] { operation->run(); }).detach();
}

void X11EventTapBackend::stop(std::uint64_t generation) {
    std::shared_ptr<X11EventTapOperation> operation;
    {
        std::lock_guard guard(registry_->lock);
        auto found = registry_->operations.find(generation);
        if (found == registry_->operations.end()) return;
        operation = found->second;
    }
    operation->cancel();
}

std::optional<unsigned long> X11EventTapBackend::clientResourceForTesting(std::uint64_t generation) const {
    std::shared_ptr<X11EventTapOperation> operation;
    {
        std::lock_guard guard(registry_->lock);
        auto found = registry_->operations.find(generation);
        if (found == registry_->operations.end()) return std::nullopt;
        operation = found->second;
    }
    return operation->clientResource();
}

}  // namespace veltrin
