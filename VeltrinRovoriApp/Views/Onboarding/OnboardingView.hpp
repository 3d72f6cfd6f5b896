#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "VeltrinRovoriApp/AccessibilitySettings.hpp"
#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/Shared/InlineErrorView.hpp"
#include "VeltrinRovoriApp/Views/Shared/KeyboardActionRoute.hpp"
#include "VeltrinRovoriApp/Views/Shared/QueuedModelRefresh.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationState.hpp"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;

namespace veltrin {

class BusySpinner;

// What the wizard frame reads of the model.
struct OnboardingFrameReading {
    OnboardingScreen screen = OnboardingScreen::welcomeRole;
    bool isBusy = false;
    bool hasDraft = false;
    std::optional<RuntimeRole> role;
    std::optional<std::string> presentedError;
    std::optional<RuntimeError> runtimeError;
    bool canActivateInputControl = false;
    // The snapshot's, or the disabled state without a snapshot.
    InputControlPreparationState preparation = InputControlPreparationState::disabled();

    static OnboardingFrameReading of(const AppModel& model);
};

// The wizard frame for one reading: the progress header, the current step's title, the errors
// under the step and the footer. The footer only goes back, cancels and, on the last step,
// starts input control; steps move forward themselves.
struct OnboardingViewPresentation {
    static constexpr int stepCount = 6;
    static constexpr const char* header = "Configuración de Veltrin";
    static constexpr const char* progressLabel = "Progreso de la configuración";
    static constexpr const char* backTitle = "Atrás";
    static constexpr const char* backSymbol = "chevron.left";
    static constexpr const char* backHint = "Vuelve al paso anterior sin borrar los datos válidos.";
    static constexpr const char* busyLabel = "Procesando";
    static constexpr const char* cancelTitle = "Cancelar configuración";
    static constexpr const char* cancelHint = "Cierra el asistente y restaura la configuración anterior si existe.";
    static constexpr const char* startControlSymbol = "keyboard.badge.ellipsis";
    static constexpr const char* startControlHint =
        "Conecta ambos equipos, comprueba los requisitos reales y empieza el control.";

    OnboardingScreen screen = OnboardingScreen::welcomeRole;
    std::string stepTitle;
    // 1...6, shown by the counter and the bar alike.
    int stepPosition = 1;
    // "Paso N de 6": the counter's text and the bar's accessibility value.
    std::string stepCounter;
    // Hidden on the last step, where the step itself shows the preparation's state.
    std::optional<InlineErrorView> actionError;
    std::optional<InlineErrorView> runtimeError;

    bool backEnabled = false;
    bool busyIndicatorShown = false;
    bool cancelEnabled = false;
    bool startControlShown = false;
    bool startControlEnabled = false;
    std::string startControlTitle;

    static OnboardingViewPresentation of(const OnboardingFrameReading& reading);
    static OnboardingViewPresentation of(const AppModel& model) { return of(OnboardingFrameReading::of(model)); }
    static std::string stepTitleOf(OnboardingScreen screen);
};


// Builds the step view of a screen as a child of `parent` (`makeOnboardingStepView`).
using OnboardingStepViewFactory = std::function<QWidget*(
    OnboardingScreen, const std::shared_ptr<AppModel>&, const std::shared_ptr<AccessibilitySettings>&, QWidget*)>;

// The frame of the six-step wizard. The step title and the step view belong to one screen:
// both are built afresh when the screen changes, and only then, so a step's own state lives
// while it stays current and survives every other refresh. After a change the focus moves to
// the new title once the new step is laid out; the change slides and fades unless the system
// asks for reduced motion.
class OnboardingView final : public QWidget {
public:
    static constexpr int transitionMilliseconds = 180;

    OnboardingView(std::shared_ptr<AppModel> model, std::shared_ptr<AccessibilitySettings> accessibility,
                   QWidget* parent = nullptr, OnboardingStepViewFactory stepViews = {});
    ~OnboardingView() override;

    const OnboardingViewPresentation& shown() const { return shown_; }
    QLabel* stepTitle() const { return title_; }
    QWidget* stepView() const { return stepView_; }
    QLabel* stepCounter() const { return counter_; }
    QProgressBar* progressBar() const { return progress_; }
    QWidget* actionError() const { return actionError_.widget(); }
    QWidget* runtimeError() const { return runtimeError_.widget(); }
    QPushButton* backButton() const { return back_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* startControlButton() const { return startControl_; }
    BusySpinner* busyIndicator() const { return busy_; }
    const KeyboardActionRoute& keyboardRoute() const { return keyboard_; }
    // The running slide and fade of a step change, if any.
    QVariantAnimation* stepTransition() const { return transition_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void replaceStep(bool animated);
    void animateStepChange(const QPixmap& previous, const QRect& previousGeometry);

    std::shared_ptr<AppModel> model_;
    std::shared_ptr<AccessibilitySettings> accessibility_;
    OnboardingStepViewFactory stepViews_;
    OnboardingViewPresentation shown_;
    std::optional<OnboardingScreen> stepScreen_;
    bool shownOnce_ = false;
    std::uint64_t focusRequest_ = 0;

    QLabel* counter_;
    QProgressBar* progress_;
    QWidget* column_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* columnLayout_;
    QLabel* title_ = nullptr;
    QWidget* stepView_ = nullptr;
    InlineErrorWidget actionError_;
    InlineErrorWidget runtimeError_;
    QPushButton* back_;
    BusySpinner* busy_;
    QPushButton* cancel_;
    QPushButton* startControl_;
    QVariantAnimation* transition_ = nullptr;
    // The picture of the step that leaves, while it slides out.
    QPointer<QLabel> leaving_;
    KeyboardActionRoute keyboard_;
    QueuedModelRefresh refresh_;
};

}  // namespace veltrin
