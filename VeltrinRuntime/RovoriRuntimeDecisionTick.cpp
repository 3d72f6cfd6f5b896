#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>

#include "Toolkit/Uuid.hpp"

// The host's decision tick, ten times a second: a path ping at most every 200 ms, one arbiter
// step over this computer's gaze window, the satellite's last report and health, the link,
// secure input, both screen locks and keyboard idleness; then the switch record, the
// measurement session and automatic input control. On a satellite the tick does nothing.

namespace veltrin {

namespace {

constexpr double decisionTickPingIntervalMs = 200;
constexpr double decisionTickPingLifetimeMs = 2000;
constexpr double decisionTickRemoteHealthLifetimeMs = 750;
constexpr double decisionTickTypingWindowMs = 1500;

// A switch decision's identifier: a random UUID in upper-case text.
std::string decisionTickDecisionID() {
    std::string id = makeLowercaseUuid();
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return id;
}

}  // namespace

RovoriRuntimeCore::HostTickReadings RovoriRuntimeCore::readHostTick(double now) const {
    const ArbiterConfig& config = arbiter.config();
    const std::optional<RemoteHealthState>& health = remote.health();
    const std::optional<RemoteSampleState>& remoteSample = remote.sample();
    const double healthAge = health ? now - health->observedAtMs : 0;
    const bool healthFresh = health && std::isfinite(healthAge) && healthAge >= 0 &&
                             healthAge < decisionTickRemoteHealthLifetimeMs;
    // The tick steps the arbiter only while measuring, so never while calibrating: a
    // classifier is all the host needs to be ready.
    const bool hostReady = classifier.has_value() && mode_.kind() != RuntimeMode::Case::calibrating;
    const bool localOK = localCameraOK && hostReady;
    const double hostConfidence = scorer.confidence();
    const bool remoteCamera = healthFresh && health->cameraOperational;

    HostTickReadings readings;
    ArbiterInput& input = readings.input;
    input.nowMs = now;
    input.host = EyeReport{scorer.myScreensFraction(), scorer.neutralFraction(), hostConfidence, lastSampleAtMs, localOK};
    if (remoteSample) {
        input.satellite = EyeReport{remoteSample->score, remoteSample->neutralScore, remoteSample->confidence,
                                    remoteSample->sampleAtMs, remoteCamera};
    }
    input.msSinceLastKeyEvent = deps.msSinceLastKeyEvent();
    input.linkAlive = linkUp;
    input.hostSecureInput = secureInputActive();
    input.hostLocked = selfLocked;
    input.satelliteLocked = healthFresh && health->locked;
    input.hostReady = hostReady;
    input.satelliteReady = healthFresh && linkUp && health->ready;

    const bool localConfident = localOK && now - lastSampleAtMs <= config.staleScoreMs &&
                                hostConfidence >= config.minSwitchConfidence;
    const bool remoteConfident = remoteCamera && remoteSample && now - remoteSample->sampleAtMs <= config.staleScoreMs &&
                                 remoteSample->confidence >= config.minSwitchConfidence;
    readings.readyBeforeArbiter = hostReady && health && health->ready && healthFresh && linkUp &&
                                  !input.hostSecureInput && !input.satelliteLocked && !selfLocked &&
                                  (localConfident || remoteConfident) && (!localOK || localConfident) &&
                                  (!remoteCamera || remoteConfident);
    return readings;
}

bool RovoriRuntimeCore::satelliteHealthIsOnlyLate(double now) const {
    const std::optional<RemoteHealthState>& health = remote.health();
    if (!linkUp || !health) return false;
    const double age = now - health->observedAtMs;
    // A word this old, ready or not, says nothing of the satellite now: a satellite starved for
    // a moment last said it was not ready while its lease was ending, and its next word tells.
    return std::isfinite(age) && age >= decisionTickRemoteHealthLifetimeMs;
}

void RovoriRuntimeCore::hostTick() {
    if (role != RuntimeRole::host) return;
    const double now = deps.clock();

    if (linkUp && now - lastPingAtMs >= decisionTickPingIntervalMs) {
        nextPingID += 1;
        lastPingAtMs = now;
        pingSentAt[nextPingID] = now;
        if (listener) listener->sendPing(nextPingID);
        std::erase_if(pingSentAt, [now](const auto& entry) { return now - entry.second > decisionTickPingLifetimeMs; });
    }

    if (mode_.kind() != RuntimeMode::Case::measuring || measurementActivationPending) {
        publishSnapshot();
        return;
    }

    const HostTickReadings readings = readHostTick(now);
    const ArbiterDecision decision = arbiter.step(readings.input);
    rovoriOwner = decision.owner;

    // Only gaze switches carry a latency; a safety fallback is never journalled. The session
    // must already be open before this tick.
    if (measurementSessionOpen && decision.switched && decision.latencyMs) {
        const std::string id = decisionTickDecisionID();
        lastSwitchDecisionID = id;
        lastSwitchDecisionAtMs = now;
        lastDecisionMarked = false;
        const bool toHost = decision.owner == Owner::host;
        const std::optional<double> latency = evidenceClock.latency(toHost ? "local" : "remote", now);
        const Owner from = toHost ? Owner::satellite : Owner::host;
        appendJournal(JournalEntry(now, JournalEntry::Kind::switchDecision, id, std::string(rawValue(from)),
                                   std::string(rawValue(decision.owner)), latency,
                                   readings.input.msSinceLastKeyEvent < decisionTickTypingWindowMs));
    }

    // The arbiter's own readiness is read after its step.
    const bool ready = readings.readyBeforeArbiter && arbiter.readyForMeasurement();
    updateMeasurementSession(ready, now);
    handleAutomaticInputDecision(decision, ready);
    publishSnapshot();
}

}  // namespace veltrin
