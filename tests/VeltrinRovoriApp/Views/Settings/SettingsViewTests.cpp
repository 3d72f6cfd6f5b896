#include "VeltrinRovoriApp/Views/Settings/SettingsView.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "../../Support/AccessibleTree.hpp"
#include "../../Support/AppModelTestAccess.hpp"
#include "../../Support/AssistiveToggle.hpp"
#include "../../Support/HomeIntentRig.hpp"
#include "../../Support/ViewApplication.hpp"
#include "VeltrinRovoriApp/Views/Settings/PanicShortcutSettingsView.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

#include <algorithm>

namespace veltrin {
namespace {

using test_support::HomeIntentRig;

struct SettingsRig {
    QApplication* application = test_support::viewApplication();
    HomeIntentRig rig;
    std::unique_ptr<SettingsView> page;

    SettingsRig() {
        page = std::make_unique<SettingsView>(rig.model);
        page->resize(720, 900);
        page->show();
    }
    void apply(const RuntimeSnapshot& s) {
        rig.apply(s);
        page->refresh();
    }
};

RuntimeSnapshot hostWith(bool configured, InputMode mode) {
    RuntimeSnapshot s = test_support::controlSnapshot();
    s.inputControlConfigured = configured;
    s.input.mode = mode;
    return s;
}

TEST(SettingsView, ShowsTheBlocksEachRoleAndStateAllows) {
    const struct {
        const char* name;
        std::optional<RuntimeSnapshot> snapshot;
        bool authority, inputSection, manual, automatic, rearm, panicEnabled, controlEnabled, reconfigure;
    } cases[] = {
        {"no snapshot", std::nullopt, false, false, false, false, false, false, false, false},
        {"satellite", test_support::controlSnapshot(RuntimeRole::satellite), true, false, false, false, false, false,
         false, true},
        {"host, neither", hostWith(false, InputMode::rovori), true, true, false, false, false, false, false, true},
        {"host, control mode only", hostWith(false, InputMode::control), true, true, true, false, false, true, true,
         true},
        {"host, configured", test_support::readyHost(), true, true, true, true, false, true, true, true},
        {"host, after a panic", test_support::panickedHost(false), true, true, true, true, true, true, false, true},
    };
    for (const auto& c : cases) {
        SettingsRig r;
        if (c.snapshot) r.apply(*c.snapshot);
        SettingsView& page = *r.page;
        EXPECT_EQ(page.authoritySection()->isVisible(), c.authority) << c.name;
        EXPECT_EQ(page.inputControlSection()->isVisible(), c.inputSection) << c.name;
        EXPECT_EQ(page.manualActions()->isVisible(), c.manual) << c.name;
        EXPECT_EQ(page.incompleteControlText()->isVisible(), c.inputSection && !c.manual) << c.name;
        EXPECT_EQ(page.automaticOption()->isVisible(), c.automatic) << c.name;
        EXPECT_EQ(page.rearmBlock()->isVisible(), c.rearm) << c.name;
        EXPECT_EQ(page.panicButton()->isEnabled(), c.panicEnabled) << c.name;
        EXPECT_EQ(page.controlThisComputerButton()->isEnabled(), c.controlEnabled) << c.name;
        EXPECT_EQ(page.reconfigureButton()->isEnabled(), c.reconfigure) << c.name;
        // Sections shown to everyone, forget enabled while idle.
        EXPECT_TRUE(page.popSwitch()->isVisible()) << c.name;
        EXPECT_TRUE(page.forgetButton()->isEnabled()) << c.name;
        // The shortcut editor stays usable wherever the section shows.
        EXPECT_EQ(page.panicShortcutEditor()->isVisible(), c.inputSection) << c.name;
    }
}

TEST(SettingsView, BusyKeepsPanicButDisablesTheRestAndTheWarningNamesTheShortcut) {
    SettingsRig r;
    r.apply(test_support::readyHost());
    EXPECT_EQ(r.page->automaticWarning()->text(),
              "Pendiente de validación bilateral. Úsalo solo en pruebas supervisadas y mantén disponible el atajo de "
              "pánico Ctrl+Alt+Super+Esc.");
    EXPECT_TRUE(r.page->controlOtherComputerButton()->isEnabled());

    // The automatic switch asks; it shows on only once a snapshot says so.
    ASSERT_TRUE(r.page->automaticSwitch()->isEnabled());
    r.page->automaticSwitch()->click();
    EXPECT_FALSE(r.page->automaticSwitch()->isChecked());
    r.rig.settle();
    EXPECT_EQ(r.rig.runtime->calls, std::vector<std::string>{"setAutomaticInputControlEnabled(true)"});
    r.page->refresh();
    EXPECT_FALSE(r.page->automaticSwitch()->isChecked());
    r.rig.runtime->calls.clear();
    // A screen reader's toggle asks the same way.
    ASSERT_TRUE(test_support::toggleAsAssistiveTechnology(r.page->automaticSwitch()));
    EXPECT_FALSE(r.page->automaticSwitch()->isChecked());
    r.rig.settle();
    EXPECT_EQ(r.rig.runtime->calls, std::vector<std::string>{"setAutomaticInputControlEnabled(true)"});
    r.rig.runtime->calls.clear();

    AppModelTestAccess::setBusy(*r.rig.model, true);
    r.page->refresh();
    EXPECT_TRUE(r.page->panicButton()->isEnabled());
    EXPECT_FALSE(r.page->controlThisComputerButton()->isEnabled());
    EXPECT_FALSE(r.page->controlOtherComputerButton()->isEnabled());
    EXPECT_FALSE(r.page->reconfigureButton()->isEnabled());
    EXPECT_FALSE(r.page->forgetButton()->isEnabled());

    // A forget click that arrives once busy does nothing.
    r.page->forgetButton()->setEnabled(true);
    r.page->forgetButton()->click();
    EXPECT_FALSE(r.rig.model->isForgetConfirmationPresented());
    // The panic runs while another intent is busy.
    r.page->panicButton()->click();
    r.rig.settle();
    EXPECT_EQ(r.rig.runtime->calls, std::vector<std::string>{"triggerInputPanic"});

    AppModelTestAccess::setBusy(*r.rig.model, false);
    r.page->refresh();
    r.page->forgetButton()->click();
    EXPECT_TRUE(r.rig.model->isForgetConfirmationPresented());
}

TEST(SettingsView, ErrorsInOrderBackWithEscapeAndTheSoundSwitchStoresThroughTheModel) {
    struct RecordingSoundPreferences final : SoundPreferenceStoring {
        std::vector<bool> stored;
        bool popFeedbackEnabled() const override { return false; }
        void setPopFeedbackEnabled(bool enabled) override { stored.push_back(enabled); }
    };
    test_support::viewApplication();
    auto sounds = std::make_shared<RecordingSoundPreferences>();
    AppModel::Collaborators collaborators;
    collaborators.soundPreferences = sounds;
    auto model = AppModel::make(std::move(collaborators));
    RuntimeSnapshot s = test_support::readyHost();
    s.lastError = RuntimeError::cameraUnavailable();
    model->apply(s, RuntimeMode::measuring(ActiveConfig{}));
    model->setHomeActionError("La acción falló.");
    model->setHomeRoute(HomeRoute::settings);
    SettingsView page(model);
    page.show();

    ASSERT_TRUE(page.actionErrorNotice()->isVisible());
    ASSERT_TRUE(page.runtimeErrorNotice()->isVisible());
    EXPECT_LT(page.actionErrorNotice()->mapTo(&page, QPoint()).y(), page.runtimeErrorNotice()->mapTo(&page, QPoint()).y());
    EXPECT_EQ(page.actionErrorNotice()->accessibleName(),
              "Error. No se pudo completar la acción. La acción falló.");
    EXPECT_TRUE(page.runtimeErrorNotice()->accessibleName().startsWith("Error. Veltrin necesita atención. "));

    EXPECT_FALSE(page.popSwitch()->isChecked());
    page.popSwitch()->click();
    EXPECT_TRUE(model->popFeedbackEnabled());
    EXPECT_EQ(sounds->stored, std::vector<bool>{true});
    // A screen reader's toggle stores too.
    ASSERT_TRUE(test_support::toggleAsAssistiveTechnology(page.popSwitch()));
    EXPECT_FALSE(model->popFeedbackEnabled());
    EXPECT_EQ(sounds->stored, (std::vector<bool>{true, false}));
    EXPECT_EQ(page.popSwitch()->text(), "Reproducir un sonido al confirmar una predicción");

    EXPECT_EQ(page.backButton()->shortcut(), QKeySequence(Qt::Key_Escape));
    page.backButton()->click();
    EXPECT_EQ(model->homeRoute(), HomeRoute::overview);
}

TEST(SettingsView, SectionsReadAsHeadingsTheWarningIsLegibleAndTheKeyChoiceIsNamed) {
    SettingsRig r;
    r.apply(test_support::readyHost());
    const std::vector<std::string> headings = test_support::accessibleHeadings(r.page.get());
    for (const char* heading : {"Control de entrada", "Atajo de pánico", "Feedback", "Configuración", "Datos locales"}) {
        EXPECT_NE(std::find(headings.begin(), headings.end(), heading), headings.end()) << heading;
    }
    // The warning's colour reads at 4.5:1 or more on the page.
    auto* warning = r.page->findChild<QLabel*>("AutomaticWarning");
    ASSERT_NE(warning, nullptr);
    const QPalette& colours = warning->palette();
    EXPECT_GE(contrastRatio(colours.color(QPalette::WindowText), colours.color(QPalette::Window)), 4.5);
    EXPECT_GT(colours.color(QPalette::WindowText).red(), colours.color(QPalette::WindowText).blue());  // still orange
    // The key choice is named by its label, its choice is its value.
    auto* picker = r.page->findChild<QWidget*>("PanicShortcutKeyPicker");
    ASSERT_NE(picker, nullptr);
    QAccessibleInterface* choice = QAccessible::queryAccessibleInterface(picker);
    EXPECT_EQ(choice->role(), QAccessible::ComboBox);
    EXPECT_EQ(choice->text(QAccessible::Name).toStdString(), "Tecla");
    EXPECT_EQ(choice->text(QAccessible::Value).toStdString(), "Escape");
}

}  // namespace
}  // namespace veltrin
