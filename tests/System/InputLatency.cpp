#include "System/InputLatency.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string_view>
#include <thread>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace veltrin::testing_system {
namespace {

using Clock = std::chrono::steady_clock;

int deviceNamed(Display* display, std::string_view name) {
    int count = 0;
    int found = -1;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (name == devices[i].name) found = devices[i].deviceid;
    }
    XIFreeDeviceInfo(devices);
    return found;
}

bool hasXInput2(Display* display, int& opcode) {
    int eventBase = 0;
    int errorBase = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &eventBase, &errorBase)) return false;
    int major = 2;
    int minor = 2;
    return XIQueryVersion(display, &major, &minor) == Success;
}

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Letters only, so no shortcut forms.
constexpr int typedLetters[] = {38, 39, 40, 41, 42, 43, 44, 45, 46, 52, 53, 54, 55, 56, 57, 58};

// What a reading of presses costs: a press right after the one before it in the typed order costs
// nothing, one after a break more, a repeat of the key before it less, a press of no typed key most.
constexpr int breakCost = 2;
constexpr int repeatCost = 1;
constexpr int strayCost = 3;

struct PressesRead {
    std::vector<bool> typedKeys;  // which of the typed keys the presses were
    int strays = 0;
};

// The cheapest reading of `pressed` as typed keys in order, none of them `taken`; of readings
// that cost alike, the one that gets furthest. Unique where each stretch of presses between
// breaks is three keys or longer and no three keys in a row of `typed` come twice.
PressesRead readPresses(const std::vector<int>& typed, const std::vector<int>& pressed,
                        const std::vector<bool>& taken) {
    // cost[j * width + k]: the cheapest reading of the first j presses whose last placed press was
    // typed key k - 1 (k = 0: none placed yet).
    const std::size_t width = typed.size() + 1;
    constexpr int unreachable = std::numeric_limits<int>::max() / 2;
    std::vector<int> cost((pressed.size() + 1) * width, unreachable);
    cost[0] = 0;
    const auto placeable = [&](std::size_t k, int key) { return k > 0 && typed[k - 1] == key && !taken[k - 1]; };
    const auto skipCost = [&](std::size_t k, int key) {
        return k > 0 && typed[k - 1] == key ? repeatCost : strayCost;
    };
    for (std::size_t j = 0; j < pressed.size(); ++j) {
        const int* before = &cost[j * width];
        int* after = &cost[(j + 1) * width];
        int beforeBreak = unreachable;  // the cheapest of before[0 .. k - 2]
        for (std::size_t k = 0; k < width; ++k) {
            after[k] = std::min(before[k] + skipCost(k, pressed[j]), unreachable);
            if (placeable(k, pressed[j])) after[k] = std::min({after[k], before[k - 1], beforeBreak + breakCost});
            if (k > 0) beforeBreak = std::min(beforeBreak, before[k - 1]);
        }
    }
    PressesRead read{std::vector<bool>(typed.size(), false), 0};
    const int* end = &cost[pressed.size() * width];
    std::size_t k = 0;
    for (std::size_t at = 0; at < width; ++at) {
        if (end[at] <= end[k]) k = at;
    }
    for (std::size_t j = pressed.size(); j-- > 0;) {
        const int* before = &cost[j * width];
        const int now = cost[(j + 1) * width + k];
        if (placeable(k, pressed[j])) {
            std::optional<std::size_t> from;
            if (before[k - 1] == now) from = k - 1;
            for (std::size_t at = k - 1; !from && at-- > 0;) {
                if (before[at] + breakCost == now) from = at;
            }
            if (from) {
                read.typedKeys[k - 1] = true;
                k = *from;
                continue;
            }
        }
        if (skipCost(k, pressed[j]) == strayCost) ++read.strays;
    }
    return read;
}

}  // namespace

