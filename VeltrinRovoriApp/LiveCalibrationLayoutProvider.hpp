#pragma once

#include <memory>

#include "VeltrinRovoriApp/CalibrationLayoutProviding.hpp"
#include "VeltrinRovoriApp/CalibrationScreenSource.hpp"

namespace veltrin {

// Reads the screens afresh on every call; the first screen that fails its checks fails
// the whole reading, so no partial layout ever comes out.
class LiveCalibrationLayoutProvider final : public CalibrationLayoutProviding {
public:
    explicit LiveCalibrationLayoutProvider(std::shared_ptr<CalibrationScreenSource> screens);

    std::expected<CalibrationLayout, CalibrationLayoutReadError> currentLayout(
        const std::optional<CalibrationLayout>& previous) override;

private:
    std::shared_ptr<CalibrationScreenSource> screens_;
};

}  // namespace veltrin
