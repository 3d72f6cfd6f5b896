#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "LeaseModel/ContinuousTimeSource.hpp"
#include "LeaseModel/InputEvent.hpp"
#include "VeltrinRuntime/Input/CapturedEventCodec.hpp"
#include "VeltrinRuntime/Input/EventTapOperatingMode.hpp"
#include "VeltrinRuntime/Input/CapturedEventRecord.hpp"
#include "VeltrinRuntime/Input/HostInputRouteDecision.hpp"

namespace veltrin {

// The platform's notices that it switched a tap off (event type numbers).
namespace captured_event_type {
inline constexpr std::uint32_t tapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr std::uint32_t tapDisabledByUserInput = 0xFFFFFFFF;
}  // namespace captured_event_type

// Whether one tap start may still act. The callback only tries its lock, never waits.
class EventTapActivationFence {
public:
    std::mutex lock;
    bool active = true;  // guarded by lock

    void deactivate() {
        std::lock_guard guard(lock);
        active = false;
    }
};

// What the callback of one tap start works with. Everything but `liveRearm` is used on the
// tap's thread only; `liveRearm` is set by the backend while the tap runs.
class EventTapCallbackContext {
public:
    using Decide = std::function<HostInputRouteDecision(const CapturedInputEvent&)>;
    using Emergency = std::function<void(EventTapEmergencyReason)>;
    using ProbeConsumer = std::function<void(const CapturedInputEvent&)>;

    EventTapCallbackContext(EventTapOperatingMode operatingMode, CapturedEventCodec codec, const ContinuousTimeSource& clock,
                              std::shared_ptr<EventTapActivationFence> fence, Decide decide, Emergency emergency,
                              ProbeConsumer privateProbeConsumed)
        : operatingMode(operatingMode), codec(std::move(codec)), clock(clock), fence(std::move(fence)),
          decide(std::move(decide)), emergency(std::move(emergency)),
          privateProbeConsumed(std::move(privateProbeConsumed)) {}

    // True: let the event through locally; false: swallow it. `event.type` is the event's
    // type, a tap-disabled notice included. Never waits for a lock.
    bool shouldPassLocal(const CapturedEventRecord& event, const std::function<void()>& rearm);

    // Re-enables the platform tap when the rearm lock is free.
    void rearm();
    void setLiveRearm(std::function<void()> operation);

    // Whether the tap holds the person's devices (input away from the host, or on its way):
    // while it does not, the host's input reaches the host without passing through the tap.
    // Answered once, from any thread: true when the devices are held (or let go) as asked.
    // Without a running platform tap a hold is refused and a release needs nothing.
    using HoldAnswer = std::function<void(bool done)>;
    using HoldOperation = std::function<void(bool hold, HoldAnswer answer)>;
    void holdDevices(bool hold, HoldAnswer answer);
    void setLiveHold(HoldOperation operation);

    // Keys swallowed for the satellite that went to the host instead (see HostInputRouter).
    // The backend posts them, in order, before the next event it lets through and whenever it
    // is asked to; `takeOwedHome` is set before the backend starts and may be empty.
    using TakeOwedHome = std::function<std::vector<InputEvent>()>;
    std::vector<InputEvent> takeInputOwedHome() const { return takeOwedHome ? takeOwedHome() : std::vector<InputEvent>{}; }
    // Any thread: asks the running tap to post what is owed.
    void postInputOwedHome();
    void setLivePostHome(std::function<void()> operation);

    std::mutex rearmLock;
    const EventTapOperatingMode operatingMode;
    CapturedEventCodec codec;
    const ContinuousTimeSource& clock;
    const std::shared_ptr<EventTapActivationFence> fence;
    const Decide decide;
    const Emergency emergency;
    const ProbeConsumer privateProbeConsumed;
    TakeOwedHome takeOwedHome;
    std::atomic<bool> consumeOnlyGuard{false};
    std::function<void()> liveRearm;  // guarded by rearmLock
    HoldOperation liveHold;           // guarded by rearmLock
    std::function<void()> livePostHome;  // guarded by rearmLock
};

// The tap's callback: with no context the event passes; otherwise the context decides.
bool veltrinInputTapCallback(EventTapCallbackContext* context, const CapturedEventRecord& event);

}  // namespace veltrin
