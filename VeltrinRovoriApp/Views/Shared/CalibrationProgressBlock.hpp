#pragma once

#include <functional>
#include <optional>
#include <string>

#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"
#include "VeltrinRuntime/CalibrationSession.hpp"

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace veltrin {

// One measured quantity against its target: "Tiempo válido" or "Muestras válidas".
struct CalibrationProgressRow {
    // The bar holds integers: the value is scaled to 0...barScale of the target.
    static constexpr int barScale = 1000;

    std::string title;
    std::string text;
    int barValue = 0;

    // The value raised to 0 when negative (or not a number) and kept at most the target; a
    // target of 0 or less gives an empty bar.
    static int scaledBarValue(double value, double target);
    bool operator==(const CalibrationProgressRow&) const = default;
};

// The confirmation button of a target that waits for the person.
struct CalibrationConfirmation {
    std::string title;
    std::string systemImage;
    std::string accessibilityHint;
    // What the button confirms: the progress's identifier when the block was built.
    std::string confirmationID;
    bool operator==(const CalibrationConfirmation&) const = default;
};

// What a running calibration shows, the same on the wizard's calibration step and on the
// home screens' recalibration panel: the phase row, the confirmation button, and either the
// keyboard pause sentence or the two progress rows with their note.
struct CalibrationProgressBlock {
    static constexpr const char* pauseSentence =
        "Pausa activa: el límite de 15 segundos del teclado todavía no ha empezado.";
    static constexpr const char* completionNote =
        "La fase solo termina cuando se cumplen a la vez el tiempo y el número de muestras.";
    // Without a target the rows measure against these.
    static constexpr double defaultSecondsTarget = 3.0;
    static constexpr int defaultSamplesTarget = 10;

    StatusRow phaseRow;
    std::optional<CalibrationConfirmation> confirmation;
    // True during the keyboard-start pause: the pause sentence replaces the rows and the note.
    bool showsPause = false;
    CalibrationProgressRow seconds;
    CalibrationProgressRow samples;

    static CalibrationProgressBlock of(const CalibrationSession::Progress& progress);
    bool operator==(const CalibrationProgressBlock&) const = default;
};

// The block's widgets; `onConfirm` receives the identifier the shown button carries.
class CalibrationProgressBlockWidget {
public:
    CalibrationProgressBlockWidget(QWidget* parent, std::function<void(const std::string&)> onConfirm);
    QWidget* widget() const { return root_; }
    void update(const CalibrationProgressBlock& block, bool isBusy);

    QPushButton* confirmButton() const { return confirm_; }
    QLabel* pauseLabel() const { return pause_; }
    QProgressBar* secondsBar() const { return secondsBar_; }
    QProgressBar* samplesBar() const { return samplesBar_; }
    const StatusRowWidget& phaseRow() const { return phaseRow_; }

private:
    struct RowWidgets {
        QWidget* root;
        QLabel* title;
        QLabel* text;
    };
    RowWidgets makeRow(QProgressBar*& bar);
    static void updateRow(const RowWidgets& widgets, QProgressBar* bar, const CalibrationProgressRow& row);

    QWidget* root_;
    StatusRowWidget phaseRow_;
    QPushButton* confirm_;
    QLabel* pause_;
    QWidget* rows_;
    QProgressBar* secondsBar_ = nullptr;
    QProgressBar* samplesBar_ = nullptr;
    RowWidgets secondsRow_{};
    RowWidgets samplesRow_{};
    std::function<void(const std::string&)> onConfirm_;
    std::string confirmationID_;
    std::string shownConfirmSymbol_;
};

}  // namespace veltrin
