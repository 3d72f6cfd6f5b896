#include "VeltrinRovoriApp/Views/Onboarding/RoleStepView.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "../../Support/AccessibleTree.hpp"
#include "../../Support/AppModelTestAccess.hpp"
#include "../../Support/OnboardingViewRig.hpp"

namespace veltrin {
namespace {

using Intent = RoleStepRow::Intent;

std::optional<OnboardingDraft> draftWith(std::optional<RuntimeRole> role) {
    OnboardingDraft d = OnboardingDraft::fresh();
    d.role = role;
    return d;
}

TEST(RoleStepPresentation, TheChosenRowMovesOnAndTheOtherSelectsItsRole) {
    const struct {
        const char* name;
        std::optional<OnboardingDraft> draft;
        bool busy;
        Intent host;
        Intent satellite;
    } cases[] = {
        {"no draft", std::nullopt, false, Intent::selectRole, Intent::selectRole},
        {"no role", draftWith(std::nullopt), false, Intent::selectRole, Intent::selectRole},
        {"host", draftWith(RuntimeRole::host), false, Intent::goForward, Intent::selectRole},
        {"satellite", draftWith(RuntimeRole::satellite), false, Intent::selectRole, Intent::goForward},
        {"host, busy", draftWith(RuntimeRole::host), true, Intent::goForward, Intent::selectRole},
    };
    for (const auto& c : cases) {
        const auto p = RoleStepPresentation::of(c.draft, c.busy);
        EXPECT_EQ(p.rows[0].role, RuntimeRole::host) << c.name;
        EXPECT_EQ(p.rows[1].role, RuntimeRole::satellite) << c.name;
        EXPECT_EQ(p.rows[0].intent(), c.host) << c.name;
        EXPECT_EQ(p.rows[1].intent(), c.satellite) << c.name;
        for (const auto& row : p.rows) {
            EXPECT_EQ(row.enabled, !c.busy) << c.name;
            EXPECT_EQ(row.accessibilityValue(), row.selected ? "Seleccionado" : "No seleccionado") << c.name;
            EXPECT_EQ(row.selected, row.intent() == Intent::goForward) << c.name;
        }
    }
}

TEST(RoleStepPresentation, RowTextsAndIntroduction) {
    const auto p = RoleStepPresentation::of(std::nullopt, false);
    EXPECT_EQ(p.rows[0].title, "Sí, este equipo");
    EXPECT_EQ(p.rows[0].detail, "Este será el equipo principal, donde están conectados el teclado y el ratón.");
    EXPECT_EQ(p.rows[0].systemImage, "keyboard");
    EXPECT_EQ(p.rows[1].title, "No, el otro equipo");
    EXPECT_EQ(p.rows[1].detail, "Este será el equipo personal que publica su puntuación de mirada.");
    EXPECT_EQ(p.rows[1].systemImage, "laptopcomputer");
    EXPECT_EQ(p.introduction.eyebrow, "Bienvenida");
    EXPECT_EQ(p.introduction.title, "¿Este es el equipo donde están conectados el teclado y el ratón?");
    EXPECT_EQ(p.introduction.message,
              "Veltrin necesita saber qué papel cumple este equipo. Podrás cambiarlo antes de terminar.");
    EXPECT_EQ(p.introduction.markSize, 72);
}

}  // namespace
}  // namespace veltrin

namespace veltrin {
namespace {

struct RoleRig : test_support::OnboardingViewRig {
    RoleStepView* view = nullptr;

    RoleRig() {
        auto* layout = new QVBoxLayout(&window);
        view = new RoleStepView(model, &window);
        layout->addWidget(view);
    }
    void openWith(std::optional<RuntimeRole> role) {
        OnboardingDraft d = OnboardingDraft::fresh();
        d.draftID = configuration_test::draftA();
        d.role = role;
        apply(onboarding(d));
        // A changed draft opens its first incomplete step; the person is back on this one.
        AppModelTestAccess::setScreen(*model, OnboardingScreen::welcomeRole);
        settle();
    }
    // A click on the row's empty middle, away from every text.
    void clickEmptyPartOf(RuntimeRole role) {
        RoleStepRowButton* row = view->row(role);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 60, row->height() / 2));
        settle();
    }
};

TEST(RoleStepView, RowsRouteToSelectOrForwardWhereverClickedAndNotWhileBusy) {
    RoleRig rig;
    rig.openWith(std::nullopt);
    rig.show();
    rig.clickEmptyPartOf(RuntimeRole::satellite);
    EXPECT_EQ(rig.runtime->roles, std::vector<RuntimeRole>{RuntimeRole::satellite});
    EXPECT_EQ(rig.model->screen(), OnboardingScreen::welcomeRole);

    rig.openWith(RuntimeRole::host);
    EXPECT_TRUE(rig.view->row(RuntimeRole::host)->selectedMark()->isVisibleTo(rig.view));
    EXPECT_FALSE(rig.view->row(RuntimeRole::host)->chevron()->isVisibleTo(rig.view));
    rig.clickEmptyPartOf(RuntimeRole::satellite);
    EXPECT_EQ(rig.runtime->roles.back(), RuntimeRole::satellite);
    EXPECT_EQ(rig.runtime->roles.size(), 2u);

    AppModelTestAccess::setBusy(*rig.model, true);
    rig.openWith(RuntimeRole::host);
    EXPECT_FALSE(rig.view->row(RuntimeRole::host)->isEnabled());
    rig.clickEmptyPartOf(RuntimeRole::host);
    rig.clickEmptyPartOf(RuntimeRole::satellite);
    EXPECT_EQ(rig.runtime->roles.size(), 2u);
    EXPECT_EQ(rig.model->screen(), OnboardingScreen::welcomeRole);

    AppModelTestAccess::setBusy(*rig.model, false);
    rig.openWith(RuntimeRole::host);
    rig.clickEmptyPartOf(RuntimeRole::host);
    EXPECT_EQ(rig.model->screen(), OnboardingScreen::connection);
    EXPECT_EQ(rig.runtime->roles.size(), 2u);
}

TEST(RoleStepView, EachRowReadsAsTitleWithSelectionValueAndDetailHint) {
    RoleRig rig;
    rig.openWith(RuntimeRole::satellite);
    const struct {
        RuntimeRole role;
        const char* name;
        const char* value;
        bool selected;
    } cases[] = {
        {RuntimeRole::host, "Sí, este equipo", "No seleccionado", false},
        {RuntimeRole::satellite, "No, el otro equipo", "Seleccionado", true},
    };
    for (const auto& c : cases) {
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(rig.view->row(c.role));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->role(), QAccessible::Button);
        EXPECT_EQ(row->text(QAccessible::Name), c.name);
        EXPECT_EQ(row->text(QAccessible::Value), c.value);
        EXPECT_EQ(row->text(QAccessible::Description), QString::fromStdString(rig.view->row(c.role)->shown().detail));
        EXPECT_EQ(row->state().selected, c.selected);
        // Symbol, chevron and texts are never read on their own.
        EXPECT_EQ(row->childCount(), 0);
    }
}

TEST(RoleStepView, TheMarkIsHiddenFromAssistiveTechnology) {
    RoleRig rig;
    rig.openWith(std::nullopt);
    rig.show();
    EXPECT_EQ(test_support::unnamedImages(&rig.window), 0);
}

}  // namespace
}  // namespace veltrin
