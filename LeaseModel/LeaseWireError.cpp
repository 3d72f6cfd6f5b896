#include "LeaseModel/LeaseWireError.hpp"

#include <array>

namespace veltrin {

std::string_view LeaseWireError::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{
        "payloadTooLarge", "unsupportedVersion", "unknownMessage", "unknownEvent", "unknownEnum",
        "invalidBoolean", "invalidTTL", "emptyPayload", "truncated", "trailingBytes", "invalidReliableEvent",
    };
    return names[value.index()];
}

}  // namespace veltrin
