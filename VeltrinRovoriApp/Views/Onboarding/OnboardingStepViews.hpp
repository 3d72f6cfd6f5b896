#pragma once

#include <memory>

#include "VeltrinRovoriApp/AccessibilitySettings.hpp"
#include "VeltrinRovoriApp/AppModel.hpp"

class QWidget;

namespace veltrin {

// The wizard's step views, one per screen, each built afresh with the model (and what it
// needs beside it) as a child of `parent`. Steps still to come are named placeholders.
QWidget* makeOnboardingStepView(OnboardingScreen screen, const std::shared_ptr<AppModel>& model,
                                const std::shared_ptr<AccessibilitySettings>& accessibility, QWidget* parent);

}  // namespace veltrin
