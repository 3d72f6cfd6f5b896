#include "VeltrinRuntime/Input/EventTapSource.hpp"

#include <limits>
#include <set>
#include <variant>

#include "Toolkit/Precondition.hpp"

namespace veltrin {

namespace {
constexpr std::uint64_t maximumGeneration = std::numeric_limits<std::uint64_t>::max();

// A baseline read while the router moved on (an order changed its generation, input was
// routed meanwhile) is stale, not wrong: the devices are read again, a few times at most.
constexpr int physicalBaselineAttempts = 3;

bool isBaselineRace(const HostInputRouterFailure& failure) {
    const auto* error = std::get_if<HostInputRouterError>(&failure);
    return error && (*error == HostInputRouterError::stalePhysicalBaseline ||
                     *error == HostInputRouterError::baselineCallbackRace ||
                     *error == HostInputRouterError::callbacksNotDrained);
}
}  // namespace

std::shared_ptr<EventTapSource> EventTapSource::make(Parameters parameters) {
    return std::shared_ptr<EventTapSource>(new EventTapSource(std::move(parameters)));
}

EventTapSource::EventTapSource(Parameters parameters)
    : backend_(std::move(parameters.backend)),
      codecFactory_(std::move(parameters.codecFactory)),
      hidStateReader_(std::move(parameters.hidStateReader)),
      physicalBaselineHooks_(std::move(parameters.physicalBaselineHooks)),
      clock_(*parameters.clock),
      decide_(std::move(parameters.decide)),
      emergency_(std::move(parameters.emergency)),
      privateProbeConsumed_(std::move(parameters.privateProbeConsumed)),
      privateProbeConsumedFactory_(std::move(parameters.privateProbeConsumedFactory)),
      takeOwedHome_(std::move(parameters.takeOwedHome)) {
    requirePrecondition(parameters.clock != nullptr && backend_ != nullptr && hidStateReader_ != nullptr &&
                            codecFactory_ != nullptr && decide_ != nullptr && emergency_ != nullptr,
                        "EventTapSource needs a clock, a backend, a HID state reader, a codec factory, "
                        "a decision and an emergency handler");
    state_.generation = parameters.initialGeneration;
}

EventTapSource::~EventTapSource() { stopBody(); }

void EventTapSource::start(EventTapOperatingMode mode) {
    if (mode == EventTapOperatingMode::rovori) {
        stop();
        return;
    }
    std::optional<std::uint64_t> toCancel;
    std::shared_ptr<EventTapActivationFence> fence;
    std::uint64_t generation = 0;
    {
        std::unique_lock guard(lock_);
        const bool busy = state_.starting || state_.running;
        // A run whose guard is set is over in all but name: a start replaces it.
        const bool guarded = state_.context && state_.context->consumeOnlyGuard.load();
        if (busy && mode == state_.requestedMode && !guarded) return;
        if (busy) toCancel = state_.generation;
        if (state_.fence) state_.fence->deactivate();
        if (state_.generation == maximumGeneration) {
            state_.requestedMode = EventTapOperatingMode::rovori;
            tearDownLocked();
            guard.unlock();
            if (toCancel) backend_->stop(*toCancel);
            emergency_(EventTapEmergencyReason::lifecycleGenerationExhausted);
            return;
        }
        state_.generation += 1;
        generation = state_.generation;
        fence = std::make_shared<EventTapActivationFence>();
        state_.fence = fence;
        state_.context.reset();
        state_.requestedMode = mode;
        state_.starting = true;
        state_.running = false;
    }
    if (toCancel) backend_->stop(*toCancel);

    auto probeConsumer = privateProbeConsumedFactory_ ? (*privateProbeConsumedFactory_)() : privateProbeConsumed_;
    auto context = std::make_shared<EventTapCallbackContext>(mode, codecFactory_(), clock_, fence, decide_,
                                                               emergency_, std::move(probeConsumer));
    context->takeOwedHome = takeOwedHome_;
    {
        std::lock_guard guard(lock_);
        if (state_.generation == generation && state_.starting) state_.context = context;
    }
    std::weak_ptr<EventTapSource> weak = weak_from_this();
    backend_->start(
        generation, std::move(context),
        [weak](std::uint64_t g, bool installed) {
            if (auto source = weak.lock()) source->completeStart(g, installed);
        },
        [weak](std::uint64_t g, bool expected) {
            if (auto source = weak.lock()) source->completeTermination(g, expected);
        });
}

void EventTapSource::stop() { stopBody(); }

void EventTapSource::stopBody() {
    std::optional<std::uint64_t> toCancel;
    {
        std::lock_guard guard(lock_);
        const bool busy = state_.starting || state_.running;
        if (!busy && state_.requestedMode == EventTapOperatingMode::rovori) return;
        if (busy) toCancel = state_.generation;
        if (state_.fence) state_.fence->deactivate();
        if (state_.generation != maximumGeneration) state_.generation += 1;
        state_.requestedMode = EventTapOperatingMode::rovori;
        tearDownLocked();
    }
    if (toCancel) backend_->stop(*toCancel);
}

bool EventTapSource::isRunning() const {
    std::lock_guard guard(lock_);
    // A run whose callback guard is set swallows everything and decides nothing: it vouches
    // for nothing either.
    return state_.running && !(state_.context && state_.context->consumeOnlyGuard.load());
}

bool EventTapSource::isStartingOrRunning() const {
    std::lock_guard guard(lock_);
    return state_.starting || state_.running;
}

std::uint64_t EventTapSource::generation() const {
    std::lock_guard guard(lock_);
    return state_.generation;
}

EventTapOperatingMode EventTapSource::requestedMode() const {
    std::lock_guard guard(lock_);
    return state_.requestedMode;
}

void EventTapSource::tearDownLocked() {
    if (state_.fence) state_.fence->deactivate();
    state_.starting = false;
    state_.running = false;
    state_.fence.reset();
    state_.context.reset();
}

void EventTapSource::completeStart(std::uint64_t generation, bool installed) {
    bool cancel = false;
    bool takeBaseline = false;
    {
        std::lock_guard guard(lock_);
        const bool current = generation == state_.generation &&
                             state_.requestedMode != EventTapOperatingMode::rovori && state_.starting;
        if (!current) {
            cancel = installed;
        } else if (!installed) {
            tearDownLocked();
        } else if (state_.requestedMode == EventTapOperatingMode::preparingControlProbe) {
            state_.starting = false;
            state_.running = true;
        } else {
            takeBaseline = true;
        }
    }
    if (!takeBaseline) {
        if (cancel) backend_->stop(generation);
        return;
    }
    // Read outside the lock: the devices are grabbed already, and a slow server must not
    // also hold whoever asks whether the tap runs.
    const bool baselineInstalled = captureAndInstallPhysicalBaseline(generation);
    bool baselineFailed = false;
    {
        std::lock_guard guard(lock_);
        const bool current = generation == state_.generation &&
                             state_.requestedMode == EventTapOperatingMode::activeControl && state_.starting;
        if (!current) {
            cancel = true;
        } else {
            state_.starting = false;
            state_.running = baselineInstalled;
            if (!baselineInstalled) {
                tearDownLocked();
                cancel = true;
                baselineFailed = true;
            }
        }
    }
    if (cancel) backend_->stop(generation);
    if (baselineFailed) emergency_(EventTapEmergencyReason::physicalBaselineFailed);
}

void EventTapSource::completeTermination(std::uint64_t generation, bool expected) {
    {
        std::lock_guard guard(lock_);
        const bool current = generation == state_.generation &&
                             state_.requestedMode != EventTapOperatingMode::rovori &&
                             (state_.starting || state_.running);
        if (!current) return;
        tearDownLocked();
    }
    if (!expected) emergency_(EventTapEmergencyReason::unexpectedRunLoopExit);
}

bool EventTapSource::captureAndInstallPhysicalBaseline(std::uint64_t generation) {
    if (!physicalBaselineHooks_ || !physicalBaselineHooks_->begin || !physicalBaselineHooks_->install) return false;
    for (int attempt = 0; attempt < physicalBaselineAttempts; ++attempt) {
        const auto installed = installPhysicalBaselineOnce(generation);
        if (installed) return *installed;
        if (!isBaselineRace(installed.error())) return false;
    }
    return false;
}

std::expected<bool, HostInputRouterFailure> EventTapSource::installPhysicalBaselineOnce(std::uint64_t generation) {
    auto fence = physicalBaselineHooks_->begin(generation);
    if (!fence) return std::unexpected(fence.error());
    const HeldInputStateReading::State state = hidStateReader_->readState();
    std::set<InputKeyCode> keysDown;
    for (std::uint16_t key = 0; key < state.keys.size(); ++key) {
        if (!state.keys[key]) continue;
        if (auto code = InputKeyCode::make(key)) keysDown.insert(*code);
    }
    std::set<MouseButtonNumber> buttonsDown;
    for (std::size_t index = 0; index < state.buttons.size(); ++index) {
        if (!state.buttons[index]) continue;
        if (auto number = MouseButtonNumber::make(static_cast<std::uint8_t>(index + 1))) buttonsDown.insert(*number);
    }
    if ((state.flags & ~InputFlags::supportedMask) != 0) return false;
    auto baseline =
        PhysicalInputBaseline::make(*fence, std::move(keysDown), std::move(buttonsDown), InputFlags{state.flags});
    if (!baseline) return false;
    if (auto installed = physicalBaselineHooks_->install(*baseline); !installed) {
        return std::unexpected(installed.error());
    }
    return true;
}

bool EventTapSource::refreshPhysicalBaseline() {
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        if (!state_.running || state_.requestedMode != EventTapOperatingMode::activeControl || !state_.context) {
            return false;
        }
        generation = state_.generation;
    }
    // The router refuses a baseline of a run that has ended meanwhile.
    return captureAndInstallPhysicalBaseline(generation);
}

void EventTapSource::holdDevices(bool hold, EventTapCallbackContext::HoldAnswer answer) {
    std::shared_ptr<EventTapCallbackContext> context;
    {
        std::lock_guard guard(lock_);
        if (state_.requestedMode == EventTapOperatingMode::activeControl) context = state_.context;
    }
    if (!context) {
        if (answer) answer(!hold);
        return;
    }
    context->holdDevices(hold, std::move(answer));
}

void EventTapSource::postInputOwedHome() {
    std::shared_ptr<EventTapCallbackContext> context;
    {
        std::lock_guard guard(lock_);
        context = state_.context;
    }
    if (context) context->postInputOwedHome();
}

bool EventTapSource::deliverForTesting(std::uint32_t type, CapturedEventRecord event) {
    std::shared_ptr<EventTapCallbackContext> context;
    {
        std::lock_guard guard(lock_);
        if (!state_.running) return true;
        context = state_.context;
    }
    if (!context) return true;
    event.type = type;
    return context->shouldPassLocal(event, {});
}

}  // namespace veltrin
