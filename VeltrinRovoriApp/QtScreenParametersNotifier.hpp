#pragma once

#include "VeltrinRovoriApp/CalibrationTargetPanel.hpp"

namespace veltrin {

// Screen changes from Qt: a screen added or removed, another primary screen, and any
// screen's geometry. One change may arrive as several calls; none is merged or dropped.
// Needs the Qt application; observe on its thread.
class QtScreenParametersNotifier final : public ScreenParametersNotifier {
public:
    std::shared_ptr<void> observe(std::function<void()> handler) override;
};

}  // namespace veltrin
