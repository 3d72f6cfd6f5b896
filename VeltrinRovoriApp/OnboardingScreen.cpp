#include "VeltrinRovoriApp/OnboardingScreen.hpp"

namespace veltrin {

std::optional<OnboardingScreen> onboardingScreenFromRawValue(int raw) {
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<OnboardingScreen>(raw);
}

}  // namespace veltrin
