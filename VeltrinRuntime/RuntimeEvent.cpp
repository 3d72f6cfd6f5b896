#include "VeltrinRuntime/RuntimeEvent.hpp"

#include <array>

namespace veltrin {

std::string_view RuntimeEvent::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{
        "cameraSample", "cameraLost", "cameraPreview", "report", "linkState", "sessionContext", "control",
        "controlSendCompleted", "satelliteHelperCompleted", "localNetwork", "connectivity", "peerVersionMismatch",
    };
    return names[value.index()];
}

}  // namespace veltrin
