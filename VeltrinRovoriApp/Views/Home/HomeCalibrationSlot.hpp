#pragma once

#include <memory>
#include <optional>

#include "VeltrinRuntime/CalibrationSession.hpp"

class QWidget;

namespace veltrin {

class AppModel;

// Where a home screen shows the recalibration progress panel while the runtime calibrates.
class HomeCalibrationSlot {
public:
    HomeCalibrationSlot(std::shared_ptr<AppModel> model, QWidget* parent);
    ~HomeCalibrationSlot();
    HomeCalibrationSlot(const HomeCalibrationSlot&) = delete;
    HomeCalibrationSlot& operator=(const HomeCalibrationSlot&) = delete;

    QWidget* widget() const { return root_; }
    void update(const std::optional<CalibrationSession::Progress>& progress);

private:
    std::shared_ptr<AppModel> model_;
    QWidget* root_;
};

}  // namespace veltrin
