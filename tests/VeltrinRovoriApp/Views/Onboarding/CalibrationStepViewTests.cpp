#include "VeltrinRovoriApp/Views/Onboarding/CalibrationStepView.hpp"

#include <gtest/gtest.h>

#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <memory>
#include <string>
#include <vector>

#include "../../Support/AccessibleTree.hpp"
#include "../../Support/AppModelTestAccess.hpp"
#include "../../Support/SnapshotBuilding.hpp"
#include "../../Support/ViewApplication.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/DisplayLayoutEditor.hpp"
#include "VeltrinRovoriApp/Views/Shared/KeyboardActionRoute.hpp"

namespace veltrin {
namespace {

using Content = CalibrationStepPresentation::Content;
using Idle = CalibrationStepPresentation::IdleContent;
using Phase = CalibrationSession::Phase;

CalibrationLayout deskLayout(double cameraX = 960) {
    auto made = CalibrationLayout::make({CalibrationDisplay{"d1", "Monitor", {0, 0, 1920, 1080}, true}},
                                        {cameraX, 1120});
    EXPECT_TRUE(made.has_value());
    return *made;
}

CalibrationLayoutLoadState loadedLayout(CalibrationLayout layout) {
    return CalibrationLayoutLoadState{CalibrationLayoutLoadState::Loaded{std::move(layout)}};
}

OnboardingDraft draft(bool calibrated, bool needsRestart = false) {
    OnboardingDraft d = OnboardingDraft::fresh();
    d.cameraID = "usb-a";
    if (calibrated) d.calibration = GazeCalibration{};
    d.calibrationNeedsRestart = needsRestart;
    return d;
}

CalibrationTarget keyboardTarget() {
    CalibrationTarget t;
    t.id = "keyboard";
    t.zone = CalibrationKeyboardZone{};
    t.anchor = CalibrationTargetAnchor::keyboard;
    t.minimumDurationMs = 3000;
    t.minimumSamples = 10;
    return t;
}

RuntimeSnapshot withProgress(std::optional<CalibrationSession::Progress> progress) {
    RuntimeSnapshot s = test_support::controlSnapshot();
    s.lifecycle = progress ? RuntimeLifecycle::calibrating : RuntimeLifecycle::onboarding;
    s.calibrationProgress = std::move(progress);
    return s;
}

CalibrationSession::Progress progressIn(Phase phase, bool awaiting, std::optional<std::string> id = std::nullopt) {
    CalibrationSession::Progress p;
    p.phase = phase;
    p.target = keyboardTarget();
    p.targetIndex = 11;
    p.targetCount = 11;
    p.awaitingConfirmation = awaiting;
    p.confirmationID = std::move(id);
    return p;
}

TEST(CalibrationStepPresentation, ContentTitleAndMessageFollowProgressDraftAndLayout) {
    const struct {
        const char* name;
        std::optional<RuntimeSnapshot> snapshot;
        std::optional<OnboardingDraft> draft;
        CalibrationLayoutLoadState layout;
        bool working, recalibrating;
        Content content;
        Idle idle;
        std::string title;
    } cases[] = {
        {"no snapshot, no draft", std::nullopt, std::nullopt, CalibrationLayoutLoadState::idle(), false, false,
         Content::idle, Idle::detecting, "Configura tus pantallas y calibra"},
        {"loading", std::nullopt, draft(false), CalibrationLayoutLoadState::loading(), false, false, Content::idle,
         Idle::detecting, "Configura tus pantallas y calibra"},
        {"failed", std::nullopt, draft(false), CalibrationLayoutLoadState::failed("x"), false, false, Content::idle,
         Idle::failed, "Configura tus pantallas y calibra"},
        {"loaded, working layout not yet held", std::nullopt, draft(false), loadedLayout(deskLayout()), false, false,
         Content::idle, Idle::empty, "Configura tus pantallas y calibra"},
        {"loaded and held", std::nullopt, draft(false), loadedLayout(deskLayout()), true, false, Content::idle,
         Idle::editing, "Configura tus pantallas y calibra"},
        {"calibration valid", std::nullopt, draft(true), loadedLayout(deskLayout()), true, false, Content::completed,
         Idle::detecting, "Calibración completa"},
        {"calibration needs a restart", std::nullopt, draft(true, true), loadedLayout(deskLayout()), true, false,
         Content::idle, Idle::editing, "Configura tus pantallas y calibra"},
        {"redo asked", std::nullopt, draft(true), loadedLayout(deskLayout()), true, true, Content::idle, Idle::editing,
         "Configura tus pantallas y calibra"},
        {"screens", withProgress(progressIn(Phase::screens, false)), draft(true), CalibrationLayoutLoadState::idle(),
         false, false, Content::progress, Idle::detecting, "Mira tus pantallas"},
        {"keyboard pause", withProgress(progressIn(Phase::keyboard, true, "k")), std::nullopt,
         CalibrationLayoutLoadState::idle(), false, false, Content::progress, Idle::detecting, "Pantallas calibradas"},
        {"keyboard", withProgress(progressIn(Phase::keyboard, false)), std::nullopt,
         CalibrationLayoutLoadState::idle(), false, false, Content::progress, Idle::detecting, "Ahora mira el teclado"},
        {"done, still present", withProgress(progressIn(Phase::done, false)), std::nullopt,
         CalibrationLayoutLoadState::idle(), false, false, Content::progress, Idle::detecting, "Calibración completa"},
    };
    for (const auto& c : cases) {
        const auto p = CalibrationStepPresentation::of(c.snapshot, c.draft, c.layout, c.working, c.recalibrating, false);
        EXPECT_EQ(p.content, c.content) << c.name;
        EXPECT_EQ(p.title, c.title) << c.name;
        if (c.content == Content::idle) {
            EXPECT_EQ(p.idle, c.idle) << c.name;
            EXPECT_EQ(p.message,
                      "Confirma dónde están tus pantallas y la cámara antes de recoger muestras repartidas por toda la "
                      "superficie.")
                << c.name;
        }
    }
    const auto detecting = CalibrationStepPresentation::of(std::nullopt, std::nullopt,
                                                           CalibrationLayoutLoadState::idle(), false, false, false);
    EXPECT_EQ(detecting.detectingRow->detail,
              "Veltrin está leyendo la misma disposición lógica que muestran los ajustes de pantalla del sistema.");
    const auto keyboard = CalibrationStepPresentation::of(withProgress(progressIn(Phase::keyboard, false)), std::nullopt,
                                                          CalibrationLayoutLoadState::idle(), false, false, false);
    EXPECT_EQ(keyboard.message,
              "Mira el teclado y recórrelo suavemente de izquierda a derecha manteniendo la postura natural.");
    EXPECT_EQ(keyboard.progress->phaseRow.detail, keyboard.message);
}

struct CalibrationStepRig {
    QApplication* application = test_support::viewApplication();
    std::shared_ptr<AppModel> model = AppModel::make({});
    std::vector<bool> prepares;
    std::vector<std::pair<CalibrationLayout, bool>> begun;
    std::vector<std::string> confirmed;
    int cancels = 0;
    int forwards = 0;
    std::unique_ptr<CalibrationStepView> step;

