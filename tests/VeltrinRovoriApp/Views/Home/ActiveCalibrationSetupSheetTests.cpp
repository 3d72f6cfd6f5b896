#include "VeltrinRovoriApp/Views/Home/ActiveCalibrationSetupSheet.hpp"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "../../Support/AppModelTestAccess.hpp"
#include "../../Support/HomeIntentRig.hpp"
#include "../../Support/ViewApplication.hpp"
#include "VeltrinRovoriApp/AccessibilitySettings.hpp"
#include "VeltrinRovoriApp/PairingShareError.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/DisplayLayoutEditor.hpp"

namespace veltrin {
namespace {

using test_support::HomeIntentRig;
using test_support::oneDisplayLayout;
using Edge = CalibrationCameraEdge;

TEST(RecalibrationLayoutEdit, OnlyADifferentPresentLayoutReplacesTheEdits) {
    RecalibrationLayoutEdit edit = RecalibrationLayoutEdit::starting(oneDisplayLayout("a"));
    edit.layout = oneDisplayLayout("edited");
    EXPECT_FALSE(edit.pendingChanged(oneDisplayLayout("a")));
    EXPECT_EQ(edit.layout, oneDisplayLayout("edited"));
    EXPECT_TRUE(edit.pendingChanged(oneDisplayLayout("b")));
    EXPECT_EQ(edit.layout, oneDisplayLayout("b"));
    edit.layout = oneDisplayLayout("edited");
    EXPECT_FALSE(edit.pendingChanged(std::nullopt));  // closing: the edits stay
    EXPECT_EQ(edit.layout, oneDisplayLayout("edited"));
}

struct SheetRig {
    QApplication* application = test_support::viewApplication();
    HomeIntentRig rig;
    std::shared_ptr<InMemoryAccessibilitySettings> accessibility = std::make_shared<InMemoryAccessibilitySettings>();
    QWidget window;
    std::unique_ptr<ActiveCalibrationSetupSheet> sheet;

    explicit SheetRig(std::optional<std::string> error = std::nullopt) {
        rig.apply(test_support::readyHost());
        if (error) rig.model->setHomeActionError(*error);
        rig.model->setPendingRecalibrationLayout(oneDisplayLayout());
        window.resize(800, 700);
        window.show();
        sheet = std::make_unique<ActiveCalibrationSetupSheet>(rig.model, accessibility, oneDisplayLayout(), &window);
        sheet->open();
        QApplication::setActiveWindow(sheet.get());
        test_support::processPostedEvents();
    }
    void press(Qt::Key key) {
        QTest::keyClick(sheet.get(), key);
    }
    void settle() {
        rig.settle();
        sheet->refresh();
    }
    // Moves the camera to another edge through the editor.
    void edit() {
        const Edge shown = sheet->editor()->cameraControls().mount.edge;
        sheet->editor()->edgeButton(shown == Edge::top ? Edge::left : Edge::top)->click();
    }
};

TEST(ActiveCalibrationSetupSheet, SizesTitlesAndAnErrorAlreadyPresent) {
    SheetRig r("No se pudo preparar.");
    EXPECT_GE(r.sheet->minimumWidth(), ActiveCalibrationSetupSheet::minimumSheetWidth);
    EXPECT_GE(r.sheet->minimumHeight(), ActiveCalibrationSetupSheet::minimumSheetHeight);
    r.sheet->resize(1200, 700);
    QTest::qWait(1);
    EXPECT_LE(r.sheet->content()->width(), ActiveCalibrationSetupSheet::maximumContentWidth);
    const int left = r.sheet->content()->mapTo(r.sheet.get(), QPoint()).x();
    EXPECT_GT(left, 32);  // centred in the wider sheet
    EXPECT_TRUE(r.sheet->errorNotice()->isVisible());
    EXPECT_EQ(r.sheet->errorNotice()->accessibleName(),
              "Error. No se pudo iniciar la recalibración. No se pudo preparar.");
    EXPECT_EQ(r.sheet->cancelButton()->text(), "Cancelar");
    EXPECT_EQ(r.sheet->redetectButton()->text(), "Detectar de nuevo");
    EXPECT_EQ(r.sheet->confirmButton()->text(), "Calibrar con esta disposición");
    EXPECT_TRUE(r.sheet->confirmButton()->isDefault());
}

TEST(ActiveCalibrationSetupSheet, WhileBusyEveryButtonAndKeyIsInert) {
    SheetRig r;
    AppModelTestAccess::startHomeIntent(*r.rig.model, 3);
    r.sheet->refresh();
    EXPECT_FALSE(r.sheet->cancelButton()->isEnabled());
    EXPECT_FALSE(r.sheet->redetectButton()->isEnabled());
    EXPECT_FALSE(r.sheet->confirmButton()->isEnabled());
    r.press(Qt::Key_Escape);
    r.press(Qt::Key_Return);
    r.rig.settle();
    EXPECT_TRUE(r.sheet->isVisible());
    EXPECT_TRUE(r.rig.model->pendingRecalibrationLayout().has_value());
    EXPECT_TRUE(r.rig.runtime->calls.empty());

    AppModelTestAccess::setBusy(*r.rig.model, false);
    r.sheet->refresh();
    r.press(Qt::Key_Escape);
    EXPECT_FALSE(r.sheet->isVisible());
    EXPECT_FALSE(r.rig.model->pendingRecalibrationLayout().has_value());
}

TEST(ActiveCalibrationSetupSheet, RedetectionKeepsEditsForAnEqualLayoutAndReplacesThemForANewOne) {
    SheetRig r;
    r.edit();
    const CalibrationLayout edited = r.sheet->layout();
    ASSERT_NE(edited, oneDisplayLayout());

    r.rig.runtime->layout = oneDisplayLayout();
    r.sheet->redetectButton()->click();
    r.settle();
    EXPECT_EQ(r.rig.runtime->calls, std::vector<std::string>{"prepareActiveCalibrationLayout"});
    EXPECT_EQ(r.sheet->layout(), edited);

    r.rig.runtime->layout = oneDisplayLayout("display-2");
    r.sheet->redetectButton()->click();
    r.settle();
    EXPECT_EQ(r.sheet->layout(), oneDisplayLayout("display-2"));
    EXPECT_EQ(r.sheet->editor()->boundLayout(), oneDisplayLayout("display-2"));
}

TEST(ActiveCalibrationSetupSheet, AFailedStartKeepsTheEditsAndShowsTheErrorThenASuccessStartsThem) {
    SheetRig r;
    r.edit();
    const CalibrationLayout edited = r.sheet->layout();
    r.rig.runtime->failure = AppError(PairingShareError::timedOut);
    r.press(Qt::Key_Return);
    r.settle();
    ASSERT_EQ(r.rig.runtime->plans.size(), 1u);
    EXPECT_FALSE(r.rig.runtime->plans[0].requiresExplicitTargetConfirmation);
    EXPECT_TRUE(r.sheet->isVisible());
    EXPECT_TRUE(r.rig.model->pendingRecalibrationLayout().has_value());
    EXPECT_EQ(r.sheet->layout(), edited);
    EXPECT_TRUE(r.sheet->errorNotice()->isVisible());

    r.rig.runtime->failure.reset();
    r.sheet->confirmButton()->click();
    r.settle();
    ASSERT_EQ(r.rig.runtime->plans.size(), 2u);
    EXPECT_EQ(r.rig.runtime->plans[1].layout, edited);
    EXPECT_FALSE(r.rig.model->pendingRecalibrationLayout().has_value());
    EXPECT_FALSE(r.sheet->errorNotice()->isVisible());
}

}  // namespace
}  // namespace veltrin
