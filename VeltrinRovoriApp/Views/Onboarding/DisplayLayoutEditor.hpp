#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "GazeCore/CalibrationLayout.hpp"

class QButtonGroup;
class QComboBox;
class QLabel;
class QSlider;
class QToolButton;

namespace veltrin {

class DisplayLayoutCanvas;

// The camera mount the editor's controls show.
struct CalibrationCameraControlState {
    CalibrationCameraMount mount;
    bool operator==(const CalibrationCameraControlState&) const = default;
};

// The editor's rules, free of widgets.
struct DisplayLayoutEditorRules {
    DisplayLayoutEditorRules() = delete;

    static constexpr int firstSliderPosition = 1;
    static constexpr int lastSliderPosition = 19;

    // The layout's mount, or the one nearest its camera point on the 0.05 grid.
    static CalibrationCameraMount startingMount(const CalibrationLayout& layout);

    struct Applied {
        // The layout to write back; none when the layout refused the mount.
        std::optional<CalibrationLayout> written;
        CalibrationCameraControlState controls;
    };
    // A control formed `wanted`: the layout takes it, or the controls fall back to the
    // layout's starting mount and nothing is written.
    static Applied applyControls(const CalibrationLayout& layout, const CalibrationCameraControlState& wanted);

    // "El sistema ha detectado una pantalla. …" / "… 3 pantallas. …"
    static std::string headingSentence(std::size_t displayCount);
    // The edge's label: "Arriba", "Derecha", "Abajo", "Izquierda".
    static std::string edgeLabel(CalibrationCameraEdge edge);
    // The slider position 1...19 nearest a fraction, and the fraction of a position, through the
    // same snapping as the canvas.
    static int sliderPosition(double fraction);
    static double fractionAtPosition(int position);
    // The fraction times 100, rounded half away from zero.
    static long percentage(double fraction);
};

// Where the camera sits: heading, the map, the display, edge and position controls and a
// closing sentence. Bound to a layout its parent owns: every change goes out through
// `onLayoutEdited`, and the parent hands replacements in through `setBoundLayout`.
class DisplayLayoutEditor : public QWidget {
public:
    using LayoutEdited = std::function<void(const CalibrationLayout&)>;

    DisplayLayoutEditor(CalibrationLayout layout, LayoutEdited onLayoutEdited, QWidget* parent = nullptr);

    // The parent's layout changed: a different value re-derives the controls.
    void setBoundLayout(const CalibrationLayout& layout);
    const CalibrationLayout& boundLayout() const { return layout_; }
    const CalibrationCameraControlState& cameraControls() const { return controls_; }

    DisplayLayoutCanvas* canvas() const { return canvas_; }
    QComboBox* displayPicker() const { return displayPicker_; }
    QToolButton* edgeButton(CalibrationCameraEdge edge) const;
    QSlider* positionSlider() const { return slider_; }
    QLabel* percentageLabel() const { return percentage_; }
    QLabel* headingSentence() const { return sentence_; }

private:
    void applyControls(const CalibrationCameraControlState& wanted);
    void cameraMoved(const CalibrationCameraMount& mount);
    void write(CalibrationLayout layout);
    void refresh();

    CalibrationLayout layout_;
    LayoutEdited onLayoutEdited_;
    CalibrationCameraControlState controls_;

    QLabel* sentence_;
    DisplayLayoutCanvas* canvas_;
    QComboBox* displayPicker_;
    QButtonGroup* edges_;
    std::vector<QToolButton*> edgeButtons_;
    QSlider* slider_;
    QLabel* percentage_;
    std::vector<std::string> shownDisplayLabels_;
};

}  // namespace veltrin
