#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/Shared/BrandedIntroduction.hpp"

namespace veltrin {

// One answer of the role step. Pressing the chosen row moves on; the other one records its role.
struct RoleStepRow {
    enum class Intent : std::uint8_t { goForward, selectRole };

    RuntimeRole role = RuntimeRole::host;
    std::string title;
    std::string detail;
    std::string systemImage;
    bool selected = false;
    bool enabled = true;

    Intent intent() const { return selected ? Intent::goForward : Intent::selectRole; }
    std::string accessibilityValue() const { return selected ? "Seleccionado" : "No seleccionado"; }
    bool operator==(const RoleStepRow&) const = default;
};

// The first wizard step: whether this computer has the keyboard and mouse.
struct RoleStepPresentation {
    BrandedIntroduction introduction;
    // Host, then satellite.
    std::array<RoleStepRow, 2> rows;

    // A row is selected when the draft holds its role; without a draft none is.
    static RoleStepPresentation of(const std::optional<OnboardingDraft>& draft, bool isBusy);
    static RoleStepPresentation of(const AppModel& model) { return of(model.draft(), model.isBusy()); }
};

}  // namespace veltrin
