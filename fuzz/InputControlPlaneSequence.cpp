// A satellite's input control plane driven by whatever the host (or anyone holding the
// link) sends, by the helper's answers and by the runtime's own calls: lease messages of
// this and other sessions, decoded from the link's bytes or built from a few; helper
// completions with the right and wrong tokens and results; readiness observations,
// suspension, session closes and new sessions; instants moving forward, backward and to
// the end of representable time. After every call:
// - a closed plane answers nothing but startSession;
// - closeLink comes at most once per session, last in its call, and leaves the plane closed;
// - the readiness reports of a session carry strictly increasing sequences, above the
//   sequence the session started from, and every message names the session;
// - a satellite never orders the host's router or cursor.
// Input: a script of operation bytes (LeaseScript).
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "LeaseScript.hpp"
#include "VeltrinRuntime/Input/InputControlPlane.hpp"

using namespace veltrin;
using veltrin::fuzzing::LeaseScript;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

ContinuousInstant before(ContinuousInstant now, std::uint8_t milliseconds) {
    const std::uint64_t back = std::uint64_t{milliseconds} * LeaseScript::nanosecondsPerMillisecond;
    return ContinuousInstant{now.nanoseconds > back ? now.nanoseconds - back : 0};
}

PeerID peerOf(bool second) {
    UuidBytes bytes{};
    bytes.fill(second ? 0x22 : 0x11);
    return PeerID(bytes);
}

SatelliteReadinessObservation readyObservation() {
    return SatelliteReadinessObservation{LeaseScript::session(true), InputReadinessFlags::supportedMask, 0, true, true,
                                         CleanupResult::clean};
}

struct Driver {
    InputControlPlane plane{readyObservation()};
    std::optional<SatelliteHelperIntent> lastIntent;
    // The session under way: its identifier, whether it has closed its link, and the
    // last readiness sequence it sent (or started from).
    std::optional<SessionID> session;
    bool closedLink = false;
    std::optional<std::uint64_t> lastReadiness;
    // The readiness sequence the latest startSession was given.
    std::optional<ReadinessSequence> startedFrom;

    void check(const InputControlPlane::Outputs& outputs, bool wasClosed, bool startedSession) {
        if (wasClosed && !startedSession) require(outputs.empty());
        if (startedSession && wasClosed) {
            session = plane.context() ? std::optional(plane.context()->sessionID()) : std::nullopt;
            closedLink = false;
            lastReadiness = startedFrom ? std::optional(startedFrom->rawValue()) : std::nullopt;
        }
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            const auto& output = outputs[i];
            switch (output.kind()) {
                case InputControlPlaneOutput::Case::closeLink:
                    require(!closedLink);
                    require(i + 1 == outputs.size());
                    require(plane.isClosed());
                    closedLink = true;
                    break;
                case InputControlPlaneOutput::Case::send: {
                    const auto& message = output.get<InputControlPlaneOutput::Send>()->message;
                    require(session && message.sessionID() == session);
                    if (const auto* report = message.get<InputReadiness>()) {
                        require(!lastReadiness || report->sequence().rawValue() > *lastReadiness);
                        lastReadiness = report->sequence().rawValue();
                    }
                    break;
                }
                case InputControlPlaneOutput::Case::satelliteHelper:
                    lastIntent = output.get<InputControlPlaneOutput::SatelliteHelper>()->intent;
                    require(session && lastIntent->token().sessionID() == *session);
                    break;
                case InputControlPlaneOutput::Case::hostRoute:
                case InputControlPlaneOutput::Case::cursor: require(false); break;
                case InputControlPlaneOutput::Case::transition: break;
            }
        }
    }
};

std::optional<SatelliteHelperCompletion> completion(LeaseScript& script, const Driver& driver) {
    auto selector = script.byte();
    if (!selector) return std::nullopt;
    std::optional<SatelliteHelperOperationToken> token =
        driver.lastIntent ? std::optional(driver.lastIntent->token()) : std::nullopt;
    if (!token || (*selector & 1) == 0) {
        token = SatelliteHelperOperationToken::make(LeaseScript::session(false), EpochID::make(1).value(),
                                                    (*selector >> 5) + 1)
                    .value();
    }
    const auto* arm = driver.lastIntent ? std::get_if<SatelliteHelperIntent::Arm>(&driver.lastIntent->value) : nullptr;
    switch ((*selector >> 1) % 3) {
        case 0: {
            auto fence = script.fence();
            if (!fence) return std::nullopt;
            if (arm && (*selector & 8) == 0) return SatelliteHelperCompletion::armed(*token, arm->fence, arm->expiresAt);
            return SatelliteHelperCompletion::armed(*token, *fence, script.now());
        }
        case 1:
            return SatelliteHelperCompletion::closed(*token,
                                                     (*selector & 16) ? CleanupResult::uncertain : CleanupResult::clean);
        default: return SatelliteHelperCompletion::failed(*token);
    }
}

