// Drives the host's input hot path with route intents, motion-lane fence answers (true,
// false, late, after a re-activation, in any order), captured keys, reliable-path closures,
// panic guards and activations, all taken from the input. Checks that every intent's
// completion is called exactly once by the end (once the session ended and every fence
// answer came back), and that nothing is still routed when the host has settled.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "VeltrinRuntime/RuntimeInputHotPath.hpp"

namespace veltrin {
namespace {

constexpr std::uint64_t intentFuzzNow = 1'000'000'000;
constexpr std::uint64_t intentFuzzFarFuture = std::numeric_limits<std::uint64_t>::max() / 2;

void intentFuzzRequire(bool condition) {
    if (!condition) std::abort();
}

class IntentFuzzClock final : public ContinuousTimeSource {
public:
    ContinuousInstant now() const override { return ContinuousInstant{intentFuzzNow}; }
};

SessionID intentFuzzSession(std::uint8_t fill) {
    SessionID::Storage bytes{};
    bytes.fill(fill);
    return SessionID(bytes);
}

struct IntentFuzzInput {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool empty() const { return at >= size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

std::optional<HostInputRouteIntent> makeIntent(IntentFuzzInput& in) {
    const auto kind = in.byte() % 6;
    const std::uint64_t generation = 1 + in.byte() % 12;
    const LeaseFenceIdentity fence{intentFuzzSession(1 + in.byte() % 2), *EpochID::make(1 + in.byte() % 2),
                                   *LeaseGeneration::make(1 + in.byte() % 4)};
    const auto permit = [&](HostRouteAuthorityState authority) -> std::optional<HostRoutePermit> {
        const auto proof = MotionRouteProof::make(fence.sessionID, 1, 1, 1, ContinuousInstant{intentFuzzFarFuture},
                                                  generation);
        if (!proof) return std::nullopt;
        const auto made =
            HostRoutePermit::make(fence, ContinuousInstant{intentFuzzFarFuture}, authority, *proof, generation);
        return made ? std::optional(*made) : std::nullopt;
    };
    switch (kind) {
        case 0:
            if (auto p = permit(HostRouteAuthorityState::routeSatellite)) return HostInputRouteIntent::installInitial(*p);
            return std::nullopt;
        case 1:
            if (auto p = permit(HostRouteAuthorityState::holdDuringRenewal)) return HostInputRouteIntent::beginRenewalHold(*p);
            return std::nullopt;
        case 2:
            if (auto p = permit(HostRouteAuthorityState::routeSatellite)) return HostInputRouteIntent::commitRenewal(*p);
            return std::nullopt;
        case 3:
            if (auto p = permit(HostRouteAuthorityState::quarantineReturn)) {
                return HostInputRouteIntent::beginReturnQuarantine(*p);
            }
            return std::nullopt;
        case 4:
            return HostInputRouteIntent::beginReturnConsumeOnly(
                generation, in.byte() % 2 ? std::optional(fence) : std::nullopt);
        default: {
            const auto basis = static_cast<HostReturnSettlementBasis>(1 + in.byte() % 3);
            return HostInputRouteIntent::settleHost(
                generation, {generation - 1 + in.byte() % 2, in.byte() % 2 ? std::optional(fence) : std::nullopt, basis});
        }
    }
}

}  // namespace
}  // namespace veltrin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrin;
    IntentFuzzInput in{data, size};
    auto router = std::make_shared<HostInputRouter>(1, PanicShortcut::recommended());
    if (in.byte() % 2) {
        const auto baseline = router->beginPhysicalInputBaseline(1);
        if (baseline) (void)router->installPhysicalInputBaseline(*PhysicalInputBaseline::make(*baseline, {}, {}, InputFlags{}));
    }
    auto hotPath = RuntimeInputHotPath::make({router, nullptr, nullptr, nullptr, std::make_shared<IntentFuzzClock>(), {}, nullptr});

    std::vector<RuntimeInputHotPath::SendCompletion> fenceAnswers;
    std::vector<RuntimeInputHotPath::SendCompletion> reliableAnswers;
    auto completions = std::make_shared<std::vector<int>>();
    const auto activate = [&](std::uint8_t fill) {
        const auto context = LinkSessionContext::make(intentFuzzSession(fill), PeerRole::host,
                                                      *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555"),
                                                      LinkCapabilities::supportedMask);
        hotPath->activate(
            *context,
            [&](const ReliableInputControl&, RuntimeInputHotPath::SendCompletion done) {
                reliableAnswers.push_back(std::move(done));
            },
            [](const MotionSnapshot&, RuntimeInputHotPath::SendCompletion done) { done(true); },
            [&](const std::optional<LeaseFenceIdentity>&, RuntimeInputHotPath::SendCompletion done) {
                fenceAnswers.push_back(std::move(done));
            });
    };
    activate(1);

    int steps = 0;
    while (!in.empty() && ++steps < 200) {
        switch (in.byte() % 8) {
            case 0:
            case 1:
                if (const auto intent = makeIntent(in)) {
                    const auto index = completions->size();
                    completions->push_back(0);
                    hotPath->applyHostRouteIntent(*intent, ContinuousInstant{intentFuzzNow},
                                                  [completions, index](const HostInputRouteIntent&, bool) {
                                                      ++(*completions)[index];
                                                  });
                }
                break;
            case 2:
                if (!fenceAnswers.empty()) {
                    const auto index = in.byte() % fenceAnswers.size();
                    fenceAnswers[index](in.byte() % 3 != 0);
                }
                break;
            case 3: {
                const KeyInput key{*InputKeyCode::make(in.byte() % 4), InputFlags{}, false};
                const bool down = in.byte() % 2;
                (void)hotPath->routeHostInput({down ? InputEvent::keyDown(key) : InputEvent::keyUp(key),
                                               CapturedInputOrigin::hardwareLocal, ContinuousInstant{intentFuzzNow}},
                                              ContinuousInstant{intentFuzzNow});
                break;
            }
            case 4:
                if (!reliableAnswers.empty()) {
                    const auto index = in.byte() % reliableAnswers.size();
                    auto answer = std::move(reliableAnswers[index]);
                    reliableAnswers.erase(reliableAnswers.begin() + static_cast<std::ptrdiff_t>(index));
                    answer(in.byte() % 4 != 0);
                }
                break;
            case 5: hotPath->reliablePathClosed(intentFuzzSession(1 + in.byte() % 2)); break;
            case 6: (void)hotPath->installPanicReturnGuard(ContinuousInstant{intentFuzzNow}); break;
            default: activate(1 + in.byte() % 2); break;
        }
    }

    // End the session, then let every outstanding answer come back.
    hotPath->deactivate(std::nullopt);
    for (auto& answer : fenceAnswers) answer(true);
    while (!reliableAnswers.empty()) {
        auto answer = std::move(reliableAnswers.back());
        reliableAnswers.pop_back();
        answer(true);
    }
    for (const int calls : *completions) intentFuzzRequire(calls == 1);
    if (router->state().kind() == HostRouteState::Case::hostLocal) {
        intentFuzzRequire(router->safetyProjection().holdQueueCount == 0);
    }
    return 0;
}
