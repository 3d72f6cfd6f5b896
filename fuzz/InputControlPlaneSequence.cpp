// An input control plane of either role driven by whatever the peer (or anyone holding the
// link) sends, by the helper's and the router's answers and by the runtime's own calls:
// lease messages of this and other sessions, decoded from the link's bytes, built from a
// few or answering what the plane sent last; helper completions with the right and wrong
// tokens and results; router evidence of any generation, route results for any order,
// panic triggers; readiness observations, suspension, session closes and new sessions of
// either role; instants moving forward, backward and to the end of representable time.
// After every call:
// - a closed plane answers nothing but startSession;
// - closeLink comes at most once per session, last in its call, and leaves the plane closed;
// - every message names the session; a satellite's readiness reports carry strictly
//   increasing sequences, above the sequence the session started from;
// - a satellite never orders the host's router or cursor, a host never the helper;
// - no routing or holding permit outlives its motion proof; every permit, quarantine
//   permit and settlement takes a generation above all the plane issued before, and no
//   settlement is ordered while another awaits the router's answer.
// Input: a script of operation bytes (LeaseScript).
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include "LeaseScript.hpp"
#include "VeltrinRuntime/Input/InputControlPlane.hpp"
#include "VeltrinRuntime/Input/MotionRouteProof.hpp"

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
    // The host's side: what it sent last, for answers that match, and its router.
    std::optional<BeginEpoch> lastBeginEpoch;
    std::optional<LeaseFenceIdentity> lastRenewal;
    std::optional<LeaseFenceIdentity> lastCommit;
    std::optional<RevokeLease> lastRevoke;
    std::vector<HostInputRouteIntent> routes;
    std::uint64_t highestGeneration = 0;
    std::optional<HostInputRouteIntent> pendingSettlement;
    std::uint64_t routerGeneration = 1;
    std::optional<LeaseFenceIdentity> routerFence;
    std::uint64_t readinessSent = 0;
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
            routes.clear();
            highestGeneration = 0;
            pendingSettlement.reset();
        }
        const bool host = plane.context() && plane.context()->localRole() == PeerRole::host;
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
                        require(!host);
                        require(!lastReadiness || report->sequence().rawValue() > *lastReadiness);
                        lastReadiness = report->sequence().rawValue();
                    }
                    if (const auto* begin = message.get<BeginEpoch>()) lastBeginEpoch = *begin;
                    if (const auto* renewal = message.get<LeaseRenewal>()) lastRenewal = renewal->fence();
                    if (const auto* commit = message.get<LeaseCommit>()) lastCommit = commit->fence;
                    if (const auto* revoke = message.get<RevokeLease>()) lastRevoke = *revoke;
                    break;
                }
                case InputControlPlaneOutput::Case::satelliteHelper:
                    require(!host);
                    lastIntent = output.get<InputControlPlaneOutput::SatelliteHelper>()->intent;
                    require(session && lastIntent->token().sessionID() == *session);
                    break;
                case InputControlPlaneOutput::Case::hostRoute:
                    require(host);
                    checkRoute(output.get<InputControlPlaneOutput::HostRoute>()->intent);
                    break;
                case InputControlPlaneOutput::Case::cursor: require(host); break;
                case InputControlPlaneOutput::Case::transition: break;
            }
        }
    }

    void checkRoute(const HostInputRouteIntent& intent) {
        std::visit(
            [&](const auto& order) {
                using Order = std::decay_t<decltype(order)>;
                if constexpr (std::is_same_v<Order, HostInputRouteIntent::BeginReturnConsumeOnly>) {
                    // A return before the first route is installed reuses that route's generation.
                    highestGeneration = std::max(highestGeneration, order.resourceGeneration);
                } else if constexpr (std::is_same_v<Order, HostInputRouteIntent::SettleHost>) {
                    require(!pendingSettlement);
                    require(order.resourceGeneration > highestGeneration);
                    highestGeneration = order.resourceGeneration;
                } else {
                    const auto& permit = order.permit;
                    if (permit.authorityState() != HostRouteAuthorityState::quarantineReturn) {
                        require(permit.expiresAtContinuous() <= permit.motionProof().expiresAtContinuous());
                    }
                    require(permit.resourceGeneration() > highestGeneration);
                    highestGeneration = permit.resourceGeneration();
                }
            },
            intent.value);
        if (intent.kind() == HostInputRouteIntent::Case::settleHost) pendingSettlement = intent;
        routes.push_back(intent);
        if (routes.size() > 8) routes.erase(routes.begin());
    }
};

