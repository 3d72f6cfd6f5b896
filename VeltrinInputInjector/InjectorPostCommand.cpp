#include "VeltrinInputInjector/InjectorPostCommand.hpp"

#include <array>

namespace veltrin {

std::string_view InjectorPostCommand::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{"ordinaryInput", "ordinaryMotion",
                                                                                   "cleanup", "selfTest"};
    return names[value.index()];
}

}  // namespace veltrin
