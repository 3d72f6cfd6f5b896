#pragma once

#include <QWidget>

class QTimer;

namespace veltrin {

// A small turning arc for work of unknown length; it turns only while shown. Assistive
// technology reads it as an indeterminate progress indicator named by its accessible name.
class BusySpinner final : public QWidget {
public:
    explicit BusySpinner(QWidget* parent, int size = 16);

    // The arc's start, in degrees; it moves a step each tick while the spinner is shown.
    int angle() const { return angle_; }
    bool isTurning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* timer_;
    int angle_ = 90;
};

}  // namespace veltrin
