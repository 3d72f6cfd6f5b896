#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "VeltrinRuntime/Input/EventTapSource.hpp"
#include "VeltrinRuntime/Input/HostInputRouter.hpp"
#include "tests/VeltrinRuntime/Support/InMemoryEventTapBackend.hpp"
#include "tests/VeltrinRuntime/Support/SettableContinuousTimeSource.hpp"

namespace veltrin {
namespace {

using runtime_test::InMemoryEventTapBackend;
using runtime_test::SettableHIDStateReader;
using Mode = EventTapOperatingMode;
using Reason = EventTapEmergencyReason;
namespace type = captured_event_type;

constexpr std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max();

CapturedEventRecord physicalKey(std::uint32_t eventType = type::keyDown, std::int64_t keyCode = 0) {
    CapturedEventRecord record;
    record.type = eventType;
    record.keyCode = keyCode;
    record.sourceStateID = 1;
    return record;
}

CapturedEventRecord synthetic(std::uint32_t eventType = type::keyDown) {
    CapturedEventRecord record = physicalKey(eventType);
    record.sourceStateID = 2;
    record.sourceUnixProcessID = 4321;
    return record;
}

const VeltrinPrivateProbeIdentity probeIdentity{7, 99, 0xABCDEF};

CapturedEventRecord probeEvent() {
    CapturedEventRecord record;
    record.type = type::mouseMoved;
    record.sourceStateID = probeIdentity.sourceStateID;
    record.sourceUnixProcessID = probeIdentity.sourceUnixProcessID;
    record.sourceUserData = probeIdentity.userData;
    return record;
}

class EventTapSourceTest : public ::testing::Test {
protected:
    std::shared_ptr<EventTapSource> makeSource(std::uint64_t initialGeneration = 0) {
        EventTapSource::Parameters p;
        p.codecFactory = [] { return CapturedEventCodec(probeIdentity); };
        p.hidStateReader = hid;
        if (withHooks) {
            p.physicalBaselineHooks = EventTapPhysicalBaselineHooks{
                [this](std::uint64_t tapGeneration) -> std::expected<PhysicalInputBaselineFence, HostInputRouterFailure> {
                    if (refuseBegin) return std::unexpected(HostInputRouterError::callbacksNotDrained);
                    return *PhysicalInputBaselineFence::make(1, tapGeneration, 0);
                },
                [this](const PhysicalInputBaseline& baseline) -> std::expected<void, HostInputRouterFailure> {
                    if (refuseInstall) return std::unexpected(HostInputRouterError::stalePhysicalBaseline);
                    if (staleInstalls > 0) {
                        --staleInstalls;
                        return std::unexpected(HostInputRouterError::stalePhysicalBaseline);
                    }
                    installed.push_back(baseline);
                    return {};
                }};
        }
        p.clock = &clock;
        p.backend = backend;
        p.initialGeneration = initialGeneration;
        p.decide = [this](const CapturedInputEvent& captured) {
            decided.push_back(captured);
            return decision;
        };
        p.emergency = [this](Reason reason) {
            std::lock_guard guard(lock);
            emergencies.push_back(reason);
        };
        p.privateProbeConsumed = [this](const CapturedInputEvent& captured) { probes.push_back(captured); };
        return EventTapSource::make(std::move(p));
    }

    std::vector<Reason> reported() {
        std::lock_guard guard(lock);
        return emergencies;
    }

