#include "VeltrinInputInjector/InjectorCleanupPost.hpp"

#include <array>

namespace veltrin {

std::string_view InjectorCleanupPost::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{"keyUp", "buttonUp",
                                                                                   "scrollCancel", "probe"};
    return names[value.index()];
}

}  // namespace veltrin
