#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/CalibrationStepPresentation.hpp"
#include "VeltrinRovoriApp/Views/Shared/CalibrationProgressBlock.hpp"
#include "VeltrinRovoriApp/Views/Shared/InlineErrorView.hpp"
#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"
#include "VeltrinRovoriApp/Views/Shared/StepIntroduction.hpp"

class QLabel;
class QPushButton;
class QShowEvent;

namespace veltrin {

class CameraPreviewView;
class DisplayLayoutEditor;

// The model intents the calibration step starts.
struct CalibrationStepIntents {
    std::function<void(bool forceRefresh)> prepareCalibrationLayout;
    std::function<void(const CalibrationLayout&, bool requiresExplicitTargetConfirmation)> beginCalibration;
    std::function<void(const std::string& id)> confirmCalibrationTarget;
    std::function<void()> cancelCalibration;
    std::function<void()> goForward;

    // The model's own intents.
    static CalibrationStepIntents of(const std::shared_ptr<AppModel>& model);
};

// The wizard's calibration step: the heading, the privacy note, the preview and one of three
// contents: detecting and editing the display layout before starting, the running
// calibration, or keeping a calibration that is still valid. The working layout lives here
// until "Empezar calibración" hands it to the model.
class CalibrationStepView : public QWidget {
public:
    CalibrationStepView(std::shared_ptr<AppModel> model, bool screenReaderEnabled, QWidget* parent = nullptr);
    CalibrationStepView(std::shared_ptr<AppModel> model, bool screenReaderEnabled, CalibrationStepIntents intents,
                        QWidget* parent = nullptr);
    ~CalibrationStepView() override;

    // With a screen reader every target waits for an explicit confirmation.
    void setScreenReaderEnabled(bool enabled) { screenReaderEnabled_ = enabled; }

    const CalibrationStepPresentation& shown() const { return shown_; }
    const std::optional<CalibrationLayout>& workingLayout() const { return workingLayout_; }
    bool wantsRecalibration() const { return wantsRecalibration_; }
    DisplayLayoutEditor* editor() const { return editor_; }
    CameraPreviewView* preview() const { return preview_; }
    CalibrationProgressBlockWidget& progressBlock() { return progressBlock_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* redetectButton() const { return redetect_; }
    QPushButton* retryDetectionButton() const { return retryDetection_; }
    QPushButton* continueButton() const { return continue_; }
    QPushButton* recalibrateButton() const { return recalibrate_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* title() const { return introduction_.title(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRefresh();
    void refresh();
    void appear();
    void synchronizeWorkingLayout();
    void observeChanges();

    std::shared_ptr<AppModel> model_;
    CalibrationStepIntents intents_;
    bool screenReaderEnabled_;
    std::size_t observerID_ = 0;
    bool refreshPending_ = false;
    bool appeared_ = false;
    std::optional<CalibrationLayout> workingLayout_;
    bool wantsRecalibration_ = false;
    CalibrationStepPresentation shown_;
    CalibrationLayoutLoadState seenLayoutState_;
    bool seenProgress_ = false;

    StepIntroductionWidget introduction_;
    QWidget* previewSlot_;
    CameraPreviewView* preview_ = nullptr;
    QWidget* idle_;
    StatusRowWidget detecting_;
    QWidget* failure_;
    InlineErrorWidget failureNotice_;
    QPushButton* retryDetection_;
    QWidget* editing_;
    QWidget* editorSlot_;
    DisplayLayoutEditor* editor_ = nullptr;
    QPushButton* start_;
    QPushButton* redetect_;
    QWidget* completed_;
    StatusRowWidget completedRow_;
    QPushButton* continue_;
    QPushButton* recalibrate_;
    QWidget* progress_;
    CalibrationProgressBlockWidget progressBlock_;
    QPushButton* cancel_;
};

}  // namespace veltrin
