#pragma once

#include <memory>
#include <optional>

#include <QDialog>

#include "GazeCore/CalibrationLayout.hpp"
#include "VeltrinRovoriApp/Views/Shared/InlineErrorView.hpp"
#include "VeltrinRovoriApp/Views/Shared/StepIntroduction.hpp"

class QPushButton;

namespace veltrin {

class AccessibilitySettings;
class AppModel;
class DisplayLayoutEditor;

// The layout a recalibration sheet edits, following the model's pending layout: a change to
// a different present value replaces the edits; an equal value or absence keeps them.
struct RecalibrationLayoutEdit {
    CalibrationLayout layout;
    std::optional<CalibrationLayout> seenPending;

    static RecalibrationLayoutEdit starting(CalibrationLayout pending) { return {pending, pending}; }
    // True when the edited layout was replaced.
    bool pendingChanged(const std::optional<CalibrationLayout>& pending);
};

// The sheet that sets up a recalibration from the home screen: the detected displays and the
// camera's place in the layout editor, re-detection, cancel, and the start with the edited
// layout. Everything runs through the model; while it is busy every button is disabled and
// no dismissal closes the sheet.
class ActiveCalibrationSetupSheet : public QDialog {
public:
    static constexpr int minimumSheetWidth = 700;
    static constexpr int minimumSheetHeight = 620;
    static constexpr int maximumContentWidth = 660;
    static constexpr const char* errorTitle = "No se pudo iniciar la recalibración";
    static StepIntroduction introduction();

    // Without accessibility settings no screen reader is assumed.
    ActiveCalibrationSetupSheet(std::shared_ptr<AppModel> model, std::shared_ptr<AccessibilitySettings> accessibility,
                                CalibrationLayout layout, QWidget* parent = nullptr);
    ~ActiveCalibrationSetupSheet() override;

    // Reads the model: busy flag, action error, pending layout.
    void refresh();
    const CalibrationLayout& layout() const { return edit_.layout; }

    DisplayLayoutEditor* editor() const { return editor_; }
    QWidget* errorNotice() const { return error_.widget(); }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* redetectButton() const { return redetect_; }
    QPushButton* confirmButton() const { return confirm_; }
    QWidget* content() const { return content_; }

    // Any dismissal but the buttons: refused while the model is busy; else it clears the
    // model's pending layout and closes.
    void reject() override;

private:
    void cancel();
    void confirm();

    std::shared_ptr<AppModel> model_;
    std::shared_ptr<AccessibilitySettings> accessibility_;
    RecalibrationLayoutEdit edit_;
    StepIntroductionWidget introduction_;
    DisplayLayoutEditor* editor_;
    InlineErrorWidget error_;
    QWidget* content_;
    QPushButton* cancel_;
    QPushButton* redetect_;
    QPushButton* confirm_;
};

}  // namespace veltrin
