#include "VeltrinRovoriApp/Views/Onboarding/RoleStepView.hpp"

#include <gtest/gtest.h>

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
