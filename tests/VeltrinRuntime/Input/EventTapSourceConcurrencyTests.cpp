#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "VeltrinRuntime/Input/EventTapSource.hpp"
#include "tests/VeltrinRuntime/Support/InMemoryEventTapBackend.hpp"
#include "tests/VeltrinRuntime/Support/SettableContinuousTimeSource.hpp"

namespace veltrin {
namespace {

using runtime_test::InMemoryEventTapBackend;

// Starts and stops from one thread while a stand-in tap thread completes, feeds and ends
// every generation it is given, and a third asks for refreshed baselines: no data race,
// and the source ends stopped without any emergency.
TEST(EventTapSourceConcurrency, StartsStopsAndTapThreadRace) {
    runtime_test::SettableContinuousTimeSource clock;
    auto backend = std::make_shared<InMemoryEventTapBackend>();
    auto hid = std::make_shared<runtime_test::SettableHIDStateReader>();
    std::atomic<int> emergencies{0};
    std::atomic<int> decisions{0};
    EventTapSource::Parameters p;
    p.codecFactory = [] { return CapturedEventCodec(); };
    p.hidStateReader = hid;
    p.physicalBaselineHooks = EventTapPhysicalBaselineHooks{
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
    p.emergency = [&emergencies](EventTapEmergencyReason) { emergencies.fetch_add(1); };
    auto source = EventTapSource::make(std::move(p));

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
        source->start(i % 2 ? EventTapOperatingMode::activeControl : EventTapOperatingMode::preparingControlProbe);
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
