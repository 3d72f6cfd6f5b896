// Drives the host's input hot path with captured events, link answers (accepted, refused, late,
// in any order), activations and deactivations, route and motion-lane changes taken from the
// input. Checks after every step that reliable items reach the link of one activation in
// strictly rising sequence order with at most four awaiting an answer, and at the end, once the
// link has answered everything and the session ended, that every routed item was finished.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <optional>

#include "VeltrinRuntime/RuntimeInputHotPath.hpp"

namespace veltrin {

struct RuntimeInputHotPathTestAccess {
    static void route(RuntimeInputHotPath& hotPath, const HostRoutePermit& permit, ContinuousInstant now) {
        std::lock_guard guard(hotPath.lock_);
        if (hotPath.coordinator_.stageInitialRoute(permit) &&
            hotPath.coordinator_.apply(HostInputRouteIntent::installInitial(permit), now)) {
            hotPath.motionCoalescer_.emplace(permit.fence(), InputStateVersion(0));
        }
    }
    static void motionLane(RuntimeInputHotPath& hotPath, std::optional<LeaseFenceIdentity> fence) {
        std::lock_guard guard(hotPath.lock_);
        if (fence) {
            hotPath.motionCoalescer_.emplace(*fence, InputStateVersion(0));
        } else {
            hotPath.motionCoalescer_.reset();
        }
    }
    static void closeReliablePath(RuntimeInputHotPath& hotPath) {
        std::lock_guard guard(hotPath.lock_);
        if (hotPath.activeSession_) hotPath.activeSession_->reliablePathOpen = false;
    }
};

namespace {

using Access = RuntimeInputHotPathTestAccess;
constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint64_t farFuture = std::numeric_limits<std::uint64_t>::max() / 2;

void require(bool condition) {
    if (!condition) std::abort();
}

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool empty() const { return at >= size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

class FixedClock final : public ContinuousTimeSource {
public:
    ContinuousInstant now() const override { return ContinuousInstant{1000 * ms}; }
};

SessionID sessionOf(std::uint8_t fill) {
    SessionID::Storage bytes{};
    bytes.fill(fill);
    return SessionID(bytes);
}

LeaseFenceIdentity fenceOf(std::uint8_t session, std::uint64_t generation) {
    return LeaseFenceIdentity{sessionOf(session), *EpochID::make(1), *LeaseGeneration::make(generation)};
}

InputEvent eventOf(std::uint8_t choice) {
    const auto key = [](std::uint16_t code) { return *InputKeyCode::make(code); };
    const auto button = [](std::uint8_t number) {
        return *MouseButtonInput::make(*MouseButtonNumber::make(number), 1, InputFlags{});
    };
    const auto axis = *ScrollAxisValues::make(1, 65536, 1, ScrollDeltaKind::individual);
    const auto zero = *ScrollAxisValues::make(0, 0, 0, ScrollDeltaKind::individual);
    const auto scroll = *ScrollInput::make({1, ScrollUnit::pixel, InputFlags{}, axis, zero, zero, 0, true,
                                            ScrollPhase::none, MomentumPhase::none, 7, std::nullopt});
    constexpr std::uint64_t panicFlags = InputFlags::control | InputFlags::alternate | InputFlags::command;
    switch (choice % 8) {
        case 0: return InputEvent::keyDown(KeyInput{key(choice % 3), InputFlags{}, false});
        case 1: return InputEvent::keyUp(KeyInput{key(choice % 3), InputFlags{}, false});
        case 2: return InputEvent::mouseButtonDown(button(1 + choice % 2));
        case 3: return InputEvent::mouseButtonUp(button(1 + choice % 2));
        case 4: case 5:
            return InputEvent::mouseMoved(PointerInput{*PointerDelta::make(1, -1, PointerDeltaKind::individual), InputFlags{}});
        case 6: return InputEvent::scrollDelta(scroll);
        default: return InputEvent::keyDown(KeyInput{key(53), InputFlags{panicFlags}, false});
    }
}

// The link of the fuzzed sessions: sends wait for the input to answer them.
struct FakeLink {
    struct Activation {
        std::uint64_t lastSequence = 0;
        std::size_t awaiting = 0;
    };
    std::deque<std::pair<std::shared_ptr<Activation>, RuntimeInputHotPath::SendCompletion>> reliable;
    std::deque<RuntimeInputHotPath::SendCompletion> motion;
    std::shared_ptr<Activation> current;

    RuntimeInputHotPath::HostSender hostSender() {
        current = std::make_shared<Activation>();
        return [this, activation = current](const ReliableInputControl& item, RuntimeInputHotPath::SendCompletion done) {
            std::uint64_t sequence = 0;
            if (const auto* batch = std::get_if<ReliableEventBatch>(&item.value)) {
                sequence = batch->events().front().sequence.rawValue();
            } else if (const auto* barrier = std::get_if<PointerBarrierControl>(&item.value)) {
                sequence = barrier->event().sequence.rawValue();
            } else if (const auto* boundary = std::get_if<ScrollBoundaryControl>(&item.value)) {
                sequence = boundary->event().sequence.rawValue();
            }
            require(sequence > activation->lastSequence);
            activation->lastSequence = sequence;
            require(++activation->awaiting <= ReliableInputOutbox::maximumInFlight);
            reliable.emplace_back(activation, std::move(done));
        };
    }
    RuntimeInputHotPath::MotionSender motionSender() {
        return [this](const MotionSnapshot&, RuntimeInputHotPath::SendCompletion done) { motion.push_back(std::move(done)); };
    }
    void answerReliable(std::size_t index, bool accepted) {
        if (reliable.empty()) return;
        index %= reliable.size();
        auto [activation, done] = std::move(reliable[index]);
        reliable.erase(reliable.begin() + static_cast<std::ptrdiff_t>(index));
        --activation->awaiting;
        done(accepted);
    }
    void answerMotion(bool accepted) {
        if (motion.empty()) return;
        auto done = std::move(motion.front());
        motion.pop_front();
        done(accepted);
    }
};

}  // namespace
}  // namespace veltrin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrin;
    Input input{data, size};
    auto router = std::make_shared<HostInputRouter>(1, PanicShortcut::recommended());
    const auto baseline = *router->beginPhysicalInputBaseline(1);
    require(router->installPhysicalInputBaseline(*PhysicalInputBaseline::make(baseline, {}, {}, InputFlags{})).has_value());
    auto hotPath = RuntimeInputHotPath::make({router, nullptr, nullptr, nullptr, std::make_shared<FixedClock>(), {}, nullptr});
    FakeLink link;
    const auto activate = [&](std::uint8_t session, bool withSenders) {
        const auto context = *LinkSessionContext::make(sessionOf(session), PeerRole::host,
                                                       *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555"),
                                                       LinkCapabilities::supportedMask);
        hotPath->activate(context, withSenders ? link.hostSender() : RuntimeInputHotPath::HostSender{},
                          withSenders ? link.motionSender() : RuntimeInputHotPath::MotionSender{},
                          [](const std::optional<LeaseFenceIdentity>&, RuntimeInputHotPath::SendCompletion done) {
                              done(true);
                          });
    };
    activate(1, true);
    std::uint64_t generation = 2;

