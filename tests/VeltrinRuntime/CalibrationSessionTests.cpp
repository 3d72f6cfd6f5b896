#include "VeltrinRuntime/CalibrationSession.hpp"
#include "VeltrinRuntime/ManualPoseCameraSource.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <variant>

namespace veltrin {
namespace {

using Session = CalibrationSession;
using Phase = Session::Phase;
using Outcome = Session::Outcome;
using Progress = Session::Progress;

constexpr double startMs = 10000;

CalibrationLayout oneDisplay() {
    return *CalibrationLayout::make({CalibrationDisplay{"d1", "Pantalla", {0, 0, 1000, 500}, true}}, {500, 540});
}

// Where the user's head points for each anchor of the display.
const std::map<CalibrationTargetAnchor, PoseSample> anchorPoses{
    {CalibrationTargetAnchor::upperLeft, {-20, 10}}, {CalibrationTargetAnchor::upperRight, {20, 10}},
    {CalibrationTargetAnchor::centre, {0, 0}},       {CalibrationTargetAnchor::lowerLeft, {-20, -10}},
    {CalibrationTargetAnchor::lowerRight, {20, -10}}, {CalibrationTargetAnchor::keyboard, {0, -30}},
};

struct SessionFixture : ::testing::Test {
    std::shared_ptr<ManualRuntimeScheduler> scheduler = std::make_shared<ManualRuntimeScheduler>(startMs);
    std::shared_ptr<ManualPoseCameraSource> camera = std::make_shared<ManualPoseCameraSource>();
    std::shared_ptr<Session> session;
    std::vector<Progress> progress;
    std::vector<double> progressTimes;
    std::vector<Outcome> outcomes;

    void make(std::optional<CalibrationPlan> plan) {
        session = Session::create(camera, scheduler->clock(), scheduler, std::move(plan));
        session->setOnProgress([this](const Progress& p) {
            progress.push_back(p);
            progressTimes.push_back(scheduler->now());
        });
        session->setOnFinished([this](const Outcome& o) { outcomes.push_back(o); });
    }

    double now() const { return scheduler->now(); }

    // The camera delivers one sample every 100 ms (between the session's ticks) for `ms`.
    void look(std::optional<PoseSample> pose, double ms, double confidence = 0.9) {
        for (double elapsed = 0; elapsed < ms; elapsed += 100) {
            scheduler->advance(50);
            camera->deliverSample(pose, confidence, now());
            scheduler->advance(50);
        }
    }

    // Looks at each target's pose until the session moves on (or `limit` passes).
    void lookUntilNextTarget(double limit = 20000) {
        const int index = progress.back().targetIndex;
        const PoseSample pose = anchorPoses.at(progress.back().target->anchor);
        for (double elapsed = 0; elapsed < limit && outcomes.empty() && progress.back().targetIndex == index; elapsed += 100) {
            look(pose, 100);
        }
    }

    // Delivers one sample captured at `capturedAtMs` and hops it onto the "main thread".
    void deliver(std::optional<PoseSample> pose, double confidence, double capturedAtMs) {
        camera->deliverSample(pose, confidence, capturedAtMs);
        scheduler->runDue();
    }

