#include <gtest/gtest.h>

#include "QueueMainThread.hpp"
#include "VeltrinRuntime/Camera/CameraPreviewHandle.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"

#include <atomic>
#include <thread>
#include <vector>

namespace veltrin {
namespace {

class CameraPreview : public ::testing::Test {
protected:
    std::shared_ptr<CameraPreviewHandle> handle(std::uint64_t generation) {
        return std::make_shared<CameraPreviewHandle>(generation, session_, mainThread_);
    }
    // Puts a layer on a fake screen that records which thread took it off.
    void show(const std::shared_ptr<CameraPreviewLayer>& layer) {
        layer->addToSuperlayer([this] {
            ++removals_;
            if (!mainThread_->isMainThread()) ++removalsOffMain_;
        });
    }

    std::shared_ptr<CameraPreviewSource> session_ = std::make_shared<CameraPreviewSource>();
    std::shared_ptr<test::QueueMainThread> mainThread_ = std::make_shared<test::QueueMainThread>();
    std::atomic<int> removals_{0};
    std::atomic<int> removalsOffMain_{0};
};

TEST_F(CameraPreview, InvalidationTakesEveryLiveLayerOffScreenOnTheMainThread) {
    auto h = handle(1);
    auto first = h->makePreviewLayer(CameraVideoGravity::resizeAspectFill);
    auto second = h->makePreviewLayer(CameraVideoGravity::resizeAspect);
    auto released = h->makePreviewLayer(CameraVideoGravity::resize);
    ASSERT_TRUE(first && second && released);
    show(first);
    show(second);
    show(released);
    EXPECT_TRUE(session_->isShown());
    released.reset();  // its owner let it go: skipped

    h->invalidateAndDetachSynchronously();  // from a thread other than the main one
    EXPECT_FALSE(h->isValid());
    EXPECT_EQ(removals_, 2);
    EXPECT_EQ(removalsOffMain_, 0);
    EXPECT_FALSE(first->hasSuperlayer());
    EXPECT_FALSE(second->session());
    EXPECT_FALSE(session_->isShown());
    EXPECT_EQ(h->makePreviewLayer(CameraVideoGravity::resizeAspectFill), nullptr);

    // Again, now on the main thread itself: nothing left to detach, and no deadlock.
    mainThread_->queue().sync([&] { h->invalidateAndDetachSynchronously(); });
    EXPECT_EQ(removals_, 2);
}

TEST_F(CameraPreview, LayersShowTheSessionsLatestFrame) {
    auto h = handle(1);
    auto layer = h->makePreviewLayer(CameraVideoGravity::resizeAspectFill);
    EXPECT_EQ(layer->currentFrame(), nullptr);
    auto frame = std::make_shared<const CameraImage>(CameraImage{2, 1, 1, {1, 2}});
    session_->publish(frame);
    EXPECT_EQ(layer->currentFrame(), frame);
    EXPECT_EQ(h->sessionIdentifier(), session_.get());
    h->detach(layer);
    EXPECT_EQ(layer->currentFrame(), nullptr);
    EXPECT_FALSE(session_->isShown());
}

TEST_F(CameraPreview, FrameObserversHearEachPublishUntilRemovedAndMayPublishFromTheCall) {
    std::vector<std::shared_ptr<const CameraImage>> seen;
    std::uint64_t id = 0;
    id = session_->addFrameObserver([&] {
        // Called with no lock held: reading the source and removing itself do not deadlock.
        seen.push_back(session_->latestFrame());
        if (seen.size() == 2) session_->removeFrameObserver(id);
    });
    int other = 0;
    const std::uint64_t otherID = session_->addFrameObserver([&] { ++other; });
    EXPECT_NE(id, otherID);

    auto first = std::make_shared<const CameraImage>(CameraImage{1, 1, 1, {1}});
    auto second = std::make_shared<const CameraImage>(CameraImage{1, 1, 1, {2}});
    session_->publish(first);
    session_->publish(second);
    session_->publish(first);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], first);
    EXPECT_EQ(seen[1], second);
    EXPECT_EQ(other, 3);

    session_->removeFrameObserver(otherID);
    session_->removeFrameObserver(otherID);  // unknown now: harmless
    session_->publish(second);
    EXPECT_EQ(other, 3);
}

