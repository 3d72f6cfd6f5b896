#pragma once

// A hot path over an in-memory link, with the route and the motion lane set up by hand.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "VeltrinRuntime/RuntimeInputHotPath.hpp"
#include "tests/VeltrinRuntime/Input/HostInputRouterHarness.hpp"
#include "tests/VeltrinRuntime/Support/SettableContinuousTimeSource.hpp"

namespace veltrin {

// Reaches the hot path's private fields, under its mutex.
struct RuntimeInputHotPathTestAccess {
    // What a confirmed first route leaves behind: the router routing under `permit` and a
    // motion coalescer for its fence at version 0.
    static bool installRoute(RuntimeInputHotPath& hotPath, const HostRoutePermit& permit) {
        std::lock_guard guard(hotPath.lock_);
        if (!hotPath.coordinator_.stageInitialRoute(permit)) return false;
        if (!hotPath.coordinator_.apply(HostInputRouteIntent::installInitial(permit), router_test::at(1000))) {
            return false;
        }
        hotPath.motionCoalescer_.emplace(permit.fence(), InputStateVersion(0));
        return true;
    }
    // A fresh motion lane for `fence`, as a confirmed route leaves it.
    static void installCoalescer(RuntimeInputHotPath& hotPath, const LeaseFenceIdentity& fence,
                                 std::uint64_t version = 0) {
        std::lock_guard guard(hotPath.lock_);
        hotPath.motionCoalescer_.emplace(fence, InputStateVersion(version));
    }
    static void dropCoalescer(RuntimeInputHotPath& hotPath) {
        std::lock_guard guard(hotPath.lock_);
        hotPath.motionCoalescer_.reset();
    }
    static std::optional<MotionCoalescerStatus> coalescer(RuntimeInputHotPath& hotPath) {
        std::lock_guard guard(hotPath.lock_);
        if (!hotPath.motionCoalescer_) return std::nullopt;
        return hotPath.motionCoalescer_->status();
    }
    static void closeReliablePath(RuntimeInputHotPath& hotPath) {
        std::lock_guard guard(hotPath.lock_);
        if (hotPath.activeSession_) hotPath.activeSession_->reliablePathOpen = false;
    }
    // A route intent waiting for the motion lane, as a two-phase publication leaves it.
    static void setPendingPublication(RuntimeInputHotPath& hotPath, const HostInputRouteIntent& intent,
                                      RuntimeInputHotPath::RouteIntentCompletion completion) {
        std::lock_guard guard(hotPath.lock_);
        const auto& session = *hotPath.activeSession_;
        hotPath.pendingRoutePublication_ = RuntimeInputHotPath::PendingRoutePublication{
            "publication", intent, session.sessionID, session.reliablePathToken, std::move(completion)};
    }
    static std::unique_lock<std::mutex> hold(RuntimeInputHotPath& hotPath) { return std::unique_lock(hotPath.lock_); }
    static void emergency(RuntimeInputHotPath& hotPath, EventTapEmergencyReason reason) {
        hotPath.handleEventTapEmergency(reason);
    }
};

namespace hot_path_test {

using namespace router_test;
using Failure = RuntimeInputHotPathFailure;

// Everything reported through the failure and projection handlers, from any thread.
struct Reports {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Failure> failures;
    std::vector<HostRouterSafetyProjection> projections;
    std::vector<std::string> order;

    void install(RuntimeInputHotPath& hotPath) {
        hotPath.setHandlers(
            [this](const Failure& f) {
                std::lock_guard guard(lock);
                failures.push_back(f);
                order.emplace_back(f.description());
                changed.notify_all();
            },
            {},
            [this](const SessionID&, const HostRouterSafetyProjection& p) {
                std::lock_guard guard(lock);
                projections.push_back(p);
                changed.notify_all();
            });
    }
    std::vector<Failure::Case> kinds() {
        std::lock_guard guard(lock);
        std::vector<Failure::Case> out;
        for (const auto& f : failures) out.push_back(f.kind());
        return out;
    }
    std::vector<Failure> all() {
        std::lock_guard guard(lock);
        return failures;
    }
    std::size_t projectionCount() {
        std::lock_guard guard(lock);
        return projections.size();
    }
    void note(std::string text) {
        std::lock_guard guard(lock);
        order.push_back(std::move(text));
    }
    std::vector<std::string> sequence() {
        std::lock_guard guard(lock);
        return order;
    }
};

// A link that records what it is handed and answers when the test says, or at once.
class RecordingLink {
public:
    struct Sent {
        ReliableInputControl item;
        RuntimeInputHotPath::SendCompletion completion;
    };

    std::optional<bool> autoAnswer;

    RuntimeInputHotPath::HostSender hostSender() {
        return [this](const ReliableInputControl& item, RuntimeInputHotPath::SendCompletion completion) {
            std::optional<bool> answer;
            {
                std::lock_guard guard(lock_);
                reliable_.push_back({item, completion});
                answer = autoAnswer;
            }
            changed_.notify_all();
            if (answer) completion(*answer);
        };
    }
    RuntimeInputHotPath::MotionSender motionSender() {
        return [this](const MotionSnapshot& snapshot, RuntimeInputHotPath::SendCompletion completion) {
            std::lock_guard guard(lock_);
            motion_.push_back({snapshot, std::move(completion)});
        };
    }
    RuntimeInputHotPath::MotionFenceSetter fenceSetter(bool answer = true) {
        return [this, answer](const std::optional<LeaseFenceIdentity>& fence, RuntimeInputHotPath::SendCompletion done) {
            {
                std::lock_guard guard(lock_);
                fences_.push_back(fence);
            }
            done(answer);
        };
    }