PersonInput::PersonInput(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) return;
    int opcode = 0;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    if (!hasXInput2(display_, opcode) || !XTestQueryExtension(display_, &eventBase, &errorBase, &major, &opcode)) return;
    const int keyboard = deviceNamed(display_, "Xvfb keyboard");
    const int pointer = deviceNamed(display_, "Xvfb mouse");
    if (keyboard < 0 || pointer < 0) return;
    keyboard_ = XOpenDevice(display_, static_cast<XID>(keyboard));
    pointer_ = XOpenDevice(display_, static_cast<XID>(pointer));
}

PersonInput::~PersonInput() {
    if (display_ == nullptr) return;
    if (keyboard_ != nullptr) XCloseDevice(display_, static_cast<XDevice*>(keyboard_));
    if (pointer_ != nullptr) XCloseDevice(display_, static_cast<XDevice*>(pointer_));
    XCloseDisplay(display_);
}

void PersonInput::key(unsigned keycode, bool down) {
    XTestFakeDeviceKeyEvent(display_, static_cast<XDevice*>(keyboard_), keycode, down, nullptr, 0, CurrentTime);
    XFlush(display_);
}

void PersonInput::button(unsigned button, bool down) {
    XTestFakeDeviceButtonEvent(display_, static_cast<XDevice*>(pointer_), button, down, nullptr, 0, CurrentTime);
    XFlush(display_);
}

void PersonInput::motion(int dx, int dy) {
    int axes[2] = {dx, dy};
    XTestFakeDeviceMotionEvent(display_, static_cast<XDevice*>(pointer_), True, 0, axes, 2, CurrentTime);
    XFlush(display_);
}

bool PersonInput::moveTo(int x, int y) {
    // A mouse only moves by steps: the person pushes it, looks where the cursor went and
    // pushes again. A program that grabs the mouse sees relative motion, as from real hardware.
    for (int attempt = 0; attempt < 20; ++attempt) {
        Window root = 0;
        Window child = 0;
        int atX = 0;
        int atY = 0;
        int windowX = 0;
        int windowY = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &atX, &atY, &windowX, &windowY,
                           &mask)) {
            return false;
        }
        if (atX == x && atY == y) return true;
        motion(x - atX, y - atY);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void PersonInput::sync() { XSync(display_, False); }

namespace {

// The server's "none" profile for one device: every relative movement goes on as it was made.
bool withoutAccelerationOf(Display* display, std::string_view device) {
    const int pointer = deviceNamed(display, device);
    const Atom profile = XInternAtom(display, "Device Accel Profile", True);
    if (pointer < 0 || profile == None) return false;
    std::int32_t none = -1;
    XIChangeProperty(display, pointer, profile, XA_INTEGER, 32, PropModeReplace,
                     reinterpret_cast<unsigned char*>(&none), 1);
    XSync(display, False);
    return true;
}

}  // namespace

bool PersonInput::withoutAcceleration() { return withoutAccelerationOf(display_, "Xvfb mouse"); }

bool InputObserver::withoutPostedAcceleration() {
    return display_ != nullptr && withoutAccelerationOf(display_, "Virtual core XTEST pointer");
}

std::string describe(const ObservedInput& input) {
    static constexpr const char* names[] = {"keyPress", "keyRelease", "buttonPress", "buttonRelease", "motion"};
    std::ostringstream out;
    out << names[static_cast<int>(input.kind)] << " " << input.detail << " from device " << input.sourceDevice;
    return out.str();
}

InputObserver::InputObserver(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) return;
    if (!hasXInput2(display_, opcode_)) {
        XCloseDisplay(display_);
        display_ = nullptr;
        return;
    }
    unsigned char mask[XIMaskLen(XI_LASTEVENT)];
    std::memset(mask, 0, sizeof mask);
    for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion}) {
        XISetMask(mask, type);
    }
    XIEventMask eventMask{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
    XISelectEvents(display_, DefaultRootWindow(display_), &eventMask, 1);
    XSync(display_, False);
}

InputObserver::~InputObserver() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

