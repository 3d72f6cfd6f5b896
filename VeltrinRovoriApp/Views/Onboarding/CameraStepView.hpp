#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/CameraStepPresentation.hpp"
#include "VeltrinRovoriApp/Views/Shared/EmptyStateView.hpp"
#include "VeltrinRovoriApp/Views/Shared/InlineErrorView.hpp"
#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"
#include "VeltrinRovoriApp/Views/Shared/StepIntroduction.hpp"

class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;
class QShowEvent;

namespace veltrin {

class CameraPreviewView;

// The model intents the camera step starts.
struct CameraStepIntents {
    std::function<void()> prepareCameraStep;
    std::function<void(const std::string&)> selectCamera;
    std::function<void()> goForward;

    // The model's own intents.
    static CameraStepIntents of(const std::shared_ptr<AppModel>& model);
};

// The wizard's camera step: the heading, the privacy note, the live preview, the permission
// rows and the camera list with the one action that fits. The list loads when the step comes
// into view and again when the draft is replaced; the selection is resolved on appearing and
// whenever the list or the saved camera changes.
class CameraStepView : public QWidget {
public:
    explicit CameraStepView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    CameraStepView(std::shared_ptr<AppModel> model, CameraStepIntents intents, QWidget* parent = nullptr);
    ~CameraStepView() override;

    const std::string& selectedCameraID() const { return selectedCameraID_; }
    const CameraStepPresentation& shown() const { return shown_; }
    CameraPreviewView* preview() const { return preview_; }
    QWidget* settingsBlock() const { return settingsBlock_; }
    QPushButton* retryAccessButton() const { return retryAccess_; }
    QPushButton* retryListButton() const { return retryList_; }
    QPushButton* useCameraButton() const { return useCamera_; }
    QPushButton* continueButton() const { return continue_; }
    QWidget* picker() const { return picker_; }
    const std::vector<QRadioButton*>& pickerOptions() const { return options_; }
    QLabel* title() const { return introduction_.title(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRefresh();
    void refresh();
    void appear();
    void scheduleLoad();
    void synchronizeSelection();
    void rebuildPicker(const std::vector<CameraChoice>& choices);
    void updatePickerSelection();

    std::shared_ptr<AppModel> model_;
    CameraStepIntents intents_;
    std::size_t observerID_ = 0;
    bool refreshPending_ = false;
    bool appeared_ = false;
    std::string selectedCameraID_;
    CameraStepPresentation shown_;
    // What the change handlers compare against.
    std::optional<DraftID> loadedForDraft_;
    CameraChoicesLoadState seenChoicesState_;
    std::optional<std::string> seenSavedCamera_;

    StepIntroductionWidget introduction_;
    QWidget* previewSlot_;
    CameraPreviewView* preview_ = nullptr;
    StatusRowWidget permissionRow_;
    StatusRowWidget samplesRow_;
    QWidget* settingsBlock_;
    QPushButton* retryAccess_;
    StatusRowWidget listRow_;
    InlineErrorWidget failure_;
    EmptyStateWidget empty_;
    QWidget* picker_;
    QButtonGroup* pickerGroup_;
    std::vector<QRadioButton*> options_;
    std::vector<CameraChoice> optionChoices_;
    QPushButton* retryList_;
    StatusRowWidget waitingRow_;
    QPushButton* continue_;
    QPushButton* useCamera_;
};

}  // namespace veltrin
