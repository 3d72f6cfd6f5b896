#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QWidget>

#include "VeltrinRovoriApp/Views/Onboarding/CalibrationCanvasProjection.hpp"

namespace veltrin {

// The editor's map: every display as a labelled tile in its real arrangement and the camera
// as a 44-point disc. A press on the disc drags the camera (reported on the press, every move
// and the release); a click elsewhere reports once, on release. Each report is the mount
// nearest the pointer with its camera point; the canvas never changes the layout itself.
class DisplayLayoutCanvas : public QWidget {
public:
    using CameraMoved = std::function<void(const CalibrationPoint&, const CalibrationCameraMount&)>;
    static constexpr double markerDiameter = 44;

    DisplayLayoutCanvas(CalibrationLayout layout, CameraMoved onCameraMoved, QWidget* parent = nullptr);

    void setCalibrationLayout(const CalibrationLayout& layout);
    const CalibrationLayout& calibrationLayout() const { return layout_; }
    CalibrationCanvasProjection projection() const;
    // The camera marker's centre on the canvas.
    CalibrationPoint markerCentre() const;
    bool isDragging() const { return dragging_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void report(const QPointF& position);
    void placeAccessibleElements();

    CalibrationLayout layout_;
    CameraMoved onCameraMoved_;
    bool dragging_ = false;
    bool tapping_ = false;
    // One element per tile and one for the marker, laid over the painting for assistive technology.
    std::vector<QWidget*> tileElements_;
    QWidget* markerElement_;
};

}  // namespace veltrin