bool InputObserver::readOne(Clock::time_point deadline, std::optional<ObservedInput>& read) {
    read.reset();
    while (XPending(display_) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) return false;
        pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
        poll(&descriptor, 1, static_cast<int>(std::max<long>(left, 1)));
    }
    const auto at = Clock::now();
    XEvent event;
    XNextEvent(display_, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(display_, cookie)) return true;
    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
    ObservedInput input{};
    switch (cookie->evtype) {
        case XI_RawKeyPress: input.kind = ObservedInput::Kind::keyPress; break;
        case XI_RawKeyRelease: input.kind = ObservedInput::Kind::keyRelease; break;
        case XI_RawButtonPress: input.kind = ObservedInput::Kind::buttonPress; break;
        case XI_RawButtonRelease: input.kind = ObservedInput::Kind::buttonRelease; break;
        default: input.kind = ObservedInput::Kind::motion; break;
    }
    input.detail = raw->detail;
    input.sourceDevice = raw->sourceid;
    if (input.kind == ObservedInput::Kind::motion) {
        const double* value = raw->raw_values;
        for (int axis = 0; axis < raw->valuators.mask_len * 8 && axis < 2; ++axis) {
            if (!XIMaskIsSet(raw->valuators.mask, axis)) continue;
            (axis == 0 ? input.dx : input.dy) = *value++;
        }
    }
    input.at = at;
    XFreeEventData(display_, cookie);
    read = input;
    return true;
}

std::optional<ObservedInput> InputObserver::next(const std::function<bool(const ObservedInput&)>& wanted,
                                                 std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::optional<ObservedInput> read;
    while (readOne(deadline, read)) {
        if (read && wanted(*read)) return read;
    }
    return std::nullopt;
}

std::vector<ObservedInput> InputObserver::collectFor(std::chrono::milliseconds window) {
    const auto deadline = Clock::now() + window;
    std::vector<ObservedInput> all;
    std::optional<ObservedInput> read;
    while (readOne(deadline, read)) {
        if (read) all.push_back(*read);
    }
    return all;
}

void InputObserver::discard() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
    }
}

void InputObserver::unfocusWindows() {
    XSetInputFocus(display_, None, RevertToNone, CurrentTime);
    XSync(display_, False);
}

std::set<int> InputObserver::heldKeys() {
    char keys[32];
    XQueryKeymap(display_, keys);
    std::set<int> held;
    for (int code = 0; code < 256; ++code) {
        if ((keys[code / 8] >> (code % 8)) & 1) held.insert(code);
    }
    return held;
}

std::set<int> InputObserver::heldButtons() {
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int x = 0;
    int y = 0;
    unsigned int state = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &state);
    std::set<int> held;
    const unsigned int masks[] = {Button1Mask, Button2Mask, Button3Mask, Button4Mask, Button5Mask};
    for (int button = 1; button <= 5; ++button) {
        if (state & masks[button - 1]) held.insert(button);
    }
    return held;
}

std::pair<int, int> InputObserver::pointer() {
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int x = 0;
    int y = 0;
    unsigned int state = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &state);
    return {rootX, rootY};
}

std::expected<std::vector<double>, std::string> keyLatencies(PersonInput& from, InputObserver& to, int count,
                                                             unsigned keycode, std::chrono::milliseconds perEvent) {
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(count));
    to.discard();
    const int code = static_cast<int>(keycode);
    for (int i = 0; i < count; ++i) {
        const auto sent = Clock::now();
        from.key(keycode, true);
        const auto pressed = to.next(
            [&](const ObservedInput& input) { return input.kind == ObservedInput::Kind::keyPress && input.detail == code; },
            perEvent);
        from.key(keycode, false);
        if (!pressed) return std::unexpected("key press " + std::to_string(i) + " did not arrive");
        latencies.push_back(millisecondsBetween(sent, pressed->at));
        const auto released = to.next(
            [&](const ObservedInput& input) { return input.kind == ObservedInput::Kind::keyRelease && input.detail == code; },
            perEvent);
        if (!released) return std::unexpected("key release " + std::to_string(i) + " did not arrive");
    }
    return latencies;
}

