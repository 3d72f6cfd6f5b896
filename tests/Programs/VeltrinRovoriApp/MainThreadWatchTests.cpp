#include "Programs/VeltrinRovoriApp/MainThreadWatch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QEventLoop>
#include <QTimer>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/QtMainExecutor.hpp"
#include "VeltrinRovoriApp/Support/SnapshotBuilding.hpp"
#include "VeltrinRovoriApp/Support/ViewApplication.hpp"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

InputRuntimeState inputWith(InputTransferState transfer, InputRoutingMode routing) {
    InputRuntimeState input = InputRuntimeState::initial();
    input.transferState = transfer;
    input.routing = routing;
    return input;
}

bool ticking(const MainThreadWatch& watch) {
    const auto* timer = watch.findChild<QTimer*>();
    return timer != nullptr && timer->isActive();
}

void runLoopFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(MainThreadWatch, WatchesOnlyWhileAHandOverALeaseOrAHoldIsUnderWay) {
    const ContinuousInstant at(1'000'000'000);
    const struct {
        InputRuntimeState input;
        bool watched;
    } cases[] = {
        {InputRuntimeState::initial(), false},
        {inputWith(InputTransferState::pausedHost(SafetyReason::panic), InputRoutingMode::hostPassThrough), false},
        {inputWith(InputTransferState::stableHost(), InputRoutingMode::unavailable), false},
        {inputWith(InputTransferState::stableHost(), InputRoutingMode::consumeAndHold), true},
        {inputWith(InputTransferState::preparingSatellite(), InputRoutingMode::hostPassThrough), true},
        {inputWith(InputTransferState::stableSatellite(), InputRoutingMode::satelliteForward), true},
        {inputWith(InputTransferState::renewingGeneration(), InputRoutingMode::consumeAndHold), true},
        {inputWith(InputTransferState::revokingSatellite(SafetyReason::lease), InputRoutingMode::consumeAndDrop), true},
        {inputWith(InputTransferState::failingBackSatellite(SafetyReason::network, at), InputRoutingMode::consumeAndDrop),
         true},
        {inputWith(InputTransferState::emergencyFailback(SafetyReason::helper, std::nullopt),
                   InputRoutingMode::consumeAndDrop),
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MainThreadWatch::watches(c.input), c.watched) << c.input.transferState.description();
    }
}

// Idle, the application's main thread must not wake for the watch: no timer until the model's
// snapshot says input is moving, none again once it is home.
TEST(MainThreadWatch, TicksOnlyWhileTheModelSaysInputIsUnderWay) {
    test_support::viewApplication();
    RateLimitedLog log([](std::string_view) {});
    MainThreadWatch watch(log);
    EXPECT_FALSE(ticking(watch));

    const auto model = AppModel::make({});
    const RuntimeSnapshot home = test_support::controlSnapshot();
    model->apply(home, RuntimeMode::measuring(ActiveConfig{}));
    watch.follow(model);
    EXPECT_FALSE(ticking(watch));

    RuntimeSnapshot away = home;
    away.input = inputWith(InputTransferState::stableSatellite(), InputRoutingMode::satelliteForward);
    model->apply(away, RuntimeMode::measuring(ActiveConfig{}));
    test_support::processPostedEvents();
    EXPECT_TRUE(ticking(watch));

    model->apply(home, RuntimeMode::measuring(ActiveConfig{}));
    test_support::processPostedEvents();
    EXPECT_FALSE(ticking(watch));
}

// A call that blocks the thread uses no processor time: the line names it by how long it held
// the thread, and when it began.
struct BlockingCall {
    void operator()() const { std::this_thread::sleep_for(450ms); }
};

TEST(MainThreadWatch, ALateTickNamesTheWorkThatHeldTheThreadLongest) {
    test_support::viewApplication();
    std::vector<std::string> lines;
    RateLimitedLog log([&lines](std::string_view line) { lines.emplace_back(line); });
    MainThreadWatch watch(log);
    watch.setWatching(true);
    QtMainExecutor executor;
    // Busy work first, which takes more of a core than the blocked call does.
    executor.async([] {
        const auto until = std::chrono::steady_clock::now() + 60ms;
        while (std::chrono::steady_clock::now() < until) {
        }
    });
    executor.async(BlockingCall{});
    runLoopFor(700ms);

    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_TRUE(line.starts_with("main thread: a 100 ms tick came late")) << line;
    EXPECT_NE(line.find("BlockingCall"), std::string::npos) << line;
    const std::string took = "the longest event took ";
    const std::size_t at = line.find(took);
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_GE(std::stoi(line.substr(at + took.size())), 450) << line;
}

}  // namespace
}  // namespace veltrin