std::uint64_t generationOf(const HostInputRouteIntent& intent) {
    return std::visit(
        [](const auto& order) -> std::uint64_t {
            if constexpr (requires { order.permit; }) {
                return order.permit.resourceGeneration();
            } else {
                return order.resourceGeneration;
            }
        },
        intent.value);
}

std::optional<LeaseFenceIdentity> fenceOf(const HostInputRouteIntent& intent) {
    return std::visit(
        [](const auto& order) -> std::optional<LeaseFenceIdentity> {
            if constexpr (requires { order.permit; }) {
                return order.permit.fence();
            } else if constexpr (requires { order.fence; }) {
                return order.fence;
            } else {
                return std::nullopt;
            }
        },
        intent.value);
}

// The satellite's answer to what the host sent last, or a readiness report.
std::optional<ControlMessage> answer(LeaseScript& script, Driver& driver) {
    auto selector = script.byte();
    if (!selector) return std::nullopt;
    const SessionID link = LeaseScript::session(false);
    switch (*selector & 7) {
        case 0:
            if (!driver.lastBeginEpoch) return std::nullopt;
            return ControlMessage::epochReady({driver.lastBeginEpoch->sessionID, driver.lastBeginEpoch->epoch,
                                               driver.lastBeginEpoch->readinessSequence, LeaseScript::session(true)});
        case 1:
            if (!driver.lastRenewal) return std::nullopt;
            return ControlMessage::leaseAcknowledgement({*driver.lastRenewal});
        case 2:
            if (!driver.lastCommit) return std::nullopt;
            return ControlMessage::leaseCommitted({*driver.lastCommit});
        case 3:
            if (!driver.lastRevoke) return std::nullopt;
            return ControlMessage::revoked({driver.lastRevoke->sessionID, driver.lastRevoke->epoch,
                                            (*selector & 0x80) ? CleanupResult::uncertain : CleanupResult::clean});
        case 4: {
            // Mostly a healthy report that names the committed fence when asked to.
            const auto sequence = ReadinessSequence::make(++driver.readinessSent);
            if (!sequence) return std::nullopt;
            const bool active = (*selector & 0x10) != 0 && driver.lastCommit;
            const auto flags = (*selector & 0x20) ? InputReadinessFlags(7) : InputReadinessFlags::supportedMask;
            auto report = InputReadiness::make(link, *sequence, 0, !active && (*selector & 0x40) == 0,
                                               (*selector & 0x80) == 0, flags,
                                               active ? driver.lastCommit : std::nullopt);
            if (!report) return std::nullopt;
            return ControlMessage::inputReadiness(*report);
        }
        case 5:
            return ControlMessage::abortEpoch({link, driver.lastBeginEpoch ? driver.lastBeginEpoch->epoch : EpochID::make(1).value(),
                                               AbortEpochReason::peerRequested});
        default:
            return ControlMessage::panicHost({link,
                                              (*selector & 0x80) || !driver.lastBeginEpoch
                                                  ? std::nullopt
                                                  : std::optional(driver.lastBeginEpoch->epoch),
                                              PanicHostReason::shortcut});
    }
}