    void expectReleased() {
        EXPECT_EQ(camera->observerCount(), 0u);
        EXPECT_FALSE(camera->activeOverride());
        EXPECT_EQ(scheduler->pendingCount(), 0u);
    }
};

TEST_F(SessionFixture, GuidedOneDisplayRunSucceedsThroughTheCamera) {
    const CalibrationPlan plan(oneDisplay(), false);
    make(plan);
    session->start();
    EXPECT_TRUE(camera->activeOverride());
    EXPECT_EQ(camera->observerCount(), 1u);

    std::vector<int> indices;
    for (int target = 0; target < 5; ++target) {
        ASSERT_TRUE(outcomes.empty());
        indices.push_back(progress.back().targetIndex);
        EXPECT_EQ(progress.back().targetCount, 6);
        EXPECT_EQ(progress.back().target, plan.targets[static_cast<std::size_t>(target)]);
        EXPECT_EQ(session->currentPhase(), Phase::screens);
        lookUntilNextTarget();
    }

    // The keyboard waits for a confirmation, which only the published id gives.
    indices.push_back(progress.back().targetIndex);
    EXPECT_EQ(indices, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(session->currentPhase(), Phase::keyboard);
    ASSERT_TRUE(progress.back().awaitingConfirmation);
    const std::string confirmation = *progress.back().confirmationID;
    look(anchorPoses.at(CalibrationTargetAnchor::keyboard), 2000);
    EXPECT_EQ(session->validSampleCount(), 0);
    EXPECT_FALSE(session->confirmCurrentTarget("keyboard"));
    EXPECT_TRUE(session->confirmCurrentTarget(confirmation));
    EXPECT_FALSE(session->confirmCurrentTarget(confirmation));
    lookUntilNextTarget();

    ASSERT_EQ(outcomes.size(), 1u);
    const auto* success = std::get_if<Outcome::Success>(&outcomes[0].value);
    ASSERT_NE(success, nullptr) << outcomes[0].description();
    const GazeCalibration& calibration = success->calibration;
    ASSERT_EQ(calibration.myScreenRegions.size(), 1u);
    EXPECT_EQ(calibration.myScreenRegions[0], (ZoneBox{-22, 22, -12, 12}));
    EXPECT_EQ(calibration.myScreens, (ZoneBox{-22, 22, -12, 12}));
    EXPECT_EQ(calibration.neutral, (ZoneBox{-4, 4, -34, -26}));
    EXPECT_EQ(calibration.layout, plan.layout);
    EXPECT_EQ(session->currentPhase(), Phase::done);
    expectReleased();
    std::cout << "fitted calibration: " << *calibration.encode() << "\n";
}

TEST_F(SessionFixture, ScreenTargetTimingSettlesThenCompletes) {
    make(CalibrationPlan(oneDisplay(), false));
    session->start();
    EXPECT_DOUBLE_EQ(progress.back().settlingSecondsRemaining, 0.5);
    EXPECT_EQ(progress.back().validSeconds, 0);
    EXPECT_FALSE(progress.back().confirmationID.has_value());

    const PoseSample pose{-20, 10};
    deliver(pose, 0.9, startMs + 499);
    EXPECT_EQ(session->validSampleCount(), 0);
    scheduler->advance(200);
    EXPECT_DOUBLE_EQ(progress.back().settlingSecondsRemaining, 0.3);
    deliver(pose, 0.9, startMs + 500);
    EXPECT_EQ(session->validSampleCount(), 1);
    // Four samples, but 1400 ms of collection have not passed: still the first target.
    for (double t : {600.0, 700.0, 800.0}) deliver(pose, 0.9, startMs + t);
    EXPECT_EQ(session->validSampleCount(), 4);
    scheduler->advance(500 + 1400 - 200 - 100);  // the tick at 1800 ms
    EXPECT_EQ(progress.back().targetIndex, 1);
    EXPECT_DOUBLE_EQ(progress.back().validSeconds, 1.3);
    scheduler->advance(100);  // the tick at 1900 ms: 1400 ms collected
    EXPECT_EQ(progress.back().targetIndex, 2);
    EXPECT_EQ(progress.back().validSamples, 0);
}

TEST_F(SessionFixture, OnlyUsableSamplesCount) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    make(std::nullopt);
    session->start();
    struct Case {
        std::optional<PoseSample> pose;
        double confidence;
        bool counts;
    } cases[] = {
        {PoseSample{1, 2}, 0.49, false}, {PoseSample{1, 2}, nan, false},  {std::nullopt, 0.9, false},
        {PoseSample{nan, 2}, 0.9, false}, {PoseSample{1, INFINITY}, 0.9, false}, {PoseSample{1, 2}, 0.5, true},
        {PoseSample{1, 2}, 1.0, true},
    };
    int expected = 0;
    for (const Case& c : cases) {
        deliver(c.pose, c.confidence, now());
        if (c.counts) ++expected;
        EXPECT_EQ(session->validSampleCount(), expected) << c.confidence;
    }
    // A sample captured before the phase began is ignored too.
    deliver(PoseSample{1, 2}, 0.9, startMs - 1);
    EXPECT_EQ(session->validSampleCount(), expected);
}

TEST_F(SessionFixture, ScreenTargetTimesOutAtExactly15000Ms) {
    make(CalibrationPlan(oneDisplay(), false));
    session->start();
    for (double t : {600.0, 700.0, 800.0}) deliver(PoseSample{-20, 10}, 0.9, startMs + t);
    scheduler->advance(14999);
    EXPECT_TRUE(outcomes.empty());
    const std::size_t published = progress.size();
    scheduler->advance(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], Outcome::timedOut(Phase::screens));
    ASSERT_EQ(progress.size(), published + 1);  // that tick's progress came first
    EXPECT_EQ(progressTimes.back(), startMs + 15000);
    EXPECT_EQ(progress.back().validSamples, 3);
    expectReleased();
}

TEST_F(SessionFixture, KeyboardWaitsForConfirmationWithoutTimeout) {
    make(CalibrationPlan(oneDisplay(), false));
    session->start();
    for (int i = 0; i < 5; ++i) lookUntilNextTarget();
    ASSERT_EQ(progress.back().targetIndex, 6);

    look(PoseSample{0, -30}, 60000);
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(session->validSampleCount(), 0);
    EXPECT_TRUE(progress.back().awaitingConfirmation);
    EXPECT_EQ(progress.back().settlingSecondsRemaining, 0);
    EXPECT_EQ(progress.back().validSeconds, 0);

    // Confirmed: settling again, then the timeout counts from the confirmation.
    ASSERT_TRUE(session->confirmCurrentTarget(*progress.back().confirmationID));
    EXPECT_DOUBLE_EQ(progress.back().settlingSecondsRemaining, 0.5);
    EXPECT_FALSE(progress.back().confirmationID.has_value());
    scheduler->advance(15000);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], Outcome::timedOut(Phase::keyboard));
}

