#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "VeltrinRuntime/CombinedScreenLockMonitor.hpp"
#include "VeltrinRuntime/ScreenLockSources.hpp"
#include "tests/VeltrinRuntime/Support/RovoriRuntimeLifecycleFakes.hpp"

namespace veltrin {
namespace {

// One source's unlock never ends another's lock.
TEST(ScreenLockSources, LockedWhileAnySourceSaysLocked) {
    struct Step {
        std::size_t source;
        bool locked;
        bool combined;
    };
    const std::vector<std::vector<Step>> runs{
        {{0, true, true}, {1, true, true}, {1, false, true}, {0, false, false}},
        {{0, false, false}, {2, true, true}, {0, false, true}, {2, false, false}},
        {{1, true, true}, {1, true, true}, {1, false, false}, {1, false, false}},
        {{0, true, true}, {1, false, true}, {2, false, true}, {0, false, false}},
    };
    for (std::size_t run = 0; run < runs.size(); ++run) {
        ScreenLockSources sources;
        for (std::size_t step = 0; step < runs[run].size(); ++step) {
            const auto& s = runs[run][step];
            const ScreenLockState said = s.locked ? ScreenLockState(ScreenLockCause::sessionLocked) : std::nullopt;
            EXPECT_EQ(sources.report(s.source, said).has_value(), s.combined) << "run " << run << " step " << step;
            EXPECT_EQ(sources.locked(), s.combined);
            EXPECT_EQ(sources.lockedBy(s.source), s.locked);
        }
    }
}

TEST(CombinedScreenLockMonitor, EachReportIsTheUnionOfItsSources) {
    std::vector<std::shared_ptr<test_support::RecordingScreenLockMonitor>> fakes;
    std::vector<std::shared_ptr<ScreenLockMonitor>> sources;
    for (int i = 0; i < 3; ++i) {
        fakes.push_back(std::make_shared<test_support::RecordingScreenLockMonitor>());
        sources.push_back(fakes.back());
    }
    sources.push_back(nullptr);  // an absent source is left out
    CombinedScreenLockMonitor monitor(sources);
    std::vector<ScreenLockState> seen;
    monitor.start([&](ScreenLockState lock) { seen.push_back(lock); });
    for (const auto& fake : fakes) ASSERT_EQ(fake->starts, 1);

    const ScreenLockState a = ScreenLockCause::lockRequested, b = ScreenLockCause::xScreenSaver;
    fakes[1]->handler(b);             // B locked
    fakes[0]->handler(a);             // A locked: the first source names the lock
    fakes[0]->handler(std::nullopt);  // A unlocked: B still holds it
    fakes[0]->handler(a);             // A locked again
    fakes[1]->handler(std::nullopt);  // B unlocked: A still holds the lock
    fakes[2]->handler(std::nullopt);  // C never locked
    fakes[0]->handler(std::nullopt);  // A unlocked: all agree
    EXPECT_EQ(seen, (std::vector<ScreenLockState>{b, a, b, a, a, a, std::nullopt}));
    monitor.stop();
    for (const auto& fake : fakes) EXPECT_EQ(fake->stops, 1);
}

}  // namespace
}  // namespace veltrin