    for (int steps = 0; !input.empty() && steps < 2000; ++steps) {
        const auto op = input.byte();
        switch (op % 10) {
            case 0: case 1: case 2: {
                const auto choice = input.byte();
                const auto atMs = 1000 - (input.byte() % 4) * 100;  // some motion is stale
                (void)hotPath->routeHostInput(CapturedInputEvent{eventOf(choice), CapturedInputOrigin::hardwareLocal,
                                                                 ContinuousInstant{atMs * ms}},
                                              ContinuousInstant{1000 * ms});
                break;
            }
            case 3: case 4: link.answerReliable(input.byte(), op % 10 == 3 || input.byte() % 4 != 0); break;
            case 5: link.answerMotion(input.byte() % 4 != 0); break;
            case 6: activate(1 + input.byte() % 2, input.byte() % 8 != 0); break;
            case 7: hotPath->deactivate(input.byte() % 2 ? std::optional(sessionOf(1)) : std::nullopt); break;
            case 8: {
                const auto f = fenceOf(1, generation);
                const auto proof = *MotionRouteProof::make(f.sessionID, 1, 1, 1, ContinuousInstant{farFuture}, generation);
                Access::route(*hotPath,
                              *HostRoutePermit::make(f, ContinuousInstant{farFuture},
                                                     HostRouteAuthorityState::routeSatellite, proof, generation),
                              ContinuousInstant{1000 * ms});
                ++generation;
                break;
            }
            default: {
                const auto choice = input.byte() % 3;
                if (choice == 0) Access::motionLane(*hotPath, std::nullopt);
                if (choice == 1) Access::motionLane(*hotPath, fenceOf(1, 1));
                if (choice == 2) Access::closeReliablePath(*hotPath);
                break;
            }
        }
    }
    hotPath->deactivate(std::nullopt);
    while (!link.reliable.empty()) link.answerReliable(0, true);
    while (!link.motion.empty()) link.answerMotion(true);
    require(router->safetyProjection().callbackQueueCount == 0);
    return 0;
}
