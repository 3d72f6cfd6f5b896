#include "VeltrinRovoriApp/Views/Shared/SimulationBanner.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include <string>

#include "../../Support/ViewApplication.hpp"

namespace veltrin {
namespace {

using Phase = InputControlPhasePresentation;

InputAuthorityPresentation presentation(Phase phase, std::string transition = "El teclado sigue aquí.",
                                        std::optional<std::string> cause = std::nullopt) {
    InputAuthorityPresentation p;
    p.owner = InputOwnerPresentation::workComputer;
    p.phase = phase;
    p.transition = std::move(transition);
    p.safetyCause = std::move(cause);
    return p;
}

TEST(SimulationBanner, TitleAndSymbolFollowThePhaseWithTheSharedPhaseTitles) {
    const struct {
        Phase phase;
        const char* symbol;
    } cases[] = {
        {Phase::simulation, "scope"},
        {Phase::preparing, "clock.arrow.circlepath"},
        {Phase::active, "keyboard"},
        {Phase::returningToHost, "arrow.uturn.backward.circle"},
        {Phase::pausedHost, "pause.circle"},
        {Phase::cleanupUncertain, "exclamationmark.shield"},
    };
    for (const auto& c : cases) {
        const SimulationBanner banner{presentation(c.phase), false};
        EXPECT_EQ(banner.title(), phaseTitle(c.phase));
        EXPECT_EQ(banner.systemImage(), c.symbol);
        EXPECT_EQ(banner.detail(), "El teclado sigue aquí.");
        EXPECT_EQ(banner.accessibilityLabel(), banner.presentation->accessibilitySummary());
        // Configuring changes the texts, never the symbol.
        const SimulationBanner configuring{presentation(c.phase), true};
        EXPECT_EQ(configuring.title(), "Configuración segura");
        EXPECT_EQ(configuring.systemImage(), c.symbol);
    }
}

TEST(SimulationBanner, StartingConfiguringAndCauseTexts) {
    const SimulationBanner starting{std::nullopt, false};
    EXPECT_EQ(starting.title(), "Iniciando estado de entrada");
    EXPECT_EQ(starting.detail(), "Veltrin todavía está iniciando el estado del teclado y el ratón.");
    EXPECT_EQ(starting.systemImage(), "clock");
    EXPECT_EQ(starting.accessibilityLabel(), "Iniciando el estado del teclado y el ratón.");

    const SimulationBanner configuring{std::nullopt, true};
    const std::string detail =
        "El teclado y el ratón permanecen en este equipo hasta completar todas las comprobaciones.";
    EXPECT_EQ(configuring.detail(), detail);
    EXPECT_EQ(configuring.accessibilityLabel(), "Configuración segura. " + detail);
    EXPECT_EQ(configuring.systemImage(), "clock");

    const SimulationBanner paused{presentation(Phase::pausedHost, "La entrada volvió al host.", "Pánico activado"),
                                  false};
    EXPECT_EQ(paused.title(), "Control pausado — entrada en host");
    EXPECT_EQ(paused.detail(), "La entrada volvió al host. Causa: Pánico activado.");
}

TEST(SimulationBannerWidget, ShowsOutsideTextLiterallyAndReadsAsOneElement) {
    test_support::viewApplication();
    QWidget host;
    SimulationBannerWidget widget(&host);
    widget.update({presentation(Phase::active, "<b>x</b> a&b"), false});
    const auto labels = widget.widget()->findChildren<QLabel*>();
    bool literal = false;
    for (const QLabel* label : labels) {
        if (label->text() == "<b>x</b> a&b") {
            literal = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_TRUE(literal);
    const SimulationBanner expected{presentation(Phase::active, "<b>x</b> a&b"), false};
    EXPECT_EQ(widget.widget()->accessibleName().toStdString(), expected.accessibilityLabel());
}

}  // namespace
}  // namespace veltrin
