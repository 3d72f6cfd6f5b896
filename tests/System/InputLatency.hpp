#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace veltrin::testing_system {

// The person's keyboard and mouse on an Xvfb. Xvfb has hardware-like slave devices of its own
// ("Xvfb keyboard", "Xvfb mouse") that nothing drives; XTest device events through them come
// from those slaves, which carry no "XTEST Device" property, so the application's event tap
// takes them for the person's hardware. Everything is sent at once (flushed).
class PersonInput {
public:
    explicit PersonInput(const std::string& display);
    ~PersonInput();
    PersonInput(const PersonInput&) = delete;
    PersonInput& operator=(const PersonInput&) = delete;

    bool ready() const { return keyboard_ != nullptr && pointer_ != nullptr; }

    void key(unsigned keycode, bool down);
    void button(unsigned button, bool down);
    void motion(int dx, int dy);
    // The cursor to (x, y) on the screen, by relative moves of the mouse until it is there;
    // false when it does not get there.
    bool moveTo(int x, int y);
    // A round trip: everything sent so far has reached the server.
    void sync();
    // The mouse's movements reach programs unscaled (no pointer acceleration); false when the
    // server does not let it be set.
    bool withoutAcceleration();

private:
    _XDisplay* display_ = nullptr;
    void* keyboard_ = nullptr;  // XDevice*
    void* pointer_ = nullptr;
};

// What a server reports of input on its master devices, as raw XInput2 events, each with the
// moment this process read it.
struct ObservedInput {
    enum class Kind { keyPress, keyRelease, buttonPress, buttonRelease, motion };
    Kind kind;
    int detail = 0;
    int sourceDevice = 0;
    // A motion's raw relative movement, as the device reported it (before acceleration).
    double dx = 0;
    double dy = 0;
    std::chrono::steady_clock::time_point at;
};

std::string describe(const ObservedInput& input);

class InputObserver {
public:
    explicit InputObserver(const std::string& display);
    ~InputObserver();
    InputObserver(const InputObserver&) = delete;
    InputObserver& operator=(const InputObserver&) = delete;

    bool ready() const { return display_ != nullptr; }

    // The first event, of those waiting and those to come, that `wanted` accepts (the ones
    // before it are dropped), or nothing within `timeout`.
    std::optional<ObservedInput> next(const std::function<bool(const ObservedInput&)>& wanted,
                                      std::chrono::milliseconds timeout);
    // Every event that arrives within `window`, after those already waiting.
    std::vector<ObservedInput> collectFor(std::chrono::milliseconds window);
    // Drops everything read or waiting so far.
    void discard();

    // Gives the keyboard focus to no window: keys then reach no program's window, as when the
    // person types into a program of their own rather than ours, which had it since it showed.
    void unfocusWindows();

    // The keycodes the server's core keyboard holds down, and the buttons of its core pointer.
    std::set<int> heldKeys();
    std::set<int> heldButtons();
    // Where the core pointer is on the screen.
    std::pair<int, int> pointer();
    // Turns the server's acceleration off for movements posted through XTest, as a helper
    // posts them: one it got in one piece is not scaled as a quick movement.
    bool withoutPostedAcceleration();

private:
    bool readOne(std::chrono::steady_clock::time_point deadline, std::optional<ObservedInput>& read);

    _XDisplay* display_ = nullptr;
    int opcode_ = 0;
};

// One latency per event, in milliseconds: from sending through `from` until `to` reports it.
// A key is pressed, timed, then released (the release waited for, untimed) before the next.
std::expected<std::vector<double>, std::string> keyLatencies(PersonInput& from, InputObserver& to, int count,
                                                             unsigned keycode,
                                                             std::chrono::milliseconds perEvent);
// Relative motions of one pixel, alternating right and left. Motion crosses the link as running
// totals on a lane that may drop a datagram (one sent just as the lease moves to its next
// generation), so a lone movement can wait for the next one: a movement not seen within a renewal
// interval is followed by another the same way, and its latency counts until either arrives.
std::expected<std::vector<double>, std::string> motionLatencies(PersonInput& from, InputObserver& to, int count,
                                                                std::chrono::milliseconds perEvent);

struct LatencySummary {
    std::size_t count = 0;
    double p50 = 0;
    double p95 = 0;
    double p99 = 0;
};

// Nearest-rank percentiles.
LatencySummary summarize(std::vector<double> milliseconds);

struct LatencyRow {
    std::string path;
    LatencySummary summary;
};
std::string latencyTable(const std::vector<LatencyRow>& rows);

// `count` keys (at most 3602) of 16 letters, in an order where no key follows itself and every
// three keys in a row come once: where a key was typed shows from its neighbours, however many
// keys around it went missing.
std::vector<int> typingOrder(std::size_t count);

// Where the keys typed, in order, were seen pressed: each on the satellite, or on the host for a
// key pressed while input came home. Each computer's presses are read as the typed keys with the
// fewest breaks in order; the host's only among the keys the satellite did not get. A repeat the
// server makes of a key whose release came late is not a loss; a press that was no typed key (a
// stray, or a key pressed on both computers) counts as lost, a fault of its own.
struct TypedKeysSeen {
    int lost = 0;
    int home = 0;
    bool lastOnSatellite = false;
    // Where each typed key was seen pressed, by its place in the typing order.
    enum class Where { lost, satellite, host };
    std::vector<Where> where = {};
};
TypedKeysSeen followTypedKeys(const std::vector<int>& typed, const std::vector<int>& onSatellite,
                              const std::vector<int>& onHost);

}  // namespace veltrin::testing_system
