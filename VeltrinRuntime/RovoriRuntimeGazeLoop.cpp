#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <asio/use_awaitable.hpp>

#include "Toolkit/OneShotValue.hpp"
#include "VeltrinRuntime/AsyncDeadline.hpp"

namespace veltrin {

namespace {

// The camera idles once the class has not changed for longer than this.
constexpr double gazeLoopIdleAfterUnchangedMs = 10'000;
// The frame rate counts the accepted samples of the last second.
constexpr double gazeLoopFrameWindowMs = 1'000;

}  // namespace

void RovoriRuntimeCore::handleCameraSample(const std::optional<PoseSample>& sample, double confidence,
                                       double capturedAtMs) {
    const double t = capturedAtMs;
    // Samples from before the last loss are ignored (a non-finite time too).
    if (!(t > cameraFailedAtMs)) return;
    localCameraOK = true;
    recordAcceptedFrame(t);
    lastSampleAtMs = t;
    ++sampleSeq;
    lastYawDeg = sample ? std::optional<double>(sample->yawDeg) : std::nullopt;
    lastPitchDeg = sample ? std::optional<double>(sample->pitchDeg) : std::nullopt;
    lastConfidence = confidence;

    // No classification, scoring or evidence while calibrating.
    if (mode_.kind() != RuntimeMode::Case::calibrating) {
        if (measurementActivationPending) {
            publishSnapshot();
            return;
        }
        const GazeClassifier* chosen = classifier ? &*classifier : validationClassifier ? &*validationClassifier : nullptr;
        if (!chosen) {
            scorer.add(std::nullopt, 0);
            evidenceClock.observeLocal("local", false, false, t);
            publishSnapshot();
            return;
        }
        const std::optional<GazeClass> gazeClass =
            sample ? std::optional<GazeClass>(chosen->classify(*sample)) : std::nullopt;
        scorer.add(gazeClass, confidence);

        const ArbiterConfig& config = arbiter.config();
        const bool positive = gazeClass == GazeClass::myScreens && confidence >= config.minSwitchConfidence;
        const bool windowActive = scorer.myScreensFraction() >= config.highThreshold &&
                                  scorer.neutralFraction() < config.neutralVetoFraction &&
                                  scorer.confidence() >= config.minSwitchConfidence;
        evidenceClock.observeLocal("local", positive, windowActive, t);

        if (gazeClass != lastClass) {
            lastClass = gazeClass;
            lastClassChangeAtMs = t;
            if (camera) camera->setIdle(false);
        } else if (t - lastClassChangeAtMs > gazeLoopIdleAfterUnchangedMs) {
            // Again on every such sample: the source may have woken itself meanwhile.
            if (camera) camera->setIdle(true);
        }
    }
    if (role == RuntimeRole::satellite) satelliteTick();
    publishSnapshot();
}

void RovoriRuntimeCore::recordAcceptedFrame(double atMs) {
    if (!std::isfinite(atMs)) return;
    if (!acceptedFrameTimestampsMs.empty() && !(atMs > acceptedFrameTimestampsMs.back())) return;
    acceptedFrameTimestampsMs.push_back(atMs);
    const auto firstKept = std::find_if(acceptedFrameTimestampsMs.begin(), acceptedFrameTimestampsMs.end(),
                                        [atMs](double e) { return !(atMs - e > gazeLoopFrameWindowMs); });
    acceptedFrameTimestampsMs.erase(acceptedFrameTimestampsMs.begin(), firstKept);
    const std::size_t n = acceptedFrameTimestampsMs.size();
    const double first = acceptedFrameTimestampsMs.front();
    const double last = acceptedFrameTimestampsMs.back();
    localFPS = n < 2 || !(last > first) ? 0 : static_cast<double>(n - 1) * 1000.0 / (last - first);
}

void RovoriRuntimeCore::resetGazeState() {
    scorer = GazeScorer(5);
    lastClass.reset();
    lastClassChangeAtMs = 0;
    evidenceClock.reset("local", std::nullopt);
}

void RovoriRuntimeCore::satelliteTick() {
    if (role != RuntimeRole::satellite) return;
    const double now = deps.clock();
    if (!dialer) return;
    // The dialer sends only while its link is up.
    dialer->send(makeSatelliteReport(now, false), now);
}

GazeReport RovoriRuntimeCore::makeSatelliteReport(double now, bool forceNotReady) {
    GazeReport report;
    report.healthSeq = ++healthSeqOut;
    report.cameraOperational = localCameraOK;
    report.locked = selfLocked;
    // The validation classifier of a draft does not make a satellite ready.
    report.ready = !forceNotReady && classifier.has_value() && mode_.kind() == RuntimeMode::Case::measuring &&
                   !measurementActivationPending && !journalHalted;
    report.healthAgeMs = 0;
    report.score = scorer.myScreensFraction();
    report.neutralScore = scorer.neutralFraction();
    report.confidence = scorer.confidence();
    report.sampleAgeMs = std::max(0.0, now - lastSampleAtMs);
    report.sampleSeq = sampleSeq;
    report.evidenceRunID = evidenceClock.runID("local");
    if (const std::optional<double> lowerBound = evidenceClock.startLowerBound("local")) {
        report.evidenceLowerBoundAgeMs = std::max(0.0, now - *lowerBound);
    }
    // The dialer fills the echoed ping.
    return report;
}

asio::awaitable<void> RovoriRuntimeCore::publishSatelliteNotReady(double timeoutMs) {
    if (role != RuntimeRole::satellite || !dialer || !deps.scheduler) co_return;
    auto keepAlive = shared_from_this();
    const double now = deps.clock();
    const GazeReport report = makeSatelliteReport(now, true);
    std::function<asio::awaitable<void>()> delivery = [link = dialer, report, timeoutMs,
                                                        now]() -> asio::awaitable<void> {
        auto delivered = std::make_shared<OneShotValue<bool>>();
        link->enqueue(report, timeoutMs, now, [delivered](bool ok) { delivered->resolve(ok); });
        co_await delivered->value(asio::use_awaitable);
    };
    // Whichever ends first; an undelivered report is abandoned. The race is made apart from
    // the co_await, so no owning argument lives inside that expression.
    asio::awaitable<DeadlineOutcome> racing = AsyncDeadline::race(*deps.scheduler, timeoutMs, std::move(delivery));
    co_await std::move(racing);
}

void RovoriRuntimeCore::handleReport(const GazeReport& report, double arrivalAtMs) {
    const std::optional<RemoteHealthState> previous = remote.health();

    // Without a known ping there is no transport bound, and the report changes nothing.
    std::optional<double> bound;
    if (report.echoPingID && report.echoPingAgeMs) {
        if (const auto sent = pingSentAt.find(*report.echoPingID); sent != pingSentAt.end()) {
            bound = EvidenceClock::transportUpperBoundMs(sent->second, arrivalAtMs, *report.echoPingAgeMs);
        }
    }
    remote.apply(report, arrivalAtMs, bound);
    evidenceClock.observeRemote("remote", report.evidenceRunID, report.evidenceLowerBoundAgeMs, arrivalAtMs, bound);

    if (role != RuntimeRole::host) return;
    const std::optional<RemoteHealthState>& health = remote.health();
    if (!health) return;
    // Every newer health sequence counts as a change: its observation time moved.
    if (previous && *previous == *health) return;
    if (!health->ready) {
        cancelRemoteHealthExpiry();
        updateMeasurementSession(false, deps.clock());
        publishSnapshot();
        return;
    }
    // Ready: the next host tick publishes.
    if (mode_.kind() == RuntimeMode::Case::measuring) scheduleRemoteHealthExpiry(*health);
}

void RovoriRuntimeCore::cancelRemoteHealthExpiry() {
    ++remoteHealthExpiryGeneration;  // wraps
    if (remoteHealthExpiryToken) remoteHealthExpiryToken->cancel();
    remoteHealthExpiryToken.reset();
}

void RovoriRuntimeCore::scheduleRemoteHealthExpiry(const RemoteHealthState& health) {
    cancelRemoteHealthExpiry();
    if (!deps.scheduler) return;
    const std::uint64_t generation = remoteHealthExpiryGeneration;
    const double observedAtMs = health.observedAtMs;
    const double delayMs = std::max(0.0, observedAtMs + remoteHealthTTLms - deps.clock());
    std::weak_ptr<RovoriRuntimeCore> weakSelf = weak_from_this();
    remoteHealthExpiryToken = deps.scheduler->scheduleOnce(delayMs, [weakSelf, generation, observedAtMs] {
        if (auto self = weakSelf.lock()) self->remoteHealthExpiryFired(generation, observedAtMs);
    });
}

void RovoriRuntimeCore::remoteHealthExpiryFired(std::uint64_t generation, double observedAtMs) {
    if (generation != remoteHealthExpiryGeneration || role != RuntimeRole::host ||
        mode_.kind() != RuntimeMode::Case::measuring) {
        return;
    }
    const std::optional<RemoteHealthState>& health = remote.health();
    // A newer observation has a timer of its own.
    if (!health || health->observedAtMs != observedAtMs) return;
    const double now = deps.clock();
    const double age = now - observedAtMs;
    if (age >= 0 && age < remoteHealthTTLms) {
        // Fired early: wait for the rest.
        scheduleRemoteHealthExpiry(*health);
        return;
    }
    // Expired (a negative or non-finite age counts as expired).
    remoteHealthExpiryToken.reset();
    updateMeasurementSession(false, now);
    publishSnapshot();
}

void RovoriRuntimeCore::handleLinkState(bool up, std::uint64_t generation) {
    // Linked: whatever refused the other computer's version has been mended.
    if (up && lastError &&
        (lastError->kind() == RuntimeError::Case::peerVersionMismatch ||
         lastError->kind() == RuntimeError::Case::possiblePeerVersionMismatch)) {
        lastError.reset();
    }
    if (!up) {
        automaticInputControlState = AutomaticInputControlState::off;
        endPreparationReadiness(std::nullopt);
        preparationCutoverSequence.reset();
        if (deps.controlPreparationEvidence) deps.controlPreparationEvidence->endSession(std::nullopt);
        closeInputControlPlane(SafetyReason::network, "the link went down");
    }
    const double now = deps.clock();
    const std::optional<double> notBeforeMs = up ? std::optional<double>(now) : std::nullopt;
    if (role == RuntimeRole::satellite) {
        resetGazeState();
        evidenceClock.reset("local", notBeforeMs);
        linkUp = up;
        if (up) {
            refreshActiveConfiguration(generation);
        } else {
            scheduleDialerReconnect();
        }
    } else {
        // The host does not redial: its listener keeps listening.
        cancelRemoteHealthExpiry();
        remote = RemoteReportState();
        evidenceClock.reset("remote", notBeforeMs);
        pingSentAt.clear();
        linkUp = up;
        if (up) refreshActiveConfiguration(generation);
    }
    publishSnapshot();
}

}  // namespace veltrin