    runtime_test::SettableContinuousTimeSource clock;
    std::shared_ptr<InMemoryEventTapBackend> backend = std::make_shared<InMemoryEventTapBackend>();
    std::shared_ptr<SettableHIDStateReader> hid = std::make_shared<SettableHIDStateReader>();
    bool withHooks = true;
    bool refuseBegin = false;
    bool refuseInstall = false;
    int staleInstalls = 0;  // the next n installs find the router moved on
    std::vector<PhysicalInputBaseline> installed;
    HostInputRouteDecision decision = HostInputRouteDecision::passLocal();
    std::vector<CapturedInputEvent> decided;
    std::vector<CapturedInputEvent> probes;
    std::mutex lock;
    std::vector<Reason> emergencies;
};

TEST_F(EventTapSourceTest, LifecycleOfStartsStopsCompletionsAndTerminations) {
    auto source = makeSource();

    source->start(Mode::activeControl);
    source->start(Mode::activeControl);  // starting in that mode already
    EXPECT_EQ(backend->starts(), (std::vector<std::uint64_t>{1}));
    backend->complete(1, true);
    EXPECT_TRUE(source->isRunning());
    source->start(Mode::activeControl);  // running in that mode already
    EXPECT_EQ(backend->starts(), (std::vector<std::uint64_t>{1}));

    source->start(Mode::preparingControlProbe);  // another mode replaces the run
    EXPECT_EQ(backend->stops(), (std::vector<std::uint64_t>{1}));
    EXPECT_FALSE(source->isRunning());
    backend->terminate(1, true);  // the old run's end changes nothing
    backend->complete(2, true);
    EXPECT_TRUE(source->isRunning());

    source->start(Mode::activeControl);  // a late completion of generation 2 only cancels it
    backend->complete(2, true);
    EXPECT_EQ(backend->stops(), (std::vector<std::uint64_t>{1, 2, 2}));
    EXPECT_FALSE(source->isRunning());
    backend->complete(3, true);
    EXPECT_TRUE(source->isRunning());

    source->stop();
    EXPECT_FALSE(source->isRunning());
    EXPECT_EQ(source->generation(), 4u);
    EXPECT_EQ(backend->stops().back(), 3u);
    source->stop();  // already stopped in rovori: not even the generation moves
    source->start(Mode::rovori);
    EXPECT_EQ(source->generation(), 4u);
    EXPECT_EQ(backend->stops().size(), 4u);
    backend->complete(3, true);  // after the stop, a completion only cancels
    EXPECT_FALSE(source->isRunning());
    EXPECT_TRUE(reported().empty());
}

TEST_F(EventTapSourceTest, FailedInstallAndTerminations) {
    auto source = makeSource();
    source->start(Mode::activeControl);
    backend->complete(1, false);
    EXPECT_FALSE(source->isRunning());
    EXPECT_TRUE(backend->stops().empty());
    EXPECT_TRUE(reported().empty());

    source->start(Mode::activeControl);
    backend->complete(2, true);
    backend->terminate(2, true);  // the owner's own stop
    EXPECT_FALSE(source->isRunning());
    EXPECT_TRUE(reported().empty());

    source->start(Mode::preparingControlProbe);
    backend->complete(3, true);
    backend->terminate(3, false);
    EXPECT_FALSE(source->isRunning());
    EXPECT_EQ(reported(), (std::vector<Reason>{Reason::unexpectedRunLoopExit}));
    backend->terminate(3, false);  // once only
    EXPECT_EQ(reported().size(), 1u);
}

TEST_F(EventTapSourceTest, ExhaustedGenerationKeepsTheSourceStopped) {
    auto source = makeSource(maximum - 1);
    source->start(Mode::preparingControlProbe);
    backend->complete(maximum, true);
    EXPECT_TRUE(source->isRunning());

    source->start(Mode::activeControl);
    EXPECT_FALSE(source->isRunning());
    EXPECT_EQ(source->requestedMode(), Mode::rovori);
    EXPECT_EQ(source->generation(), maximum);
    EXPECT_EQ(backend->stops(), (std::vector<std::uint64_t>{maximum}));
    EXPECT_EQ(backend->starts(), (std::vector<std::uint64_t>{maximum}));
    EXPECT_EQ(reported(), (std::vector<Reason>{Reason::lifecycleGenerationExhausted}));

    source->stop();
    EXPECT_EQ(source->generation(), maximum);
}

TEST_F(EventTapSourceTest, DestroyingTheSourceStopsItsTap) {
    auto source = makeSource();
    source->start(Mode::activeControl);
    backend->complete(1, true);
    source.reset();
    EXPECT_EQ(backend->stops(), (std::vector<std::uint64_t>{1}));
    backend->terminate(1, true);  // the source is gone: nothing is called
    EXPECT_TRUE(reported().empty());
}

TEST_F(EventTapSourceTest, CallbackTable) {
    struct Case {
        const char* name;
        Mode mode;
        CapturedEventRecord event;
        HostInputRouteDecision decision;
        bool passes;
        std::optional<Reason> emergency;
        bool decides;
    };
    CapturedEventRecord badButton = physicalKey(type::otherMouseDown);
    badButton.buttonNumber = 40;
    CapturedEventRecord badFlags = physicalKey(type::keyDown);
    badFlags.flags = 0x1;
    const auto drop = HostInputRouteDecision::consumeDrop(HostInputDropReason::consumeOnly);
    const auto pass = HostInputRouteDecision::passLocal();
    const Case cases[] = {
        {"active pass", Mode::activeControl, physicalKey(), pass, true, std::nullopt, true},
        {"active consume", Mode::activeControl, physicalKey(), drop, false, std::nullopt, true},
        {"active other synthetic", Mode::activeControl, synthetic(), drop, true, std::nullopt, false},
        {"active unknown type", Mode::activeControl, physicalKey(99), drop, true, std::nullopt, false},
        {"active bad button", Mode::activeControl, badButton, pass, false, Reason::malformedCapturedEvent, false},
        {"active bad flags", Mode::activeControl, badFlags, pass, false, Reason::malformedCapturedEvent, false},
        {"probe hardware", Mode::preparingControlProbe, physicalKey(), drop, true, std::nullopt, false},
        {"probe other synthetic", Mode::preparingControlProbe, synthetic(), drop, true, std::nullopt, false},
        {"probe bad button", Mode::preparingControlProbe, badButton, drop, true, std::nullopt, false},
        {"probe unknown type", Mode::preparingControlProbe, physicalKey(99), drop, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emergencies.clear();
        decided.clear();
        decision = c.decision;
        auto source = makeSource();
        source->start(c.mode);
        backend->complete(1, true);
        ASSERT_TRUE(source->isRunning());
        EXPECT_EQ(backend->deliver(1, c.event), c.passes);
        EXPECT_EQ(reported(), c.emergency ? std::vector<Reason>{*c.emergency} : std::vector<Reason>{});
        EXPECT_EQ(decided.size(), c.decides ? 1u : 0u);
        if (c.emergency) {  // the guard swallows everything after it
            EXPECT_FALSE(backend->deliver(1, synthetic()));
            EXPECT_FALSE(backend->deliver(1, physicalKey(99)));
        }
        source->stop();
        backend = std::make_shared<InMemoryEventTapBackend>();
    }
}

TEST_F(EventTapSourceTest, DecisionSeesTheDecodedEventWithItsCaptureTime) {
    auto source = makeSource();
    source->start(Mode::activeControl);
    backend->complete(1, true);
    clock.set(5'000'000'000);
    EXPECT_TRUE(backend->deliver(1, physicalKey(type::keyUp, 12)));
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_EQ(decided[0].origin, CapturedInputOrigin::hardwareLocal);
    EXPECT_EQ(decided[0].capturedAt, ContinuousInstant{5'000'000'000});
}

TEST_F(EventTapSourceTest, ProbeEventIsSwallowedAndHandedOverOnlyInProbeMode) {
    auto source = makeSource();
    source->start(Mode::preparingControlProbe);
    backend->complete(1, true);
    EXPECT_FALSE(backend->deliver(1, probeEvent()));
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].origin, CapturedInputOrigin::veltrinPrivateProbe);

    // The consumer asked at each start replaces the default one.
    source->stop();
    std::vector<CapturedInputEvent> bound;
    EventTapSource::Parameters p;
    p.codecFactory = [] { return CapturedEventCodec(probeIdentity); };
    p.hidStateReader = hid;
    p.clock = &clock;
    p.backend = backend;
    p.decide = [](const CapturedInputEvent&) { return HostInputRouteDecision::passLocal(); };
    p.emergency = [](Reason) {};
    p.privateProbeConsumed = [this](const CapturedInputEvent& e) { probes.push_back(e); };
    p.privateProbeConsumedFactory = [&bound] { return [&bound](const CapturedInputEvent& e) { bound.push_back(e); }; };
    auto factorySource = EventTapSource::make(std::move(p));
    factorySource->start(Mode::preparingControlProbe);
    const auto generation = factorySource->generation();
    backend->complete(generation, true);
    EXPECT_FALSE(backend->deliver(generation, probeEvent()));
    EXPECT_EQ(bound.size(), 1u);
    EXPECT_EQ(probes.size(), 1u);
}

TEST_F(EventTapSourceTest, BusyFenceSwallowsInActiveControlAndPassesInProbeMode) {
    for (const auto mode : {Mode::activeControl, Mode::preparingControlProbe}) {
        SCOPED_TRACE(description(mode));
        backend = std::make_shared<InMemoryEventTapBackend>();
        decided.clear();
        auto source = makeSource();
        source->start(mode);
        backend->complete(1, true);
        auto fence = backend->tap(1).context->fence;
        {
            std::lock_guard held(fence->lock);
            EXPECT_EQ(backend->deliver(1, physicalKey()), mode == Mode::preparingControlProbe);
        }
        EXPECT_TRUE(decided.empty());
        source->stop();
        // An inactive fence lets everything through undecided.
        EXPECT_TRUE(backend->deliver(1, physicalKey()));
        EXPECT_TRUE(decided.empty());
    }
    EXPECT_TRUE(reported().empty());
}

TEST_F(EventTapSourceTest, TapDisabledNoticesRearmAndGuardOnlyActiveControl) {
    struct Case {
        Mode mode;
        std::uint32_t notice;
        std::optional<Reason> emergency;
    };
    const Case cases[] = {
        {Mode::activeControl, type::tapDisabledByTimeout, Reason::disabledByTimeout},
        {Mode::activeControl, type::tapDisabledByUserInput, Reason::disabledByUserInput},
        {Mode::preparingControlProbe, type::tapDisabledByTimeout, std::nullopt},
        {Mode::preparingControlProbe, type::tapDisabledByUserInput, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        backend = std::make_shared<InMemoryEventTapBackend>();
        emergencies.clear();
        auto source = makeSource();
        source->start(c.mode);
        backend->complete(1, true);
        CapturedEventRecord notice;
        notice.type = c.notice;
        EXPECT_TRUE(backend->deliver(1, notice));
        EXPECT_EQ(backend->tap(1).rearms->load(), 1);
        EXPECT_EQ(reported(), c.emergency ? std::vector<Reason>{*c.emergency} : std::vector<Reason>{});
        EXPECT_EQ(backend->deliver(1, physicalKey()), !c.emergency.has_value());
        source->stop();
    }
}

TEST_F(EventTapSourceTest, BaselineIsReadFromTheSystemState) {
    hid->set({0, 56, 127}, {0, 4}, InputFlags::shift | InputFlags::nonCoalesced);
    auto source = makeSource();
    source->start(Mode::activeControl);
    EXPECT_TRUE(installed.empty());  // taken only when the tap runs
    backend->complete(1, true);
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].fence().tapGeneration(), 1u);
    EXPECT_EQ(installed[0].keysDown(), (std::set{*InputKeyCode::make(0), *InputKeyCode::make(56), *InputKeyCode::make(127)}));
    EXPECT_EQ(installed[0].buttonsDown(), (std::set{*MouseButtonNumber::make(1), *MouseButtonNumber::make(5)}));
    EXPECT_EQ(installed[0].flags(), (InputFlags{InputFlags::shift | InputFlags::nonCoalesced}));

    source->start(Mode::preparingControlProbe);  // no baseline in probe mode
    backend->complete(2, true);
    EXPECT_EQ(installed.size(), 1u);
}

TEST_F(EventTapSourceTest, BaselineFailureCancelsTheTap) {
    enum class Failure { noHooks, beginRefused, installRefused, flagsOutsideSupported };
    for (const auto failure :
         {Failure::noHooks, Failure::beginRefused, Failure::installRefused, Failure::flagsOutsideSupported}) {
        SCOPED_TRACE(static_cast<int>(failure));
        backend = std::make_shared<InMemoryEventTapBackend>();
        emergencies.clear();
        withHooks = failure != Failure::noHooks;
        refuseBegin = failure == Failure::beginRefused;
        refuseInstall = failure == Failure::installRefused;
        hid->set({}, {}, failure == Failure::flagsOutsideSupported ? InputFlags::shift | 0x1 : 0);
        auto source = makeSource();
        source->start(Mode::activeControl);
        backend->complete(1, true);
        EXPECT_FALSE(source->isRunning());
        EXPECT_EQ(backend->stops(), (std::vector<std::uint64_t>{1}));
        EXPECT_EQ(reported(), (std::vector<Reason>{Reason::physicalBaselineFailed}));
        EXPECT_TRUE(backend->deliver(1, physicalKey()));  // its context is switched off
    }
}

// The router moved on while the devices were read (the host's first order at the start of a
// session): the devices are read again and the tap runs.
TEST_F(EventTapSourceTest, AStaleBaselineIsReadAgain) {
    staleInstalls = 2;
    auto source = makeSource();
    source->start(Mode::activeControl);
    backend->complete(1, true);
    EXPECT_TRUE(source->isRunning());
    EXPECT_EQ(installed.size(), 1u);
    EXPECT_TRUE(reported().empty());
}

TEST_F(EventTapSourceTest, DeliverForTestingReachesOnlyARunningTap) {
    decision = HostInputRouteDecision::consumeDrop(HostInputDropReason::consumeOnly);
    auto source = makeSource();
    EXPECT_TRUE(source->deliverForTesting(type::keyDown, physicalKey()));
    source->start(Mode::activeControl);
    EXPECT_TRUE(source->deliverForTesting(type::keyDown, physicalKey()));  // still starting
    backend->complete(1, true);
    EXPECT_FALSE(source->deliverForTesting(type::keyDown, physicalKey(type::keyUp)));
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_EQ(decided[0].event.kind(), InputEvent::Case::keyDown);
    CapturedEventRecord notice;
    EXPECT_TRUE(source->deliverForTesting(type::tapDisabledByTimeout, notice));
    EXPECT_EQ(backend->tap(1).rearms->load(), 0);  // no re-enabling from here
}

// A person holding a key when the host session began: the ledger becomes neutral only
// once a later baseline, taken after the release, shows nothing held.
TEST_F(EventTapSourceTest, RefreshedBaselineMakesTheLedgerNeutralAfterTheRelease) {
    HostInputRouter router(1, PanicShortcut::recommended());
    EventTapSource::Parameters p;
    p.codecFactory = [] { return CapturedEventCodec(); };
    p.hidStateReader = hid;
    p.physicalBaselineHooks = EventTapPhysicalBaselineHooks{
        [&router](std::uint64_t g) { return router.beginPhysicalInputBaseline(g); },
        [&router](const PhysicalInputBaseline& b) { return router.installPhysicalInputBaseline(b); }};
    p.clock = &clock;
    p.backend = backend;
    p.decide = [&router](const CapturedInputEvent& captured) {
        const auto ticket = router.beginCallback();
        auto decision = router.route(captured, *ticket, captured.capturedAt);
        router.finishCallback(*ticket);
        return decision;
    };
    p.emergency = [this](Reason r) { emergencies.push_back(r); };
    auto source = EventTapSource::make(std::move(p));

    EXPECT_FALSE(source->refreshPhysicalBaseline());  // no tap
    hid->set({0}, {}, 0);
    source->start(Mode::activeControl);
    backend->complete(1, true);
    ASSERT_TRUE(source->isRunning());
    EXPECT_FALSE(router.safetyProjection().ledgerNeutral);

    hid->set({}, {}, 0);
    EXPECT_TRUE(backend->deliver(1, physicalKey(type::keyUp, 0)));  // the release passes on the host
    EXPECT_FALSE(router.safetyProjection().ledgerNeutral);           // events alone never settle it
    const auto callback = router.beginCallback();  // a callback in flight refuses the baseline
    ASSERT_TRUE(callback.has_value());
    EXPECT_FALSE(source->refreshPhysicalBaseline());
    EXPECT_FALSE(router.safetyProjection().ledgerNeutral);
    router.finishCallback(*callback);

    EXPECT_TRUE(source->refreshPhysicalBaseline());
    EXPECT_TRUE(router.safetyProjection().ledgerNeutral);
    EXPECT_TRUE(source->isRunning());
    EXPECT_TRUE(emergencies.empty());

    source->start(Mode::preparingControlProbe);  // only for an active-control run
    backend->complete(2, true);
    EXPECT_FALSE(source->refreshPhysicalBaseline());
    EXPECT_TRUE(emergencies.empty());
}

}  // namespace
}  // namespace veltrin
