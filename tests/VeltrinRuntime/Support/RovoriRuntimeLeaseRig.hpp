#pragma once

// A host runtime with its hot path over an in-memory event tap and an input session on an
// in-memory link, whose other end is a satellite's control plane the rig drives: the tests
// hand input to the satellite and watch how, and why, it comes home.

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "VeltrinRuntime/Support/InMemoryLinkPair.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeControlRig.hpp"
#include "tests/VeltrinRuntime/Input/InputControlPlaneHarness.hpp"

namespace veltrin {

struct RovoriRuntimeLeaseRigTag;

template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeLeaseRigTag> {
    static void control(RovoriRuntimeCore& r, const ControlMessage& message, ContinuousInstant at) {
        r.handleInputControl(message, at, r.acceptedLinkGeneration);
    }
    static void measureReady(RovoriRuntimeCore& r, double nowMs) { r.updateMeasurementSession(true, nowMs); }
    static bool journalHalted(RovoriRuntimeCore& r) { return r.journalHalted; }
    static std::shared_ptr<CursorCoordinator>& cursorCoordinator(RovoriRuntimeCore& r) { return r.cursorCoordinator; }
    static std::shared_ptr<RuntimeInputHotPath>& hotPath(RovoriRuntimeCore& r) { return r.inputHotPath; }
};

}  // namespace veltrin

namespace veltrin::test_support {

// The host runtime in a measuring session, and the satellite's plane at the other link end.
struct RovoriRuntimeLeaseRig {
    using Access = RovoriRuntimeTestAccess<RovoriRuntimeControlRigTag>;
    using LeaseRigAccess = RovoriRuntimeTestAccess<RovoriRuntimeLeaseRigTag>;

    RovoriRuntimeControlRig rig;
    test_support::InMemoryLinkPair link{configuration_test::peerB(), configuration_test::peerA()};
    InputControlPlane satellite{test::readyObservation()};
    std::deque<ControlMessage> toSatellite;
    std::deque<ControlMessage> toHost;
    bool satelliteReachable = true;
    // Messages to the satellite the link loses, one by one.
    std::function<bool(const ControlMessage&)> lostOnTheWay;
    bool motionLaneConfirms = true;
    // Until when the satellite's helper posts input: the armed lease's expiry, none once closed.
    std::optional<ContinuousInstant> helperArmedUntil;
    // The armed epoch and the highest reliable sequence of it the helper posted, which its close
    // reports; and each event it posts.
    std::optional<EpochID> helperEpoch;
    std::optional<ReliableSequence> helperLastPosted;
    std::function<void(const InputEvent&)> onPosted;
    // The helper's close, which releases every key and button it still holds.
    std::function<void()> onHelperClosed;
    // A starved satellite does nothing: its ticks and what the link brings it wait, in order.
    bool satelliteStalled = false;
    std::mutex stalledMutex;
    std::deque<ReliableInputControl> stalledInput;
    std::uint64_t probe = 1;
    std::uint64_t tap = 0;
    const LinkSessionContext context = controlRigContext(PeerRole::host, 1);

    RovoriRuntimeCore& runtime() { return rig.runtime(); }

    // `wrapListener` may stand between the runtime and the link's host end.
    using ListenerWrapper = std::function<std::shared_ptr<ReportListening>(std::shared_ptr<ReportListening>)>;
    explicit RovoriRuntimeLeaseRig(const ListenerWrapper& wrapListener = {}) {
        link.dialer()->setOnControlMessage([this](const ControlMessage& m, double) { toSatellite.push_back(m); });
        link.listener()->setOnControlMessage([this](const ControlMessage& m, double) { toHost.push_back(m); });
        link.dialer()->setOnReliableInputControl([this](const ReliableInputControl& item, double) {
            {
                std::lock_guard lock(stalledMutex);
                if (satelliteStalled) {
                    stalledInput.push_back(item);
                    return;
                }
            }
            post(item);
        });
        Access::listener(runtime()) = wrapListener ? wrapListener(link.listener()) : link.listener();
        link.bringUp(1);
        rig.grantHostPermissions();
        onSatellite(satellite.startSession(controlRigContext(PeerRole::satellite, 1), std::nullopt, rig.now()));
        Access::startInputSession(runtime(), context);
        tap = rig.backend->starts().back();
        rig.backend->complete(tap, true);
        step(0);
    }