TEST_F(SessionFixture, ExplicitConfirmationIdsBelongToOneSessionAndOneTarget) {
    const CalibrationPlan plan(oneDisplay(), true);
    make(plan);
    session->start();
    ASSERT_TRUE(progress.back().awaitingConfirmation);
    const std::string first = *progress.back().confirmationID;
    EXPECT_EQ(first.size(), 36u + 1 + plan.targets[0].id.size());
    EXPECT_TRUE(first.ends_with(":screen:d1:upperLeft"));

    auto other = Session::create(camera, scheduler->clock(), scheduler, plan);
    other->start();
    EXPECT_FALSE(other->confirmCurrentTarget(first));
    other->cancel();

    EXPECT_FALSE(session->confirmCurrentTarget(plan.targets[0].id));
    EXPECT_TRUE(session->confirmCurrentTarget(first));
    lookUntilNextTarget();
    EXPECT_EQ(progress.back().targetIndex, 2);
    EXPECT_FALSE(session->confirmCurrentTarget(first));  // stale
    EXPECT_TRUE(progress.back().awaitingConfirmation);
    EXPECT_TRUE(progress.back().confirmationID->ends_with(":screen:d1:upperRight"));
}

TEST_F(SessionFixture, TwoPhaseSessionFitsWithoutRegionsOrLayout) {
    make(std::nullopt);
    session->start();
    EXPECT_EQ(progress.back(), (Progress{Phase::screens, 0, 0, std::nullopt, 0, 0, 0, false, std::nullopt}));
    look(PoseSample{10, 0}, 3000);
    EXPECT_EQ(session->currentPhase(), Phase::keyboard);
    EXPECT_EQ(session->validSampleCount(), 0);
    EXPECT_EQ(progress.back().phase, Phase::keyboard);
    look(PoseSample{0, -20}, 3100);
    ASSERT_EQ(outcomes.size(), 1u);
    const auto* success = std::get_if<Outcome::Success>(&outcomes[0].value);
    ASSERT_NE(success, nullptr) << outcomes[0].description();
    EXPECT_EQ(success->calibration.myScreens, (ZoneBox{6, 14, -4, 4}));
    EXPECT_TRUE(success->calibration.myScreenRegions.empty());
    EXPECT_FALSE(success->calibration.layout.has_value());
    expectReleased();
}

