#include "VeltrinRovoriApp/Views/Settings/PanicShortcutSettingsView.hpp"

#include <gtest/gtest.h>

#include <bit>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "../../Support/AppModelTestAccess.hpp"
#include "../../Support/AssistiveToggle.hpp"
#include "../../Support/HomeIntentRig.hpp"
#include "../../Support/ViewApplication.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {
namespace {

using test_support::HomeIntentRig;

TEST(PanicShortcutDraft, ValidNeedsAKnownKeyRangeKnownModifiersAndAtLeastTwoOfThem) {
    for (const std::uint16_t keyCode : {53, 111, 127, 128}) {
        for (unsigned m = 0; m < 16; ++m) {
            const PanicShortcutPreference p{keyCode, {static_cast<std::uint8_t>(m)}};
            EXPECT_EQ(PanicShortcutDraft::isValid(p), keyCode <= 127 && std::popcount(m) >= 2)
                << keyCode << " " << m;
        }
    }
    EXPECT_FALSE(PanicShortcutDraft::isValid({53, {0x13}}));
    EXPECT_FALSE(PanicShortcutDraft::isValid({53, {0xFF}}));

    // Each switch sets its own bit, whatever order the switches are shown in.
    PanicShortcutDraft draft;
    draft.synchronize({111, {PanicShortcutModifiers::shift | PanicShortcutModifiers::command}});
    EXPECT_FALSE(draft.usesControl);
    EXPECT_FALSE(draft.usesOption);
    EXPECT_TRUE(draft.usesCommand);
    EXPECT_TRUE(draft.usesShift);
    EXPECT_EQ(draft.edited(), (PanicShortcutPreference{111, {12}}));
    EXPECT_EQ(draft.pickerIndex(), 1U);
    draft.keyCode = 54;
    EXPECT_FALSE(draft.pickerIndex().has_value());
}

struct EditorRig {
    QApplication* application = test_support::viewApplication();
    HomeIntentRig rig;
    std::unique_ptr<PanicShortcutSettingsView> editor;

    explicit EditorRig(PanicShortcutPreference inForce = PanicShortcutPreference::defaultValue()) {
        publish(inForce);
        editor = std::make_unique<PanicShortcutSettingsView>(rig.model);
        editor->show();
    }
    void publish(PanicShortcutPreference inForce) {
        RuntimeSnapshot s = test_support::readyHost();
        s.panicShortcut = inForce;
        rig.apply(s);
    }
    QCheckBox* box(std::size_t index) const { return editor->modifierSwitches()[index]; }
    bool saveEnabled() const { return editor->saveButton()->isEnabled(); }
};

TEST(PanicShortcutSettingsView, OpensOnTheShortcutInForceAndSavesOnlyAValidChangedOne) {
    EditorRig e;
    const char* labels[] = {"Ctrl", "Alt", "Mayús", "Super"};
    const bool checked[] = {true, true, false, true};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(e.box(i)->text(), labels[i]);
        EXPECT_EQ(e.box(i)->isChecked(), checked[i]) << labels[i];
    }
    EXPECT_EQ(e.editor->keyPicker()->currentText(), "Escape");
    EXPECT_EQ(e.editor->currentShortcut()->text(), "Actual: Ctrl+Alt+Super+Esc");
    EXPECT_FALSE(e.saveEnabled());
    EXPECT_FALSE(e.editor->hintIsWarning());

    // Two of three off leaves one: invalid, red hint; Shift makes it valid again.
    e.box(0)->click();
    e.box(1)->click();
    EXPECT_TRUE(e.editor->hintIsWarning());
    EXPECT_FALSE(e.saveEnabled());
    e.box(2)->click();
    EXPECT_FALSE(e.editor->hintIsWarning());
    EXPECT_TRUE(e.saveEnabled());
    EXPECT_EQ(e.editor->draft().edited(), (PanicShortcutPreference{53, {12}}));

    // Back to exactly the shortcut in force: nothing to save (Shift off as a screen reader
    // toggles it).
    ASSERT_TRUE(test_support::toggleAsAssistiveTechnology(e.box(2)));
    EXPECT_TRUE(e.editor->hintIsWarning());
    e.box(0)->click();
    e.box(1)->click();
    EXPECT_FALSE(e.saveEnabled());

    // F13 is a change; busy disables it; idle again, saving reaches the runtime.
    e.editor->keyPicker()->setCurrentIndex(2);
    emit e.editor->keyPicker()->activated(2);
    EXPECT_EQ(e.editor->draft().keyCode, 105);
    EXPECT_TRUE(e.saveEnabled());
    AppModelTestAccess::setBusy(*e.rig.model, true);
    e.editor->refresh();
    EXPECT_FALSE(e.saveEnabled());
    AppModelTestAccess::setBusy(*e.rig.model, false);
    e.editor->refresh();
    e.editor->saveButton()->click();
    e.rig.settle();
    ASSERT_EQ(e.rig.runtime->shortcuts.size(), 1U);
    EXPECT_EQ(e.rig.runtime->shortcuts[0], (PanicShortcutPreference{105, {7}}));
}

TEST(PanicShortcutSettingsView, KeepsAnEditAcrossRepublishedSnapshotsAndTakesAChangedShortcut) {
    EditorRig e;
    e.box(2)->click();  // Mayús on: an edit in progress
    for (int i = 0; i < 5; ++i) {
        e.publish(PanicShortcutPreference::defaultValue());
        e.editor->refresh();
    }
    EXPECT_TRUE(e.box(2)->isChecked());
    EXPECT_TRUE(e.saveEnabled());

    // A shortcut the picker does not offer: no selection, "Tecla N", modifiers still editable.
    e.publish({54, {PanicShortcutModifiers::control | PanicShortcutModifiers::shift}});
    e.editor->refresh();
    EXPECT_EQ(e.editor->keyPicker()->currentIndex(), -1);
    EXPECT_EQ(e.editor->currentShortcut()->text(), "Actual: Ctrl+Mayús+Tecla 54");
    EXPECT_TRUE(e.box(0)->isChecked());
    EXPECT_FALSE(e.box(1)->isChecked());
    EXPECT_TRUE(e.box(2)->isChecked());
    EXPECT_FALSE(e.box(3)->isChecked());
    EXPECT_FALSE(e.saveEnabled());
    e.box(1)->click();
    EXPECT_TRUE(e.saveEnabled());

    // Showing the editor again starts from the shortcut in force.
    e.editor->hide();
    e.editor->show();
    EXPECT_FALSE(e.box(1)->isChecked());
}

}  // namespace
}  // namespace veltrin