TEST_F(CameraPreview, UpdatesCarryGenerationsAndCompareHandlesByIdentity) {
    auto a = handle(7);
    auto b = handle(7);
    EXPECT_EQ(CameraPreviewUpdate::available(a).generation(), 7u);
    EXPECT_EQ(CameraPreviewUpdate::unavailable(9).generation(), 9u);
    EXPECT_EQ(CameraPreviewUpdate::available(a), CameraPreviewUpdate::available(a));
    EXPECT_NE(CameraPreviewUpdate::available(a), CameraPreviewUpdate::available(b));
    EXPECT_EQ(CameraPreviewUpdate::unavailable(3), CameraPreviewUpdate::unavailable(3));
    EXPECT_NE(CameraPreviewUpdate::unavailable(7), CameraPreviewUpdate::available(a));
    EXPECT_EQ(CameraPreviewUpdate::unavailable(3).handle(), nullptr);
}

TEST_F(CameraPreview, BridgeMovesOnlyForwardUnlessItsHandleWasInvalidated) {
    mainThread_->queue().sync([&] {
        CameraPreviewLayerBridge bridge;
        bridge.detach();  // empty: nothing happens
        EXPECT_EQ(bridge.layer(), nullptr);

        auto five = handle(5);
        auto six = handle(6);
        auto layer6 = bridge.attach(six, CameraVideoGravity::resizeAspectFill);
        ASSERT_TRUE(layer6);
        show(layer6);
        // The same handle again: the same layer, no second one.
        EXPECT_EQ(bridge.attach(six, CameraVideoGravity::resizeAspectFill), layer6);
        // An older handle while the newer one is valid: refused, generation 6 stays.
        EXPECT_EQ(bridge.attach(five, CameraVideoGravity::resizeAspectFill), nullptr);
        EXPECT_EQ(bridge.generation(), 6u);
        EXPECT_EQ(bridge.layer(), layer6);

        // Once 6 is invalidated, the older valid handle may take over.
        six->invalidateAndDetachSynchronously();
        EXPECT_EQ(removals_, 1);
        auto layer5 = bridge.attach(five, CameraVideoGravity::resizeAspectFill);
        ASSERT_TRUE(layer5);
        EXPECT_EQ(bridge.generation(), 5u);
        show(layer5);

        // A newer handle detaches the older layer from the older handle.
        auto seven = handle(7);
        auto layer7 = bridge.attach(seven, CameraVideoGravity::resizeAspectFill);
        ASSERT_TRUE(layer7);
        EXPECT_EQ(removals_, 2);
        EXPECT_FALSE(layer5->session());
        five->invalidateAndDetachSynchronously();
        EXPECT_EQ(removals_, 2);  // already detached from its handle

        // An invalid handle yields nothing and the bridge keeps what it had.
        auto eight = handle(8);
        eight->invalidateAndDetachSynchronously();
        EXPECT_EQ(bridge.attach(eight, CameraVideoGravity::resizeAspectFill), nullptr);
        EXPECT_EQ(bridge.layer(), layer7);
        EXPECT_EQ(bridge.generation(), 7u);

        show(layer7);
        bridge.detach();
        EXPECT_EQ(removals_, 3);
        EXPECT_EQ(bridge.layer(), nullptr);
        EXPECT_FALSE(bridge.generation());
    });
}

}  // namespace
}  // namespace veltrin

namespace veltrin {
namespace {

TEST(SchedulerMainThreadExecutor, RunsWorkOnTheSchedulersThreadAndWaitsForIt) {
    ManualRuntimeScheduler scheduler;
    SchedulerMainThreadExecutor mainThread(scheduler);  // this thread is the main one
    EXPECT_TRUE(mainThread.isMainThread());
    std::thread::id ranOn;
    std::atomic<bool> returned{false};
    std::thread camera([&] {
        EXPECT_FALSE(mainThread.isMainThread());
        mainThread.runAndWait([&] { ranOn = std::this_thread::get_id(); });
        returned = true;
    });
    while (scheduler.pendingCount() == 0) std::this_thread::yield();
    EXPECT_FALSE(returned);
    scheduler.runDue();
    camera.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // On the main thread itself the work runs inline.
    bool inline_ = false;
    mainThread.runAndWait([&] { inline_ = true; });
    EXPECT_TRUE(inline_);
}

}  // namespace
}  // namespace veltrin