// The router's evidence: of its own generation, the highest issued, 0 or any.
std::optional<HostInputControlEvidence> evidence(LeaseScript& script, const Driver& driver) {
    auto which = script.byte();
    auto bits = script.byte();
    auto more = script.byte();
    auto expiry = script.byte();
    if (!which || !bits || !more || !expiry) return std::nullopt;
    HostInputControlEvidence e;
    switch (*which % 4) {
        case 0: e.resourceGeneration = driver.routerGeneration; break;
        case 1: e.resourceGeneration = driver.highestGeneration; break;
        case 2: e.resourceGeneration = 0; break;
        default: e.resourceGeneration = *which >= 0xf0 ? std::numeric_limits<std::uint64_t>::max() : *which / 4; break;
    }
    // Mostly everything in order: a set bit breaks one thing.
    e.ledgerNeutral = (*bits & 1) == 0;
    e.quarantineNeutral = (*bits & 2) == 0;
    e.shouldDeferVoluntaryChange = (*bits & 4) != 0;
    e.tapActive = (*bits & 8) == 0;
    e.captureVerified = (*bits & 16) == 0;
    e.postPermission = (*bits & 32) == 0;
    e.secureInputInactive = (*bits & 64) == 0;
    e.hostUnlocked = (*bits & 128) == 0;
    if (*more & 1) e.callbackQueueCount = 1;
    if (*more & 2) e.holdQueueBytes = 16;
    if (*more & 4) {
        e.routerAbort = HostRouterAbort{HostRouterAbortReason::permitExpired, e.resourceGeneration,
                                        (*more & 8) ? driver.routerFence : std::nullopt};
    }
    if ((*more & 16) == 0) {
        const auto until = script.now().advanced(std::uint64_t{*expiry} * 10);
        auto proof = MotionRouteProof::make(LeaseScript::session((*more & 32) != 0), 1, 1, 1,
                                            until.value_or(ContinuousInstant{std::numeric_limits<std::uint64_t>::max()}),
                                            1);
        if (proof) e.motionProof = *proof;
    }
    return e;
}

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
        switch ((*op & 0x7f) % 20) {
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
                                                              (*bits & 16) ? PeerRole::host : PeerRole::satellite,
                                                              peerOf((*bits & 8) != 0), capabilities)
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
            case 12:
                outputs = driver.plane.requestOwner(flag ? LeaseOwner::host : LeaseOwner::satellite, script.now());
                break;
            case 13: {
                auto message = answer(script, driver);
                if (message) outputs = driver.plane.receive(*message, script.now());
                break;
            }
            case 14: {
                auto observed = evidence(script, driver);
                if (!observed) return 0;
                outputs = driver.plane.observeHostEvidence(*observed, script.now());
                break;
            }
            case 15: {
                // The router's result for one of the last orders; a success installs it.
                auto index = script.byte();
                if (!index) return 0;
                if (driver.routes.empty()) break;
                const auto intent = driver.routes[driver.routes.size() - 1 - *index % driver.routes.size()];
                const bool succeeded = !flag;
                if (succeeded) {
                    driver.routerGeneration = generationOf(intent);
                    driver.routerFence = fenceOf(intent);
                }
                if (driver.pendingSettlement == intent) driver.pendingSettlement.reset();
                outputs = driver.plane.completeHostRouteActivation(intent, succeeded, script.now());
                break;
            }
            case 16: {
                const HostRoutePermit* hold = nullptr;
                for (const auto& route : driver.routes) {
                    if (const auto* h = std::get_if<HostInputRouteIntent::BeginRenewalHold>(&route.value)) hold = &h->permit;
                }
                if (!hold) break;
                outputs = driver.plane.completeRenewalDrain(hold->fence(), hold->resourceGeneration() + (flag ? 1 : 0),
                                                            script.now());
                break;
            }
            case 17: {
                auto reason = script.byte();
                if (!reason) return 0;
                outputs = driver.plane.failBackToHost(enumFromRaw<SafetyReason>(*reason % 12 + 1).value(), script.now());
                break;
            }
            case 18: {
                auto bits = script.byte();
                if (!bits) return 0;
                PanicTrigger trigger{script.now(), driver.routerGeneration, driver.routerFence};
                if (*bits & 1) trigger.resourceGeneration = *bits >> 1;
                if (*bits & 2) {
                    auto other = script.fence();
                    if (!other) return 0;
                    trigger.fence = other;
                }
                if (*bits & 4) trigger.fence.reset();
                outputs = driver.plane.panic(trigger, script.now());
                break;
            }
            case 19:
                outputs = driver.plane.rearmAfterPanic(script.now());
                break;
        }
        driver.check(outputs, wasClosed, startedSession);
    }
    return 0;
}
