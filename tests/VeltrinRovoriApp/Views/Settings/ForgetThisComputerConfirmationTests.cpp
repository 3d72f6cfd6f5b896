#include "VeltrinRovoriApp/Views/Settings/ForgetThisComputerConfirmation.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QPushButton>

#include "../../Support/AccessibleTree.hpp"
#include "../../Support/AppModelTestAccess.hpp"
#include "../../Support/HomeIntentRig.hpp"
#include "../../Support/ViewApplication.hpp"

namespace veltrin {
namespace {

using test_support::HomeIntentRig;

struct SheetRig {
    QApplication* application = test_support::viewApplication();
    HomeIntentRig rig;
    std::unique_ptr<ForgetThisComputerConfirmation> sheet;

    SheetRig() {
        rig.apply(test_support::readyHost());
        sheet = std::make_unique<ForgetThisComputerConfirmation>(rig.model);
        present();
    }
    void present() {
        rig.model->setForgetConfirmationPresented(true);
        sheet->open();
    }
    std::size_t forgets() const { return rig.runtime->forgetTimeouts.size(); }
};

TEST(ForgetThisComputerConfirmation, ConfirmingTwiceForgetsOnceAndCancelForgetsNothing) {
    SheetRig r;
    EXPECT_EQ(r.sheet->width(), 460);
    EXPECT_EQ(r.sheet->cancelButton()->shortcut(), QKeySequence(Qt::Key_Escape));
    r.sheet->confirmButton()->click();
    EXPECT_FALSE(r.sheet->isVisible());
    EXPECT_FALSE(r.rig.model->isForgetConfirmationPresented());
    // The second click comes after the flag was cleared: it only closes.
    r.sheet->confirmButton()->click();
    r.rig.settle();
    EXPECT_EQ(r.rig.runtime->forgetTimeouts, std::vector<double>{2000});

    r.present();
    r.sheet->cancelButton()->click();
    r.rig.settle();
    EXPECT_FALSE(r.sheet->isVisible());
    EXPECT_FALSE(r.rig.model->isForgetConfirmationPresented());
    EXPECT_EQ(r.forgets(), 1U);
}

TEST(ForgetThisComputerConfirmation, WhileBusyOnlyTheButtonsCloseItAndAConfirmationIsDropped) {
    SheetRig r;
    AppModelTestAccess::startHomeIntent(*r.rig.model, 41);
    r.sheet->reject();
    EXPECT_TRUE(r.sheet->isVisible());
    r.sheet->close();
    EXPECT_TRUE(r.sheet->isVisible());
    EXPECT_TRUE(r.rig.model->isForgetConfirmationPresented());

    r.sheet->confirmButton()->click();
    r.rig.settle();
    EXPECT_FALSE(r.sheet->isVisible());
    EXPECT_FALSE(r.rig.model->isForgetConfirmationPresented());
    EXPECT_EQ(r.forgets(), 0U);

    // Idle again, the system may dismiss it.
    AppModelTestAccess::setBusy(*r.rig.model, false);
    r.present();
    r.sheet->reject();
    EXPECT_FALSE(r.sheet->isVisible());
}

TEST(ForgetThisComputerConfirmation, TheDialogIsNamedByItsQuestionWhichIsAHeadingAndTheSymbolIsHidden) {
    SheetRig r;
    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(r.sheet.get());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->text(QAccessible::Name).toStdString(), "¿Olvidar Veltrin en este equipo?");
    EXPECT_EQ(test_support::accessibleHeadings(r.sheet.get()),
              std::vector<std::string>{"¿Olvidar Veltrin en este equipo?"});
    EXPECT_EQ(test_support::unnamedImages(r.sheet.get()), 0);
}

}  // namespace
}  // namespace veltrin
