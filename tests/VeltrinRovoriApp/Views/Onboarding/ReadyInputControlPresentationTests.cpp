#include "VeltrinRovoriApp/Views/Onboarding/ReadyInputControlPresentation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "VeltrinRovoriApp/InputAuthorityPresentation.hpp"

namespace veltrin {
namespace {

using I = InputPermissionIssue;

InputControlPreparationState state(bool enabled, bool inFlight, bool granted, std::optional<I> issue) {
    return {enabled, inFlight,
            granted ? InputControlPreparationGates::allGrantedGates() : InputControlPreparationGates::allPending(),
            issue};
}

TEST(ReadyInputControlPresentation, TriesTheRowsInOrderAndTitlesTheActionOnItsOwn) {
    const std::string attention = "Necesita atención";
    const std::string issueDetail(InputControlIssuePresentation::detail(I::selfTestFailed, RuntimeRole::host));
    const struct {
        const char* name;
        InputControlPreparationState state;
        std::string value, detail, systemImage, actionTitle;
    } cases[] = {
        {"disabled, no snapshot", InputControlPreparationState::disabled(), attention,
         "Reinstala la última versión de Veltrin y vuelve a intentarlo.", "exclamationmark.triangle", "Empezar"},
        {"in flight with an issue", state(true, true, false, I::selfTestFailed), "Comprobando",
         "Veltrin está comprobando ambos equipos y la ruta del teclado y el ratón.", "clock.arrow.circlepath",
         "Volver a intentar"},
        {"in flight, granted", state(false, true, true, std::nullopt), "Comprobando",
         "Veltrin está comprobando ambos equipos y la ruta del teclado y el ratón.", "clock.arrow.circlepath",
         "Empezar"},
        {"granted with a stale issue", state(true, false, true, I::selfTestFailed), "Preparado",
         "Todas las comprobaciones necesarias han terminado correctamente.", "keyboard", "Empezar"},
        {"an issue, feature off", state(false, false, false, I::selfTestFailed), attention, issueDetail,
         "exclamationmark.triangle", "Volver a intentar"},
        {"enabled, nothing yet", state(true, false, false, std::nullopt), "Listo para conectar",
         "Veltrin encontrará el otro equipo y comprobará el teclado y el ratón antes de empezar.", "keyboard",
         "Empezar"},
    };
    for (const auto& c : cases) {
        const ReadyInputControlPresentation p(c.state, RuntimeRole::host);
        EXPECT_EQ(p.value, c.value) << c.name;
        EXPECT_EQ(p.detail, c.detail) << c.name;
        EXPECT_EQ(p.systemImage, c.systemImage) << c.name;
        EXPECT_EQ(p.actionTitle, c.actionTitle) << c.name;
    }
}

TEST(ReadyInputControlPresentation, AnIssueReadsAsTheModelsTextForTheDraftsRole) {
    const auto s = state(true, false, false, I::cleanupUncertain);
    const ReadyInputControlPresentation host(s, RuntimeRole::host);
    const ReadyInputControlPresentation satellite(s, RuntimeRole::satellite);
    EXPECT_EQ(host.detail, InputControlIssuePresentation::detail(I::cleanupUncertain, RuntimeRole::host));
    EXPECT_EQ(satellite.detail, InputControlIssuePresentation::detail(I::cleanupUncertain, RuntimeRole::satellite));
    EXPECT_NE(host.detail, satellite.detail);
}

}  // namespace
}  // namespace veltrin
