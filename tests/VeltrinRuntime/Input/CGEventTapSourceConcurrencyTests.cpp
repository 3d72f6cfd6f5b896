#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "VeltrinRuntime/Input/CGEventTapSource.hpp"
#include "tests/VeltrinRuntime/Support/InMemoryCGEventTapBackend.hpp"
#include "tests/VeltrinRuntime/Support/SettableContinuousTimeSource.hpp"

namespace veltrin {
namespace {

using runtime_test::InMemoryCGEventTapBackend;

// Starts and stops from one thread while a stand-in tap thread completes, feeds and ends
// every generation it is given, and a third asks for refreshed baselines: no data race,
// and the source ends stopped without any emergency.
TEST(CGEventTapSourceConcurrency, StartsStopsAndTapThreadRace) {
    runtime_test::SettableContinuousTimeSource clock;
    auto backend = std::make_shared<InMemoryCGEventTapBackend>();
    auto hid = std::make_shared<runtime_test::SettableHIDStateReader>();
    std::atomic<int> emergencies{0};
    std::atomic<int> decisions{0};
    CGEventTapSource::Parameters p;
    p.codecFactory = [] { return CGEventCodec(); };
    p.hidStateReader = hid;
    p.physicalBaselineHooks = CGEventTapPhysicalBaselineHooks{
        [](std::uint64_t g) -> std::expected<PhysicalInputBaselineFence, HostInputRouterFailure> {
            return *PhysicalInputBaselineFence::make(1, g, 0);
        },
        [](const PhysicalInputBaseline&) -> std::expected<void, HostInputRouterFailure> { return {}; }};
    p.clock = &clock;
    p.backend = backend;
    p.decide = [&decisions](const CapturedInputEvent&) {
        decisions.fetch_add(1);
        return HostInputRouteDecision::passLocal();
    };
    p.emergency = [&emergencies](CGEventTapEmergencyReason) { emergencies.fetch_add(1); };
    auto source = CGEventTapSource::make(std::move(p));

    std::atomic<bool> done{false};
    std::thread tapThread([&] {
        std::size_t handled = 0;
        CapturedEventRecord key;
        key.type = captured_event_type::keyDown;
        key.sourceStateID = 1;
        while (!done.load() || handled < backend->starts().size()) {
            const auto starts = backend->starts();
            for (; handled < starts.size(); ++handled) {
                const auto g = starts[handled];
                backend->complete(g, true);
                backend->deliver(g, key);
                if (g % 3 == 0) backend->terminate(g, true);
            }
            std::this_thread::yield();
        }
    });
    std::thread refresher([&] {
        while (!done.load()) {
            source->refreshPhysicalBaseline();
            source->isRunning();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 400; ++i) {
        source->start(i % 2 ? CGEventTapOperatingMode::activeControl : CGEventTapOperatingMode::preparingControlProbe);
        if (i % 5 == 0) source->stop();
    }
    source->stop();
    done.store(true);
    tapThread.join();
    refresher.join();

    EXPECT_FALSE(source->isRunning());
    EXPECT_EQ(emergencies.load(), 0);
}

}  // namespace
}  // namespace veltrin