std::optional<SatelliteReadinessObservation> observation(LeaseScript& script) {
    auto bits = script.byte();
    auto flags = script.byte();
    auto age = script.byte();
    if (!bits || !flags || !age) return std::nullopt;
    auto result = readyObservation();
    // Mostly all six flags; sometimes fewer, or bits no report may carry.
    result.flags = InputReadinessFlags((*bits & 1) ? std::uint16_t{*flags} : std::uint16_t{63});
    const std::uint64_t ages[] = {0, 299'999, 300'000, std::numeric_limits<std::uint64_t>::max(),
                                  std::numeric_limits<std::uint64_t>::max() - 1};
    result.selfTestAgeMilliseconds = *age < 5 ? ages[*age] : std::uint64_t{*age} * 1000;
    result.activeHealth = (*bits & 2) == 0;
    result.canAcquireWhenClean = (*bits & 4) == 0;
    result.revocationCleanup = (*bits & 8) ? CleanupResult::uncertain : CleanupResult::clean;
    if (*bits & 16) result.helperInstanceID = LeaseScript::session(false);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LeaseScript script(ByteView(data, size));
    Driver driver;
    const auto firstContext =
        LinkSessionContext::make(LeaseScript::session(false), PeerRole::satellite, peerOf(false),
                                 LinkCapabilities::supportedMask)
            .value();
    driver.check(driver.plane.startSession(firstContext, std::nullopt, script.now()), true, true);

    while (auto op = script.byte()) {
        const bool flag = (*op & 0x80) != 0;
        const bool wasClosed = driver.plane.isClosed();
        bool startedSession = false;
        InputControlPlane::Outputs outputs;
        switch ((*op & 0x7f) % 12) {
            case 0:
                if (!script.step()) return 0;
                outputs = driver.plane.tick(script.now());
                break;
            case 1: {
                auto back = script.byte();
                if (!back) return 0;
                outputs = flag ? driver.plane.tick(before(script.now(), *back))
                               : driver.plane.resume(before(script.now(), *back));
                break;
            }
            case 2: {
                auto delay = script.byte();
                auto message = script.builtMessage();
                if (!delay || !message) return 0;
                const auto receivedAt = before(script.now(), *delay);
                outputs = driver.plane.receive(*message, receivedAt,
                                               flag ? std::optional(script.now()) : std::nullopt);
                break;
            }
            case 3: {
                auto message = script.rawMessage();
                if (!message) return 0;
                if (*message) outputs = driver.plane.receive(**message, script.now());
                break;
            }
            case 4: {
                auto kind = script.byte();
                auto epoch = script.identifier<EpochID>();
                if (!kind || !epoch) return 0;
                const auto session = LeaseScript::session((*kind & 1) != 0);
                const auto message =
                    (*kind & 2) ? ControlMessage::abortEpoch({session, *epoch, AbortEpochReason::peerRequested})
                                : ControlMessage::panicHost(
                                      {session, (*kind & 4) ? std::nullopt : std::optional(*epoch),
                                       PanicHostReason::shortcut});
                outputs = driver.plane.receive(message, script.now());
                break;
            }
            case 5: {
                auto result = completion(script, driver);
                if (!result) return 0;
                outputs = driver.plane.completeSatelliteHelper(*result, flag ? before(script.now(), 10) : script.now());
                break;
            }
            case 6: {
                auto observed = observation(script);
                if (!observed) return 0;
                outputs = driver.plane.observeSatelliteReadiness(*observed, script.now());
                break;
            }
            case 7: {
                auto reason = script.byte();
                if (!reason) return 0;
                outputs = driver.plane.closeSession(enumFromRaw<SafetyReason>(*reason % 12 + 1).value(), script.now());
                break;
            }
            case 8:
                outputs = flag ? driver.plane.suspend(SafetyReason::locked, script.now())
                               : driver.plane.resume(script.now());
                break;
            case 9: {
                auto bits = script.byte();
                if (!bits) return 0;
                std::optional<ReadinessSequence> preparation;
                if (*bits & 4) {
                    preparation = script.identifier<ReadinessSequence>();
                    if (!preparation) return 0;
                }
                const auto capabilities = (*bits & 2) ? LinkCapabilities::measuringLink : LinkCapabilities::supportedMask;
                const auto context = LinkSessionContext::make(LeaseScript::session((*bits & 1) != 0),
                                                              PeerRole::satellite, peerOf((*bits & 8) != 0),
                                                              capabilities)
                                         .value();
                startedSession = true;
                driver.startedFrom = preparation;
                outputs = driver.plane.startSession(context, preparation, script.now());
                break;
            }
            case 10: {
                // The host's answer to the report sent last, so that epochs open often.
                auto epoch = script.identifier<EpochID>();
                if (!epoch) return 0;
                const auto sequence = driver.plane.satelliteReadinessSequence();
                if (!sequence) break;
                outputs = driver.plane.receive(
                    ControlMessage::beginEpoch({LeaseScript::session(false), *epoch, *sequence}), script.now());
                break;
            }
            case 11:
                if (!(flag ? script.jumpToEndOfTime() : script.step())) return 0;
                break;
        }
        driver.check(outputs, wasClosed, startedSession);
    }
    return 0;
}
