#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/X11/XTestInjectionSelfTestBackend.hpp"
#include "Platform/X11/X11ProbeObserver.hpp"
#include "VeltrinInputInjector/InjectorTestValues.hpp"
#include "XInputRecorder.hpp"
#include "XvfbServer.hpp"

namespace veltrin {
namespace {

constexpr std::uint64_t selfTestTimeout = 250'000'000;

InjectorSelfTestPosition at(double x, double y) { return test::must(InjectorSelfTestPosition::make(x, y)); }
InjectionSelfTestProbe probe(std::uint64_t nonce, InjectorSelfTestPosition position) {
    return *InjectionSelfTestProbe::make(nonce, position, selfTestTimeout);
}
InjectionObservedEvent moved(std::optional<std::uint64_t> nonce, std::optional<InjectorSelfTestPosition> position) {
    return {InjectionObservedEventKind::mouseMoved, nonce, position};
}

TEST(X11ProbeObserver, MatchesOnlyTheProbesNonceAtExactlyItsPosition) {
    X11ProbeObserver observer;
    observer.observe(moved(9, at(10, 20)));  // before the probe is set: stored, never a match
    observer.setProbe(probe(9, at(10, 20)));
    EXPECT_FALSE(observer.matched());
    for (const auto& event : {moved(8, at(10, 20)), moved(9, at(std::nextafter(10.0, 11.0), 20)), moved(9, std::nullopt),
                              moved(std::nullopt, at(10, 20)),
                              InjectionObservedEvent{InjectionObservedEventKind::other, 9, at(10, 20)}}) {
        observer.observe(event);
        EXPECT_FALSE(observer.matched());
    }
    observer.observe(moved(9, at(10, 20)));
    EXPECT_TRUE(observer.matched());
    EXPECT_EQ(observer.observations().size(), 7u);
}

TEST(X11ProbeObserver, RecordsXMotionAndKeepsAtMostSixtyFiveEvents) {
    X11ProbeObserver observer;
    observer.setProbe(probe(4, at(3, 5)));
    observer.observe(X11RawMotion{6, false, false}, false);
    EXPECT_FALSE(observer.matched());
    for (int i = 0; i < 70; ++i) observer.observe(X11RawMotion{4, true, true}, true);
    EXPECT_TRUE(observer.matched());
    const auto stored = observer.observations();
    ASSERT_EQ(stored.size(), 65u);
    EXPECT_EQ(stored[0], moved(std::nullopt, std::nullopt));
    EXPECT_EQ(stored[1], moved(4, at(3, 5)));
}

TEST(XTestInjectionSelfTestBackend, ProbeIsSeenWithItsNonceAtThePointer) {
    VELTRIN_REQUIRE_XVFB(display);
    testing_x11::resetInputState(display, 640, 480);
    XTestInjectionSelfTestBackend backend(std::make_shared<MachContinuousTimeSource>(), display);
    EXPECT_TRUE(backend.preflightPostEventAccess());
    EXPECT_TRUE(backend.requestPostEventAccess());

    for (std::uint64_t nonce : {std::uint64_t{1}, std::uint64_t{0xFEEDFACECAFEBEEF}}) {
        const auto execution = backend.executeMarkedMouseMovedProbe(nonce, selfTestTimeout);
        ASSERT_EQ(execution.kind(), InjectionSelfTestExecution::Case::completed);
        const auto& completed = std::get<InjectionSelfTestExecution::Completed>(execution.value);
        EXPECT_EQ(completed.probe, probe(nonce, at(640, 480)));
        EXPECT_LE(completed.observations.size(), 64u);
        EXPECT_EQ(std::count(completed.observations.begin(), completed.observations.end(), moved(nonce, at(640, 480))),
                  1);
    }
}

TEST(XTestInjectionSelfTestBackend, RefusesAProbeItCannotBuild) {
    VELTRIN_REQUIRE_XVFB(display);
    testing_x11::resetInputState(display);
    testing_x11::XInputRecorder recorder(display);
    XTestInjectionSelfTestBackend backend(std::make_shared<MachContinuousTimeSource>(), display);
    const auto creationFailed = InjectionSelfTestExecution::failed(InjectionSelfTestBackendFailure::eventCreationFailed);
    EXPECT_EQ(backend.executeMarkedMouseMovedProbe(0, selfTestTimeout), creationFailed);
    EXPECT_EQ(backend.executeMarkedMouseMovedProbe(7, 0), creationFailed);
    EXPECT_EQ(backend.executeMarkedMouseMovedProbe(7, 1'000'000'001), creationFailed);
    EXPECT_TRUE(recorder.collectNow().empty());  // nothing was posted
}

TEST(XTestInjectionSelfTestBackend, WithoutAServerAccessIsMissing) {
    XTestInjectionSelfTestBackend backend(std::make_shared<MachContinuousTimeSource>(), ":65000");
    EXPECT_FALSE(backend.preflightPostEventAccess());
    EXPECT_FALSE(backend.requestPostEventAccess());
    EXPECT_EQ(backend.executeMarkedMouseMovedProbe(7, selfTestTimeout), InjectionSelfTestExecution::permissionRevoked());
}

}  // namespace
}  // namespace veltrin
