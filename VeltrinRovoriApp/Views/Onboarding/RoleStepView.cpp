#include "VeltrinRovoriApp/Views/Onboarding/RoleStepView.hpp"

namespace veltrin {

RoleStepPresentation RoleStepPresentation::of(const std::optional<OnboardingDraft>& draft, bool isBusy) {
    const std::optional<RuntimeRole> chosen = draft ? draft->role : std::nullopt;
    const auto row = [&](RuntimeRole role, std::string title, std::string detail, std::string systemImage) {
        return RoleStepRow{role, std::move(title), std::move(detail), std::move(systemImage), chosen == role, !isBusy};
    };
    return {{"Bienvenida", "¿Este es el equipo donde están conectados el teclado y el ratón?",
             "Veltrin necesita saber qué papel cumple este equipo. Podrás cambiarlo antes de terminar.", 72},
            {{row(RuntimeRole::host, "Sí, este equipo",
                  "Este será el equipo principal, donde están conectados el teclado y el ratón.", "keyboard"),
              row(RuntimeRole::satellite, "No, el otro equipo",
                  "Este será el equipo personal que publica su puntuación de mirada.", "laptopcomputer")}}};
}

}  // namespace veltrin
