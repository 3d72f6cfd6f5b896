#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "VeltrinRovoriApp/InputAuthorityPresentation.hpp"
#include "VeltrinRovoriApp/Views/Home/InputAuthorityStatusView.hpp"
#include "VeltrinRovoriApp/Views/Shared/InlineErrorView.hpp"
#include "VeltrinRovoriApp/Views/Shared/StepIntroduction.hpp"

class QCheckBox;
class QLabel;
class QPushButton;

namespace veltrin {

class AppModel;
class PanicShortcutSettingsView;

// What the settings page shows for one reading of the model: which blocks exist and which
// controls are enabled.
struct SettingsPresentation {
    std::optional<std::string> actionError;
    std::optional<std::string> runtimeError;
    // Only with a snapshot.
    std::optional<InputAuthorityPresentation> authority;
    // The host's input-control section.
    bool showsInputControlSection = false;
    bool showsManualActions = false;
    bool canControlThisComputer = false;
    bool canControlOtherComputer = false;
    bool showsAutomaticOption = false;
    bool automaticEnabled = false;
    bool canChangeAutomatic = false;
    std::string automaticStatusText;
    std::string automaticWarning;
    bool canTriggerPanic = false;
    bool showsRearm = false;
    bool canRearm = false;
    bool popFeedbackEnabled = false;
    bool canReconfigure = false;
    bool canForget = false;

    static StepIntroduction introduction();
    static SettingsPresentation of(const AppModel& model);
    bool operator==(const SettingsPresentation&) const = default;
};

// The settings page: manual control, automatic control, panic and its shortcut on the host;
// the sound switch, reconfiguration and forgetting on both. Every control reads the model
// and every action calls one model intent or sets one model property.
class SettingsView : public QWidget {
public:
    explicit SettingsView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~SettingsView() override;

    void refresh();
    const SettingsPresentation& shown() const { return shown_; }

    QPushButton* backButton() const { return back_; }
    QPushButton* controlThisComputerButton() const { return controlThisComputer_; }
    QPushButton* controlOtherComputerButton() const { return controlOtherComputer_; }
    QCheckBox* automaticSwitch() const { return automatic_; }
    QPushButton* panicButton() const { return panic_; }
    QPushButton* rearmButton() const { return rearm_; }
    QCheckBox* popSwitch() const { return pop_; }
    QPushButton* reconfigureButton() const { return reconfigure_; }
    QPushButton* forgetButton() const { return forget_; }
    QWidget* actionErrorNotice() const { return actionError_.widget(); }
    QWidget* runtimeErrorNotice() const { return runtimeError_.widget(); }
    QWidget* authoritySection() const { return authorityBlock_; }
    QWidget* inputControlSection() const { return inputControlBlock_; }
    QWidget* manualActions() const { return manualBlock_; }
    QLabel* incompleteControlText() const { return incompleteText_; }
    QWidget* automaticOption() const { return automaticBlock_; }
    QWidget* rearmBlock() const { return rearmBlock_; }
    QLabel* automaticWarning() const { return automaticWarning_; }
    PanicShortcutSettingsView* panicShortcutEditor() const { return editor_; }

private:
    void forgetThisComputer();

    std::shared_ptr<AppModel> model_;
    SettingsPresentation shown_;
    QPushButton* back_;
    StepIntroductionWidget introduction_;
    InlineErrorWidget actionError_;
    InlineErrorWidget runtimeError_;
    QWidget* authorityBlock_;
    InputAuthorityStatusWidget authority_;
    QWidget* inputControlBlock_;
    QWidget* manualBlock_;
    QPushButton* controlThisComputer_;
    QPushButton* controlOtherComputer_;
    QWidget* automaticBlock_;
    QCheckBox* automatic_;
    QLabel* automaticStatus_;
    QLabel* automaticWarning_;
    QLabel* incompleteText_;
    QPushButton* panic_;
    QWidget* rearmBlock_;
    QPushButton* rearm_;
    PanicShortcutSettingsView* editor_;
    QCheckBox* pop_;
    QPushButton* reconfigure_;
    QPushButton* forget_;
};

}  // namespace veltrin
