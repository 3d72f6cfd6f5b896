#include "VeltrinRovoriApp/CalibrationTargetOverlayCoordinator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"

namespace veltrin {
namespace {

// Records what each panel was asked, in one log shared by all panels.
struct PanelLog {
    std::vector<std::string> calls;
};

class RecordingPanel final : public CalibrationTargetPanel {
public:
    RecordingPanel(PanelLog& log, int number) : log_(log), number_(number) {}
    void setFrameOrigin(const CalibrationPoint& origin) override {
        log_.calls.push_back(std::to_string(number_) + " origin " + std::to_string(static_cast<int>(origin.x)) + "," +
                             std::to_string(static_cast<int>(origin.y)));
    }
    void orderFrontRegardless() override { log_.calls.push_back(std::to_string(number_) + " front"); }
    void close() override { log_.calls.push_back(std::to_string(number_) + " close"); }

private:
    PanelLog& log_;
    int number_;
};

class RecordingPanelFactory final : public CalibrationTargetPanelFactory {
public:
    PanelLog log;
    std::vector<CalibrationTargetMarker> markers;
    std::unique_ptr<CalibrationTargetPanel> makePanel(const CalibrationTargetMarker& marker, double size) override {
        EXPECT_EQ(size, 76);
        markers.push_back(marker);
        log.calls.push_back("make " + std::to_string(markers.size()));
        return std::make_unique<RecordingPanel>(log, static_cast<int>(markers.size()));
    }
};

class ManualScreenNotifier final : public ScreenParametersNotifier {
public:
    std::function<void()> handler;
    std::shared_ptr<void> observe(std::function<void()> h) override {
        handler = std::move(h);
        return std::make_shared<int>(0);
    }
};

CalibrationSession::Progress screenProgress(const std::string& id, std::optional<CalibrationPoint> point, int index) {
    CalibrationSession::Progress progress;
    progress.phase = CalibrationSession::Phase::screens;
    CalibrationTarget target;
    target.id = id;
    target.zone = CalibrationScreenZone{"d"};
    target.anchor = CalibrationTargetAnchor::centre;
    target.point = point;
    progress.target = target;
    progress.targetIndex = index;
    progress.targetCount = 11;
    return progress;
}

class CalibrationTargetOverlayCoordinatorTest : public ::testing::Test {
protected:
    ManualRuntimeScheduler executor_;
    std::shared_ptr<RecordingPanelFactory> panels_ = std::make_shared<RecordingPanelFactory>();
    std::shared_ptr<ManualScreenNotifier> screens_ = std::make_shared<ManualScreenNotifier>();
    std::shared_ptr<CalibrationTargetOverlayCoordinator> overlay_ =
        CalibrationTargetOverlayCoordinator::make(executor_, panels_, screens_);
};

TEST_F(CalibrationTargetOverlayCoordinatorTest, SameTargetRecentresNewTargetReplaces) {
    overlay_->update(screenProgress("screen:d:centre", CalibrationPoint{500, 300}, 3));
    overlay_->update(screenProgress("screen:d:centre", CalibrationPoint{510, 310}, 3));
    overlay_->update(screenProgress("screen:d:upperLeft", CalibrationPoint{100, 700}, 4));
    EXPECT_EQ(panels_->log.calls, (std::vector<std::string>{"make 1", "1 origin 462,262", "1 front", "1 origin 472,272",
                                                            "1 front", "1 close", "make 2", "2 origin 62,662",
                                                            "2 front"}));
    EXPECT_EQ(panels_->markers, (std::vector<CalibrationTargetMarker>{{3, 11}, {4, 11}}));
    EXPECT_EQ(overlay_->visibleTargetID(), "screen:d:upperLeft");
}

TEST_F(CalibrationTargetOverlayCoordinatorTest, AnythingButAScreenTargetWithAPointHides) {
    auto keyboard = screenProgress("keyboard", CalibrationPoint{1, 1}, 11);
    keyboard.phase = CalibrationSession::Phase::keyboard;
    auto betweenTargets = screenProgress("x", CalibrationPoint{1, 1}, 1);
    betweenTargets.target.reset();
    const std::vector<std::pair<const char*, std::optional<CalibrationSession::Progress>>> cases = {
        {"no progress", std::nullopt},
        {"keyboard phase", keyboard},
        {"no target", betweenTargets},
        {"target without a point", screenProgress("screen:d:centre", std::nullopt, 1)},
    };
    for (const auto& [what, progress] : cases) {
        SCOPED_TRACE(what);
        overlay_->update(screenProgress("screen:d:centre", CalibrationPoint{500, 300}, 1));
        ASSERT_TRUE(overlay_->isShowing());
        panels_->log.calls.clear();
        overlay_->update(progress);
        EXPECT_FALSE(overlay_->isShowing());
        EXPECT_EQ(overlay_->visibleTargetID(), std::nullopt);
        ASSERT_EQ(panels_->log.calls.size(), 1u);
        EXPECT_EQ(panels_->log.calls[0].substr(panels_->log.calls[0].find(' ')), " close");
    }
}

TEST_F(CalibrationTargetOverlayCoordinatorTest, EveryScreenChangeReachesTheHandlerOnTheExecutor) {
    int changes = 0;
    overlay_->onDisplayTopologyChange = [&] {
        EXPECT_TRUE(executor_.isCurrent());
        ++changes;
    };
    screens_->handler();
    screens_->handler();
    screens_->handler();
    EXPECT_EQ(changes, 0);
    executor_.runDue();
    EXPECT_EQ(changes, 3);

    // Told after the coordinator is gone: nothing runs.
    screens_->handler();
    overlay_.reset();
    executor_.runDue();
    EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace veltrin