std::expected<std::vector<double>, std::string> motionLatencies(PersonInput& from, InputObserver& to, int count,
                                                                std::chrono::milliseconds perEvent) {
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(count));
    to.discard();
    const auto isMotion = [](const ObservedInput& input) { return input.kind == ObservedInput::Kind::motion; };
    constexpr std::chrono::milliseconds nextMovementAfter{250};
    for (int i = 0; i < count; ++i) {
        const auto sent = Clock::now();
        const int step = i % 2 == 0 ? 1 : -1;
        from.motion(step, 0);
        auto moved = to.next(isMotion, std::min(nextMovementAfter, perEvent));
        if (!moved && perEvent > nextMovementAfter) {
            from.motion(step, 0);
            moved = to.next(isMotion, perEvent - nextMovementAfter);
            to.discard();  // the second movement, when the first came after all
        }
        if (!moved) return std::unexpected("motion " + std::to_string(i) + " did not arrive");
        latencies.push_back(millisecondsBetween(sent, moved->at));
    }
    return latencies;
}

LatencySummary summarize(std::vector<double> milliseconds) {
    LatencySummary summary;
    summary.count = milliseconds.size();
    if (milliseconds.empty()) return summary;
    std::sort(milliseconds.begin(), milliseconds.end());
    const auto rank = [&](double p) {
        const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(milliseconds.size())));
        return milliseconds[std::clamp<std::size_t>(index, 1, milliseconds.size()) - 1];
    };
    summary.p50 = rank(0.50);
    summary.p95 = rank(0.95);
    summary.p99 = rank(0.99);
    return summary;
}

std::string latencyTable(const std::vector<LatencyRow>& rows) {
    std::string table = "latency (ms)                                   count      p50      p95      p99\n";
    for (const LatencyRow& row : rows) {
        char line[160];
        std::snprintf(line, sizeof line, "%-45s %6zu %8.3f %8.3f %8.3f\n", row.path.c_str(), row.summary.count,
                      row.summary.p50, row.summary.p95, row.summary.p99);
        table += line;
    }
    return table;
}

std::vector<int> typingOrder(std::size_t count) {
    // An Euler circuit over the pairs of unlike letters: each step adds a letter unlike the last,
    // so each three in a row, one step, comes once (all 16 * 15 * 15 of them). Hierholzer's walk.
    constexpr int kinds = static_cast<int>(std::size(typedLetters));
    std::vector<int> nextLetter(kinds * kinds, 0);
    std::vector<int> walk{1};  // the pair of the first two letters
    std::vector<int> circuit;
    while (!walk.empty()) {
        const int pair = walk.back();
        int& next = nextLetter[pair];
        if (next == pair % kinds) ++next;
        if (next < kinds) {
            walk.push_back(pair % kinds * kinds + next++);
        } else {
            circuit.push_back(pair);
            walk.pop_back();
        }
    }
    std::reverse(circuit.begin(), circuit.end());
    std::vector<int> order{typedLetters[circuit.front() / kinds]};
    for (const int pair : circuit) order.push_back(typedLetters[pair % kinds]);
    order.resize(std::min(count, order.size()));
    return order;
}

TypedKeysSeen followTypedKeys(const std::vector<int>& typed, const std::vector<int>& onSatellite,
                              const std::vector<int>& onHost) {
    const PressesRead there = readPresses(typed, onSatellite, std::vector<bool>(typed.size(), false));
    const PressesRead home = readPresses(typed, onHost, there.typedKeys);
    TypedKeysSeen seen;
    seen.lost = there.strays + home.strays;
    seen.where.assign(typed.size(), TypedKeysSeen::Where::lost);
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (home.typedKeys[i]) {
            ++seen.home;
            seen.where[i] = TypedKeysSeen::Where::host;
        } else if (!there.typedKeys[i]) {
            ++seen.lost;
        } else {
            seen.where[i] = TypedKeysSeen::Where::satellite;
        }
    }
    seen.lastOnSatellite = !typed.empty() && there.typedKeys.back();
    return seen;
}

}  // namespace veltrin::testing_system