TEST_F(SessionFixture, KeyboardAtAScreenAnchorFails) {
    make(CalibrationPlan(oneDisplay(), false));
    session->start();
    for (int i = 0; i < 5; ++i) lookUntilNextTarget();
    ASSERT_TRUE(session->confirmCurrentTarget(*progress.back().confirmationID));
    look(PoseSample{20, 10}, 4000);  // the upper-right anchor's angles
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], Outcome::failed());
    expectReleased();
}

TEST_F(SessionFixture, PlansThatCannotFinishFail) {
    CalibrationPlan empty(oneDisplay(), false);
    empty.targets.clear();
    make(empty);
    session->start();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], Outcome::failed());
    expectReleased();

    CalibrationPlan screensOnly(oneDisplay(), false);
    screensOnly.targets.resize(1);
    outcomes.clear();
    make(screensOnly);
    session->start();
    lookUntilNextTarget();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], Outcome::failed());
    expectReleased();
}

TEST_F(SessionFixture, OneOutcomeWhateverTheOrderOfCalls) {
    // Cancel before start: cancelled, and start then does nothing.
    make(CalibrationPlan(oneDisplay(), false));
    session->cancel();
    session->start();
    EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::cancelled()}));
    expectReleased();

    // Start twice: one observer and one tick.
    outcomes.clear();
    make(std::nullopt);
    session->start();
    session->start();
    EXPECT_EQ(camera->observerCount(), 1u);
    EXPECT_EQ(scheduler->pendingCount(), 1u);

    // Cancel after success delivers nothing more; nor do samples, ticks or confirmations.
    look(PoseSample{10, 0}, 3000);
    look(PoseSample{0, -20}, 3100);
    ASSERT_EQ(outcomes.size(), 1u);
    session->cancel();
    look(PoseSample{0, -20}, 1000);
    EXPECT_FALSE(session->confirmCurrentTarget("anything"));
    EXPECT_EQ(outcomes.size(), 1u);
    expectReleased();
}

TEST_F(SessionFixture, SilentEndAndReleaseWithoutCancel) {
    make(std::nullopt);
    session->start();
    session->setOnProgress(nullptr);
    session->setOnFinished(nullptr);
    const std::size_t published = progress.size();
    session->cancel();
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(progress.size(), published);
    expectReleased();

    // A session let go while running releases the camera and its tick; a sample already
    // queued for it is dropped: no progress and no outcome reach the gone owner, not even
    // when that sample would have completed the fit.
    make(std::nullopt);
    session->start();
    look(PoseSample{0, 0}, 3000);
    look(PoseSample{0, -30}, 900);  // nine samples
    scheduler->advance(2100);         // the keyboard phase's time is over; one sample is missing
    ASSERT_EQ(session->currentPhase(), Phase::keyboard);
    ASSERT_TRUE(outcomes.empty());
    const std::size_t before = progress.size();
    camera->deliverSample(PoseSample{0, -30}, 0.9, now());  // the tenth keyboard sample, queued
    session.reset();
    scheduler->runDue();
    EXPECT_EQ(progress.size(), before);
    EXPECT_TRUE(outcomes.empty());
    expectReleased();
}

}  // namespace
}  // namespace veltrin
