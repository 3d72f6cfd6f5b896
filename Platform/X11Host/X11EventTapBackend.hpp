#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "Platform/X11Host/X11PhysicalDevices.hpp"
#include "Platform/X11Host/X11TapGuardProcess.hpp"
#include "Toolkit/RateLimitedLog.hpp"
#include "VeltrinRuntime/Input/EventTapBackend.hpp"

namespace veltrin {

class X11EventTapOperation;

// Starts a run's guard process (a connection's socket, the beats' limit).
using X11TapGuardStarter = std::function<std::expected<std::unique_ptr<X11TapGuardProcess>, std::error_code>(
    int connectionFD, std::chrono::milliseconds limit)>;

// Where the tap runs, what it grabs, what guards its grabs and where it says why it let go.
struct X11EventTapOptions {
    std::string displayName;  // empty: DISPLAY
    X11PhysicalDevicePredicate isPhysical = isPhysicalX11InputDevice;
    X11TapGuardStarter startGuard = &X11TapGuardProcess::start;
    std::shared_ptr<RateLimitedLog> log = RateLimitedLog::sharedStandardError();
};

// The event tap on an X server. Each start runs on a thread of its own with a connection
// of its own:
// - Active control grabs nothing while control is home: it watches the physical keyboards'
//   and pointers' raw input, which the server hands the host itself, and the callback's
//   answer changes nothing. Only while the owner asks it to hold the devices (control away
//   or on its way) does it grab (XIGrabDevice) every physical keyboard and pointer, and any
//   added meanwhile; a grabbed device floats, so its input reaches only the tap. A hold
//   begins only once the host holds no key or button it saw go down. A grab refused while
//   taking the devices refuses the hold; a device added later that cannot be grabbed ends
//   the run as an unexpected end.
// - Under a grab keys and buttons come from the grab, pointer motion from the grabbed
//   devices' raw motion (the server's accelerated motion). What passes locally is posted again, in
//   order, through XTest on the tap's connection (a server key repeat is never posted:
//   the XTest keyboard repeats a held key by itself); what the callback swallows never
//   reaches the host. Keys the owner owes the host (EventTapCallbackContext::takeInputOwedHome)
//   are posted the same way, after each decision (so before the event it lets through) and
//   when the owner asks. Keys and buttons the tap still holds down through XTest are released
//   when the run ends.
// - Input of the XTest devices (every program's synthetic input) is never grabbed and
//   never decided. In probe mode the tap grabs only the pending probe's own XTest pointer
//   (a private master's, see X11CaptureProbePoster): its motion goes to the callback and
//   nowhere else. A refused grab means the tap did not install.
// - The run ends when the owner stops it (an eventfd stands in for the owner's stop) or,
//   unexpectedly, when the connection is lost.
// - X never switches a grab off, so an active-control run holding the devices keeps a dead-man of its own: a
//   watchdog thread looks every 100 ms at when the running callback started and when the
//   tap thread last came back to its connection. A callback running for more than 1 s, or
//   more than 1 s away from the poll while events wait, makes the watchdog shut the tap's
//   connection down (the server drops the grabs and the devices are the host's again) and
//   report the tap disabled by timeout to the owner itself. Nothing re-grabs until the
//   next start. A process stopped as a whole stops that watchdog too: a guard process of the
//   run's own (X11TapGuardProcess), told of each hold before its grabs and beaten by the
//   watchdog, shuts the connection down when the beats stop for 1 s while the devices are held.
//   The devices are never taken without such a guard: a hold is refused while none can start, a
//   guard that can no longer hear the beats (it ended) is replaced at once, and a run holding the
//   devices whose guard cannot be replaced lets go of them by ending as an unexpected end. Each of
//   these writes a line to the log saying why.
// - A run of active control grabs only once the backend's earlier runs have let go of the
//   devices (a run ending on its own thread, a stalled one until its dead-man), at most
//   the dead-man's limit and a little more: a device still held would float, and its
//   input reach the host past the new run.
// - Under XWayland there is no global grab: the tap does not install.
class X11EventTapBackend final : public EventTapBackend {
public:
    using Options = X11EventTapOptions;

    explicit X11EventTapBackend(Options options = {});
    ~X11EventTapBackend() override;
    X11EventTapBackend(const X11EventTapBackend&) = delete;
    X11EventTapBackend& operator=(const X11EventTapBackend&) = delete;

    void start(std::uint64_t generation, std::shared_ptr<EventTapCallbackContext> context, Completion completion,
               Termination termination) override;
    void stop(std::uint64_t generation) override;

    // A resource of the tap connection of `generation` while it runs (a 1×1 pixmap the
    // connection owns, so that XKillClient can name the tap's client).
    std::optional<unsigned long> clientResourceForTesting(std::uint64_t generation) const;

    struct Registry {
        std::mutex lock;
        std::map<std::uint64_t, std::shared_ptr<X11EventTapOperation>> operations;
        // Active-control runs that may still hold grabs, and the wake for a run waiting on them.
        std::set<std::uint64_t> holdingDevices;
        std::condition_variable devicesLetGo;
    };

private:
    Options options_;
    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

}  // namespace veltrin
