#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "LeaseModel/ContinuousTimeSource.hpp"
#include "VeltrinRuntime/Input/CapturedEventCodec.hpp"
#include "VeltrinRuntime/Input/HeldInputStateReading.hpp"
#include "VeltrinRuntime/Input/EventTapBackend.hpp"
#include "VeltrinRuntime/Input/EventTapCallbackContext.hpp"
#include "VeltrinRuntime/Input/EventTapOperatingMode.hpp"
#include "VeltrinRuntime/Input/HostInputRouterError.hpp"
#include "VeltrinRuntime/Input/PhysicalInputBaseline.hpp"

namespace veltrin {

// How an active-control start takes the physical baseline: `begin` with the tap generation,
// then `install` with what was read from the system. Either may refuse.
struct EventTapPhysicalBaselineHooks {
    std::function<std::expected<PhysicalInputBaselineFence, HostInputRouterFailure>(std::uint64_t tapGeneration)> begin;
    std::function<std::expected<void, HostInputRouterFailure>(const PhysicalInputBaseline&)> install;
};

// Owns the host's event tap. Every start gets a new generation; completions and
// terminations of older generations only lead to their cancellation. Anything that makes
// the tap unsafe is reported through `emergency`, always outside the source's lock.
//
// Created with make(): the backend's completions hold the source weakly.
class EventTapSource : public std::enable_shared_from_this<EventTapSource> {
public:
    using CodecFactory = std::function<CapturedEventCodec()>;
    using ProbeConsumerFactory = std::function<EventTapCallbackContext::ProbeConsumer()>;

    struct Parameters {
        CodecFactory codecFactory;
        std::shared_ptr<const HeldInputStateReading> hidStateReader;
        std::optional<EventTapPhysicalBaselineHooks> physicalBaselineHooks;
        const ContinuousTimeSource* clock = nullptr;  // outlives the source
        std::shared_ptr<EventTapBackend> backend;
        std::uint64_t initialGeneration = 0;
        EventTapCallbackContext::Decide decide;
        EventTapCallbackContext::Emergency emergency;
        EventTapCallbackContext::ProbeConsumer privateProbeConsumed;
        std::optional<ProbeConsumerFactory> privateProbeConsumedFactory;
        EventTapCallbackContext::TakeOwedHome takeOwedHome;
    };

    static std::shared_ptr<EventTapSource> make(Parameters parameters);
    ~EventTapSource();
    EventTapSource(const EventTapSource&) = delete;
    EventTapSource& operator=(const EventTapSource&) = delete;

    // Returns at once; the tap comes up asynchronously. `rovori` is stop().
    void start(EventTapOperatingMode mode);
    void stop();
    bool isRunning() const;
    // False once a start was refused (not installed) and until the next start.
    bool isStartingOrRunning() const;

    // Takes a fresh physical baseline for the running active-control start, as a start does.
    // True when installed; a refusal (no hooks, a hook refusing, flags outside the supported
    // set, no active-control tap running) changes nothing and reports no emergency.
    bool refreshPhysicalBaseline();

    // Holds the person's devices for the running active-control start, or lets them go (see
    // EventTapCallbackContext::holdDevices); without such a start a hold is refused.
    void holdDevices(bool hold, EventTapCallbackContext::HoldAnswer answer);
    // Asks the running tap to post the keys owed to the host; without one, nothing happens.
    void postInputOwedHome();

    // Hands an event to the current callback context as if the tap had captured it (no
    // re-enabling). True (pass) when no tap runs or there is no context.
    bool deliverForTesting(std::uint32_t type, CapturedEventRecord event);

    // Read under the lock, for tests and diagnostics.
    std::uint64_t generation() const;
    EventTapOperatingMode requestedMode() const;

private:
    explicit EventTapSource(Parameters parameters);

    struct State {
        std::uint64_t generation = 0;
        EventTapOperatingMode requestedMode = EventTapOperatingMode::rovori;
        bool starting = false;
        bool running = false;
        std::shared_ptr<EventTapActivationFence> fence;
        std::shared_ptr<EventTapCallbackContext> context;
    };

    void completeStart(std::uint64_t generation, bool installed);
    void completeTermination(std::uint64_t generation, bool expected);
    // Without lock_: the reading may be slow, and the router checks the generation.
    bool captureAndInstallPhysicalBaseline(std::uint64_t generation);
    // One reading of the devices under a fresh fence: false when no baseline can be made of it,
    // the router's refusal when it would not take it.
    std::expected<bool, HostInputRouterFailure> installPhysicalBaselineOnce(std::uint64_t generation);
    void tearDownLocked();
    void stopBody();

    mutable std::mutex lock_;
    State state_;
    std::shared_ptr<EventTapBackend> backend_;
    CodecFactory codecFactory_;
    std::shared_ptr<const HeldInputStateReading> hidStateReader_;
    std::optional<EventTapPhysicalBaselineHooks> physicalBaselineHooks_;
    const ContinuousTimeSource& clock_;
    EventTapCallbackContext::Decide decide_;
    EventTapCallbackContext::Emergency emergency_;
    EventTapCallbackContext::ProbeConsumer privateProbeConsumed_;
    std::optional<ProbeConsumerFactory> privateProbeConsumedFactory_;
    EventTapCallbackContext::TakeOwedHome takeOwedHome_;
};

}  // namespace veltrin
