#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/Shared/QueuedModelRefresh.hpp"
#include "VeltrinRovoriApp/SystemSettingsOpener.hpp"
#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"
#include "VeltrinRovoriApp/Views/Shared/StepIntroduction.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationState.hpp"

class QLabel;

namespace veltrin {

// What the last wizard step sums up: the role, the pairing and its route, the camera, the
// calibration and input-control preparation, and what to do by hand about a permission
// problem while it stands.
struct ReadyStepPresentation {
    StepIntroduction introduction;
    // Role, pairing, camera, calibration, input control.
    std::array<StatusRow, 5> rows;
    // The instructions for the last preparation issue, in order; none without one
    // (`InputControlRecovery`).
    std::vector<std::string> recoveryInstructions;

    // `prep` is the snapshot's preparation (the disabled state without a snapshot),
    // `preparationInFlight` false without a snapshot.
    static ReadyStepPresentation of(const std::optional<OnboardingDraft>& draft,
                                    const std::optional<SelectedDnsSdRoute>& liveDnsSdRoute,
                                    const InputControlPreparationState& prep, bool preparationInFlight,
                                    HelperSupervision supervision = HelperSupervision::userManager,
                                    const std::filesystem::path& helperProgram = {});
    static ReadyStepPresentation of(const AppModel& model);

    static std::string roleValue(std::optional<RuntimeRole> role);
    static std::string roleDetail(std::optional<RuntimeRole> role);
    // A calibration is present and needs no restart.
    static bool calibrationComplete(const std::optional<OnboardingDraft>& draft);
};

// The last wizard step's content; the frame's footer starts input control.
class ReadyStepView final : public QWidget {
public:
    explicit ReadyStepView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    const ReadyStepPresentation& shown() const { return shown_; }
    StatusRowWidget& row(std::size_t index) { return rows_[index]; }
    QWidget* recovery() const { return recovery_; }

private:
    void refresh();

    std::shared_ptr<AppModel> model_;
    ReadyStepPresentation shown_;
    StepIntroductionWidget introduction_;
    std::array<StatusRowWidget, 5> rows_;
    QWidget* recovery_;
    std::vector<QLabel*> recoveryLabels_;
    QueuedModelRefresh refresh_;
};

}  // namespace veltrin