    std::vector<ReliableInputControl> reliableItems() {
        std::lock_guard guard(lock_);
        std::vector<ReliableInputControl> out;
        for (const auto& s : reliable_) out.push_back(s.item);
        return out;
    }
    // Answers the `index`th reliable send.
    void answerReliable(std::size_t index, bool accepted) {
        RuntimeInputHotPath::SendCompletion completion;
        {
            std::lock_guard guard(lock_);
            completion = reliable_.at(index).completion;
        }
        completion(accepted);
    }
    std::size_t motionCount() {
        std::lock_guard guard(lock_);
        return motion_.size();
    }
    MotionSnapshot motion(std::size_t index) {
        std::lock_guard guard(lock_);
        return motion_.at(index).first;
    }
    void answerMotion(std::size_t index, bool accepted) {
        RuntimeInputHotPath::SendCompletion completion;
        {
            std::lock_guard guard(lock_);
            completion = motion_.at(index).second;
        }
        completion(accepted);
    }
    std::vector<std::optional<LeaseFenceIdentity>> fences() {
        std::lock_guard guard(lock_);
        return fences_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Sent> reliable_;
    std::vector<std::pair<MotionSnapshot, RuntimeInputHotPath::SendCompletion>> motion_;
    std::vector<std::optional<LeaseFenceIdentity>> fences_;
};

inline LinkSessionContext linkContext(PeerRole role, const SessionID& id = session()) {
    return *LinkSessionContext::make(id, role, *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555"),
                                     LinkCapabilities::supportedMask);
}

// The sequence and event kind of each event a reliable item carries, in order.
inline std::vector<std::pair<std::uint64_t, InputEvent::Case>> carried(const std::vector<ReliableInputControl>& items) {
    std::vector<std::pair<std::uint64_t, InputEvent::Case>> out;
    for (const auto& item : items) {
        if (const auto* batch = std::get_if<ReliableEventBatch>(&item.value)) {
            for (const auto& e : batch->events()) out.emplace_back(e.sequence.rawValue(), e.event.kind());
        } else if (const auto* barrier = std::get_if<PointerBarrierControl>(&item.value)) {
            out.emplace_back(barrier->event().sequence.rawValue(), barrier->event().event.kind());
        } else if (const auto* boundary = std::get_if<ScrollBoundaryControl>(&item.value)) {
            out.emplace_back(boundary->event().sequence.rawValue(), boundary->event().event.kind());
        }
    }
    return out;
}

// A host hot path without an event tap, its router holding a neutral baseline, serving
// session() over a recording link.
struct HostRig {
    std::shared_ptr<runtime_test::SettableContinuousTimeSource> clock =
        std::make_shared<runtime_test::SettableContinuousTimeSource>(1000 * ms);
    std::shared_ptr<HostInputRouter> router = std::make_shared<HostInputRouter>(1, PanicShortcut::recommended());
    std::shared_ptr<RuntimeInputHotPath> hotPath;
    RecordingLink link;
    Reports reports;

    explicit HostRig(std::shared_ptr<EventTapBackend> backend = nullptr,
                     std::shared_ptr<const HeldInputStateReading> reader = nullptr,
                     std::function<std::unique_ptr<CaptureProbePosting>()> probePosterFactory = {}) {
        hotPath = RuntimeInputHotPath::make(
            {router, nullptr, std::move(backend), std::move(reader), clock, std::move(probePosterFactory), nullptr});
        reports.install(*hotPath);
    }
    // The worker may still publish (a baseline retry, an install) after the test: it must not
    // reach the reports once they are gone.
    ~HostRig() {
        if (!hotPath) return;
        hotPath->setHandlers({}, {}, {});
        hotPath->waitForWorkerForTesting();
    }
    HostRig(const HostRig&) = delete;
    HostRig& operator=(const HostRig&) = delete;

    void installNeutralBaseline(std::uint64_t tapGeneration = 1) {
        const auto baselineFence = router->beginPhysicalInputBaseline(tapGeneration);
        ASSERT_TRUE(baselineFence.has_value());
        ASSERT_TRUE(router->installPhysicalInputBaseline(*PhysicalInputBaseline::make(*baselineFence, {}, {}, InputFlags{})));
    }
    void activateHost(const SessionID& id = session()) {
        hotPath->activate(linkContext(PeerRole::host, id), link.hostSender(), link.motionSender(), link.fenceSetter());
    }
    // Active, routing to the satellite under generation 2 with a coalescer for fence().
    void routing() {
        installNeutralBaseline();
        activateHost();
        ASSERT_TRUE(RuntimeInputHotPathTestAccess::installRoute(*hotPath, routePermit(2)));
    }
    HostInputRouteDecision send(const InputEvent& event, std::uint64_t atMs = 1000) {
        return hotPath->routeHostInput(captured(event, atMs), at(atMs));
    }
    std::int64_t pending() const { return router->safetyProjection().callbackQueueCount; }
};

}  // namespace hot_path_test
}  // namespace veltrin
