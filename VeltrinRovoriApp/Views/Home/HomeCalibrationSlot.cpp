#include "VeltrinRovoriApp/Views/Home/HomeCalibrationSlot.hpp"

#include <QVBoxLayout>
#include <QWidget>

#include "VeltrinRovoriApp/AppModel.hpp"

namespace veltrin {

HomeCalibrationSlot::HomeCalibrationSlot(std::shared_ptr<AppModel> model, QWidget* parent)
    : model_(std::move(model)), root_(new QWidget(parent)) {
    root_->setObjectName("HomeCalibrationSlot");
    auto* column = new QVBoxLayout(root_);
    column->setContentsMargins(0, 0, 0, 0);
}

HomeCalibrationSlot::~HomeCalibrationSlot() = default;

void HomeCalibrationSlot::update(const std::optional<CalibrationSession::Progress>&) {}

}  // namespace veltrin