    void make(bool screenReader) {
        step = std::make_unique<CalibrationStepView>(
            model, screenReader,
            CalibrationStepIntents{[this](bool force) { prepares.push_back(force); },
                                   [this](const CalibrationLayout& l, bool e) { begun.emplace_back(l, e); },
                                   [this](const std::string& id) { confirmed.push_back(id); },
                                   [this] { ++cancels; }, [this] { ++forwards; }});
        step->resize(720, 1200);
        step->show();
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) test_support::processPostedEvents();
    }
};

TEST(CalibrationStepView, DrivesDetectionEditingCalibrationAndCompletion) {
    CalibrationStepRig rig;
    AppModelTestAccess::publishDraft(*rig.model, draft(false));
    AppModelTestAccess::publishSnapshot(*rig.model, withProgress(std::nullopt));
    rig.make(true);
    EXPECT_EQ(rig.prepares, (std::vector<bool>{false}));  // appearing without a calibration
    EXPECT_EQ(rig.step->shown().idle, Idle::detecting);

    // Detection fails, then succeeds after "Detectar de nuevo".
    AppModelTestAccess::publishCalibrationLayoutState(*rig.model, CalibrationLayoutLoadState::failed("Sin pantallas."));
    rig.settle();
    ASSERT_TRUE(rig.step->retryDetectionButton()->isVisible());
    rig.step->retryDetectionButton()->click();
    EXPECT_EQ(rig.prepares, (std::vector<bool>{false, true}));
    AppModelTestAccess::publishCalibrationLayoutState(*rig.model, CalibrationLayoutLoadState::loading());
    rig.settle();
    AppModelTestAccess::publishCalibrationLayoutState(*rig.model, loadedLayout(deskLayout()));
    rig.settle();
    ASSERT_TRUE(rig.step->workingLayout());
    ASSERT_NE(rig.step->editor(), nullptr);
    EXPECT_TRUE(rig.step->startButton()->isVisible());
    EXPECT_EQ(KeyboardActionRoute(rig.step.get()).defaultAction(), rig.step->startButton());
    EXPECT_TRUE(rig.step->startButton()->shortcut().isEmpty());
    // Each "next" line reads as one element: its name, no symbol and text of its own.
    int nextLines = 0;
    test_support::visitAccessibleTree(rig.step.get(), [&](QAccessibleInterface* element) {
        const QString name = element->text(QAccessible::Name);
        if (!name.startsWith(QString::fromUtf8("Después:")) && !name.startsWith(QString::fromUtf8("Cuando estés"))) {
            return;
        }
        ++nextLines;
        EXPECT_EQ(element->childCount(), 0) << name.toStdString();
    });
    EXPECT_EQ(nextLines, 2);

    // An edit stays local until the start, which passes the screen-reader flag.
    rig.step->editor()->positionSlider()->setValue(3);
    EXPECT_EQ(rig.step->workingLayout()->cameraMount->fraction, DisplayLayoutEditorRules::fractionAtPosition(3));
    rig.step->startButton()->click();
    ASSERT_EQ(rig.begun.size(), 1u);
    EXPECT_EQ(rig.begun[0].first, *rig.step->workingLayout());
    EXPECT_TRUE(rig.begun[0].second);

    // The runtime calibrates: the confirm button sends the identifier on screen.
    AppModelTestAccess::publishSnapshot(*rig.model, withProgress(progressIn(Phase::keyboard, true, "kbd-1")));
    rig.settle();
    EXPECT_EQ(rig.step->shown().content, Content::progress);
    EXPECT_EQ(rig.step->title()->text().toStdString(), "Pantallas calibradas");
    ASSERT_TRUE(rig.step->progressBlock().confirmButton()->isVisible());
    EXPECT_FALSE(rig.step->startButton()->isVisible());
    rig.step->progressBlock().confirmButton()->click();
    EXPECT_EQ(rig.confirmed, (std::vector<std::string>{"kbd-1"}));
    rig.step->cancelButton()->click();
    EXPECT_EQ(rig.cancels, 1);
    AppModelTestAccess::publishBusy(*rig.model, true);
    rig.settle();
    EXPECT_FALSE(rig.step->cancelButton()->isEnabled());
    EXPECT_FALSE(rig.step->progressBlock().confirmButton()->isEnabled());
    AppModelTestAccess::publishBusy(*rig.model, false);

    // The calibration ends with a valid calibration in the draft: completed content.
    AppModelTestAccess::publishDraft(*rig.model, draft(true));
    AppModelTestAccess::publishSnapshot(*rig.model, withProgress(std::nullopt));
    rig.settle();
    EXPECT_EQ(rig.step->shown().content, Content::completed);
    EXPECT_EQ(rig.prepares.size(), 2u);  // the layout state was loaded: no new detection
    ASSERT_TRUE(rig.step->continueButton()->isVisible());
    rig.step->continueButton()->click();
    EXPECT_EQ(rig.forwards, 1);

    // Redo: the idle content comes back with the working layout kept.
    rig.step->recalibrateButton()->click();
    rig.settle();
    EXPECT_TRUE(rig.step->wantsRecalibration());
    EXPECT_EQ(rig.step->shown().content, Content::idle);
    EXPECT_TRUE(rig.step->startButton()->isVisible());

    // "Detectar de nuevo" drops the edits before detection starts.
    rig.step->redetectButton()->click();
    EXPECT_FALSE(rig.step->workingLayout());
    EXPECT_EQ(rig.prepares.back(), true);

    // A calibration that ends while a redo was asked and the draft is valid drops the wish.
    AppModelTestAccess::publishSnapshot(*rig.model, withProgress(progressIn(Phase::screens, false)));
    rig.settle();
    AppModelTestAccess::publishCalibrationLayoutState(*rig.model, CalibrationLayoutLoadState::idle());
    AppModelTestAccess::publishSnapshot(*rig.model, withProgress(std::nullopt));
    rig.settle();
    EXPECT_FALSE(rig.step->wantsRecalibration());
    EXPECT_EQ(rig.step->shown().content, Content::completed);
    EXPECT_EQ(rig.prepares.back(), false);  // the layout state was idle: detection again
}

TEST(CalibrationStepView, WithACalibrationRunningOnAppearingNothingIsDetected) {
    CalibrationStepRig rig;
    AppModelTestAccess::publishSnapshot(*rig.model, withProgress(progressIn(Phase::screens, false)));
    AppModelTestAccess::publishCalibrationLayoutState(*rig.model, loadedLayout(deskLayout()));
    rig.make(false);
    EXPECT_TRUE(rig.prepares.empty());
    EXPECT_FALSE(rig.step->workingLayout());
    EXPECT_FALSE(rig.step->progressBlock().confirmButton()->isVisible());
}

}  // namespace
}  // namespace veltrin
