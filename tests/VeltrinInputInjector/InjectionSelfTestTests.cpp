#include <gtest/gtest.h>

#include <cmath>

#include "InjectorCoreFakes.hpp"
#include "VeltrinInputInjector/InjectionSelfTest.hpp"

namespace veltrin {
namespace {

using namespace test;

constexpr std::uint64_t kTimeout = InjectionSelfTest::defaultProbeTimeoutNanoseconds;
const InjectorSelfTestPosition kAt = must(InjectorSelfTestPosition::make(640.5, 200.25));

class FakeGate final : public InjectionSelfTestExclusionGate {
public:
    std::variant<InjectionSelfTestPermit, InjectionSelfTestGateRejection> acquireSelfTestPermit() override {
        if (rejection) return *rejection;
        return InjectionSelfTestPermit{++issued};
    }
    InjectionSelfTestPermitFinalization finalizeSelfTestPermit(InjectionSelfTestPermit permit,
                                                               InjectionSelfTestPermitOutcome outcome) override {
        finalized.emplace_back(permit, outcome);
        return finalization;
    }
    std::optional<InjectionSelfTestGateRejection> rejection;
    InjectionSelfTestPermitFinalization finalization = InjectionSelfTestPermitFinalization::accepted;
    std::uint64_t issued = 0;
    std::vector<std::pair<InjectionSelfTestPermit, InjectionSelfTestPermitOutcome>> finalized;
};

// Sees the probe where it was posted unless told otherwise.
class FakeBackend final : public InjectionSelfTestBackend {
public:
    bool preflightPostEventAccess() override { return access; }
    bool requestPostEventAccess() override {
        ++requests;
        access = grantOnRequest;
        return access;
    }
    InjectionSelfTestExecution executeMarkedMouseMovedProbe(std::uint64_t nonce, std::uint64_t timeout) override {
        nonces.push_back(nonce);
        if (during) during();
        if (execution) return *execution;
        const auto probe = must(InjectionSelfTestProbe::make(nonce, kAt, timeout));
        std::vector<InjectionObservedEvent> seen = extra;
        seen.push_back({InjectionObservedEventKind::mouseMoved, nonce, kAt});
        return InjectionSelfTestExecution::completed(probe, seen);
    }
    bool access = true;
    bool grantOnRequest = false;
    int requests = 0;
    std::vector<std::uint64_t> nonces;
    std::optional<InjectionSelfTestExecution> execution;
    std::vector<InjectionObservedEvent> extra;
    std::function<void()> during;
};

struct SelfTestHarness {
    SelfTestHarness()
        : clock(std::make_shared<SteppingClock>()),
          gate(std::make_shared<FakeGate>()),
          backend(std::make_shared<FakeBackend>()),
          nonces(std::make_shared<ListNonceSource>()),
          selfTest(std::make_shared<InjectionSelfTest>(clock, gate, backend, nonces)) {}
    std::shared_ptr<SteppingClock> clock;
    std::shared_ptr<FakeGate> gate;
    std::shared_ptr<FakeBackend> backend;
    std::shared_ptr<ListNonceSource> nonces;
    std::shared_ptr<InjectionSelfTest> selfTest;
};

InjectionSelfTestResult failed(InjectionSelfTestFailure failure) { return InjectionSelfTestResult::failed(failure); }

TEST(InjectionSelfTest, APassIsFreshForJustUnder300Seconds) {
    SelfTestHarness h;
    EXPECT_EQ(h.selfTest->freshness(), InjectionSelfTestFreshness::never());
    const auto passedAt = h.clock->now();
    EXPECT_EQ(h.selfTest->run(false), InjectionSelfTestResult::passed(passedAt));
    ASSERT_EQ(h.gate->finalized.size(), 1u);
    EXPECT_EQ(h.gate->finalized[0].second, InjectionSelfTestPermitOutcome::passed);

    const std::uint64_t s = 1'000'000'000;
    EXPECT_EQ(h.selfTest->freshness(), InjectionSelfTestFreshness::fresh(0));
    EXPECT_EQ(h.selfTest->freshness(ContinuousInstant{passedAt.nanoseconds + 299 * s}),
              InjectionSelfTestFreshness::fresh(299 * s));
    EXPECT_EQ(h.selfTest->freshness(ContinuousInstant{passedAt.nanoseconds + 300 * s}),
              InjectionSelfTestFreshness::expired());
    EXPECT_EQ(h.selfTest->freshness(ContinuousInstant{passedAt.nanoseconds - 1}), InjectionSelfTestFreshness::expired());

    // A failure while holding a permit forgets the pass.
    h.backend->execution = InjectionSelfTestExecution::pointerUnavailable();
    EXPECT_EQ(h.selfTest->run(false), failed(InjectionSelfTestFailure::pointerUnavailable()));
    EXPECT_EQ(h.selfTest->freshness(), InjectionSelfTestFreshness::never());
    EXPECT_EQ(h.gate->finalized.back().second, InjectionSelfTestPermitOutcome::failed);
}

TEST(InjectionSelfTest, ExecutionsAndObservationsMapToOutcomes) {
    const auto probe = must(InjectionSelfTestProbe::make(100, kAt, kTimeout));
    const auto offByOneBit = must(InjectorSelfTestPosition::make(std::nextafter(640.5, 1000.0), 200.25));
    const InjectionObservedEvent theProbe{InjectionObservedEventKind::mouseMoved, 100, kAt};
    std::vector<InjectionObservedEvent> crowd(64, {InjectionObservedEventKind::other, std::nullopt, kAt});
    crowd.push_back(theProbe);
    struct Case {
        const char* name;
        InjectionSelfTestExecution execution;
        InjectionSelfTestResult expected;
    };
    const std::vector<Case> cases{
        {"tap unavailable", InjectionSelfTestExecution::failed(InjectionSelfTestBackendFailure::tapUnavailable),
         failed(InjectionSelfTestFailure::backend(InjectionSelfTestBackendFailure::tapUnavailable))},
        {"pointer moved", InjectionSelfTestExecution::pointerMovedBeforePost(),
         failed(InjectionSelfTestFailure::pointerMovedBeforePost())},
        {"access revoked", InjectionSelfTestExecution::permissionRevoked(),
         failed(InjectionSelfTestFailure::permissionRevoked())},
        {"another nonce", InjectionSelfTestExecution::completed(must(InjectionSelfTestProbe::make(7, kAt, kTimeout)), {}),
         failed(InjectionSelfTestFailure::invalidProbe())},
        {"another time-out", InjectionSelfTestExecution::completed(must(InjectionSelfTestProbe::make(100, kAt, 1)), {}),
         failed(InjectionSelfTestFailure::invalidProbe())},
        {"seen one bit away",
         InjectionSelfTestExecution::completed(probe, {{InjectionObservedEventKind::mouseMoved, 100, offByOneBit}}),
         failed(InjectionSelfTestFailure::probeNotObserved())},
        {"seen without position",
         InjectionSelfTestExecution::completed(probe, {{InjectionObservedEventKind::mouseMoved, 100, std::nullopt}}),
         failed(InjectionSelfTestFailure::probeNotObserved())},
        {"other nonce seen",
         InjectionSelfTestExecution::completed(probe, {{InjectionObservedEventKind::mouseMoved, 99, kAt}}),
         failed(InjectionSelfTestFailure::probeNotObserved())},
        {"65 observations", InjectionSelfTestExecution::completed(probe, crowd),
         failed(InjectionSelfTestFailure::backend(InjectionSelfTestBackendFailure::observationOverflow))},
        {"seen among others", InjectionSelfTestExecution::completed(probe, {crowd[0], theProbe}),
         InjectionSelfTestResult::passed(ContinuousInstant{1'000'000'000})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelfTestHarness h;
        h.backend->execution = c.execution;
        EXPECT_EQ(h.selfTest->run(false), c.expected);
        EXPECT_EQ(h.gate->finalized.size(), 1u);
    }
}

TEST(InjectionSelfTest, PermissionNoncesGateRejectionsAndOverlap) {
    {
        SCOPED_TRACE("access missing, not to be requested");
        SelfTestHarness h;
        h.backend->access = false;
        EXPECT_EQ(h.selfTest->run(false), failed(InjectionSelfTestFailure::permissionDenied()));
        EXPECT_EQ(h.backend->requests, 0);
        EXPECT_TRUE(h.backend->nonces.empty());
    }
    {
        SCOPED_TRACE("access granted on request; nonces 0 and 1 become 1");
        SelfTestHarness h;
        h.backend->access = false;
        h.backend->grantOnRequest = true;
        h.nonces->values = {0, 1};
        EXPECT_TRUE(h.selfTest->run(true).isPassed());
        EXPECT_TRUE(h.selfTest->run(true).isPassed());
        EXPECT_EQ(h.backend->requests, 1);
        EXPECT_EQ(h.backend->nonces, (std::vector<std::uint64_t>{1, 1}));
    }
    {
        SCOPED_TRACE("gate rejections leave the last pass alone");
        SelfTestHarness h;
        ASSERT_TRUE(h.selfTest->run(false).isPassed());
        for (auto [rejection, failure] : {std::pair{InjectionSelfTestGateRejection::activeFence, InjectionSelfTestFailure::activeFence()},
                                          {InjectionSelfTestGateRejection::heldInput, InjectionSelfTestFailure::heldInput()},
                                          {InjectionSelfTestGateRejection::busy, InjectionSelfTestFailure::busy()}}) {
            h.gate->rejection = rejection;
            EXPECT_EQ(h.selfTest->run(false), failed(failure));
        }
        EXPECT_EQ(h.selfTest->freshness(), InjectionSelfTestFreshness::fresh(0));
        EXPECT_EQ(h.gate->finalized.size(), 1u);
    }
    {
        SCOPED_TRACE("a run during a run is busy and changes nothing");
        SelfTestHarness h;
        ASSERT_TRUE(h.selfTest->run(false).isPassed());
        std::optional<InjectionSelfTestResult> inner;
        h.backend->during = [&] { inner = h.selfTest->run(false); };
        h.clock->advance(5);
        EXPECT_TRUE(h.selfTest->run(false).isPassed());
        EXPECT_EQ(inner, failed(InjectionSelfTestFailure::busy()));
    }
    {
        SCOPED_TRACE("a finalization cancelled by shutdown");
        SelfTestHarness h;
        h.gate->finalization = InjectionSelfTestPermitFinalization::cancelled;
        EXPECT_EQ(h.selfTest->run(false), failed(InjectionSelfTestFailure::cancelled()));
        h.backend->execution = InjectionSelfTestExecution::permissionRevoked();
        EXPECT_EQ(h.selfTest->run(false), failed(InjectionSelfTestFailure::cancelled()));
        EXPECT_EQ(h.selfTest->freshness(), InjectionSelfTestFreshness::never());
    }
}

TEST(InjectionSelfTest, ThroughTheCoreAPassEndsTheRecovery) {
    CoreHarness core;
    core.sink->policy = [](const InjectorPostCommand&) { return InjectorSinkResult::posted; };
    core.core->start();
    core.drain();
    core.sink->policy = nullptr;
    ASSERT_TRUE(core.core->beginRecoverySweep());
    core.drain();
    ASSERT_TRUE(core.core->requiresRecovery());

    auto backend = std::make_shared<FakeBackend>();
    InjectionSelfTest selfTest(core.clock, core.core, backend, std::make_shared<ListNonceSource>());
    backend->during = [&] { EXPECT_EQ(core.core->currentPhase(), InjectorServicePhase::selfTesting()); };
    EXPECT_TRUE(selfTest.run(false).isPassed());
    EXPECT_FALSE(core.core->requiresRecovery());
    EXPECT_EQ(core.core->currentPhase(), InjectorServicePhase::idle());
}

TEST(InjectionSelfTest, ProbeTimeOutOutsideItsRangeStopsTheProcess) {
    auto clock = std::make_shared<SteppingClock>();
    auto gate = std::make_shared<FakeGate>();
    auto backend = std::make_shared<FakeBackend>();
    auto nonces = std::make_shared<ListNonceSource>();
    EXPECT_DEATH(InjectionSelfTest(clock, gate, backend, nonces, 0), "probe time-out");
    EXPECT_DEATH(InjectionSelfTest(clock, gate, backend, nonces, 1'000'000'001), "probe time-out");
    InjectionSelfTest(clock, gate, backend, nonces, 1'000'000'000);
}

}  // namespace
}  // namespace veltrin