    // The satellite's orders: its messages go on the link, its helper arms and closes at once.
    void onSatellite(const InputControlPlane::Outputs& outputs) {
        for (const auto& output : outputs) {
            if (const auto* send = output.get<InputControlPlaneOutput::Send>()) {
                link.dialer()->sendControl(send->message, {});
            } else if (const auto* helper = output.get<InputControlPlaneOutput::SatelliteHelper>()) {
                if (const auto* arm = std::get_if<SatelliteHelperIntent::Arm>(&helper->intent.value)) {
                    helperArmedUntil = arm->expiresAt;
                    if (helperEpoch != arm->fence.epoch) helperLastPosted.reset();
                    helperEpoch = arm->fence.epoch;
                    onSatellite(satellite.completeSatelliteHelper(
                        SatelliteHelperCompletion::armed(arm->token, arm->fence, arm->expiresAt), rig.now()));
                } else if (const auto* close = std::get_if<SatelliteHelperIntent::Close>(&helper->intent.value)) {
                    helperArmedUntil.reset();
                    if (onHelperClosed) onHelperClosed();
                    const auto posted = helperEpoch == close->token.epoch() ? helperLastPosted : std::nullopt;
                    onSatellite(satellite.completeSatelliteHelper(
                        SatelliteHelperCompletion::closed(close->token, CleanupResult::clean, posted), rig.now()));
                }
            }
        }
    }

    // The helper posts input only while its lease lasts, as the real one does.
    void post(const ReliableInputControl& item) {
        if (!helperArmedUntil || !(rig.now() < *helperArmedUntil)) return;
        if (const auto* batch = std::get_if<ReliableEventBatch>(&item.value)) {
            for (const auto& tagged : batch->events()) {
                helperLastPosted = tagged.sequence;
                if (onPosted) onPosted(tagged.event);
            }
        } else if (const auto* barrier = std::get_if<PointerBarrierControl>(&item.value)) {
            helperLastPosted = barrier->event().sequence;
        } else if (const auto* boundary = std::get_if<ScrollBoundaryControl>(&item.value)) {
            helperLastPosted = boundary->event().sequence;
        }
    }

    void stallSatellite() {
        std::lock_guard lock(stalledMutex);
        satelliteStalled = true;
    }
    // The satellite wakes: what waited for it arrives first, then its ticks go on.
    void wakeSatellite() {
        std::deque<ReliableInputControl> waited;
        {
            std::lock_guard lock(stalledMutex);
            satelliteStalled = false;
            waited.swap(stalledInput);
        }
        for (const auto& item : waited) post(item);
    }

    // Everything in flight is carried, the hot path's work included.
    void pump() {
        for (int round = 0; round < 50; ++round) {
            if (auto hotPath = Access::hotPath(runtime())) hotPath->waitForWorkerForTesting();
            rig.harness.scheduler->runDue();
            if ((toSatellite.empty() || satelliteStalled) && toHost.empty()) return;
            while (!toSatellite.empty() && !satelliteStalled) {
                const ControlMessage message = toSatellite.front();
                toSatellite.pop_front();
                if (satelliteReachable && !(lostOnTheWay && lostOnTheWay(message))) {
                    onSatellite(satellite.receive(message, rig.now()));
                }
            }
            while (!toHost.empty()) {
                const ControlMessage message = toHost.front();
                toHost.pop_front();
                LeaseRigAccess::control(runtime(), message, rig.now());
            }
        }
    }

    // Time moves on in 50 ms steps; the motion lane re-confirms itself at each, unless told not to.
    void step(double ms) {
        double left = ms;
        do {
            const double by = std::min(50.0, left);
            rig.advance(by);
            left -= by;
            if (satelliteReachable && !satelliteStalled) onSatellite(satellite.tick(rig.now()));
            if (motionLaneConfirms && Access::inputSessionContext(runtime())) {
                Access::motionStatus(runtime(), activeMotionLane(context.sessionID(), ++probe), rig.now());
            }
            pump();
        } while (left > 0);
    }

    InputTransferState::Case transfer() { return Access::inputState(runtime()).transferState.kind(); }

    bool stepUntil(const std::function<bool()>& done, double boundMs) {
        for (double waited = 0; waited <= boundMs; waited += 50) {
            if (done()) return true;
            step(50);
        }
        return done();
    }

    // Every safety reason the published input state carried while coming home, in order.
    std::vector<SafetyReason> publishedReturnReasons() const {
        std::vector<SafetyReason> reasons;
        for (const RuntimeSnapshot& snapshot : rig.harness.published) {
            if (snapshot.input.safetyReason &&
                (reasons.empty() || reasons.back() != *snapshot.input.safetyReason)) {
                reasons.push_back(*snapshot.input.safetyReason);
            }
        }
        return reasons;
    }
};

}  // namespace veltrin::test_support
