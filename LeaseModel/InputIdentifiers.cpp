#include "LeaseModel/InputIdentifiers.hpp"

namespace veltrin {

std::expected<InputStateVersion, InputModelError> InputStateVersion::incremented() const {
    if (rawValue_ == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(InputModelError::identifierOverflow());
    }
    return InputStateVersion(rawValue_ + 1);
}

std::expected<InputStateVersion, ModelJsonError> InputStateVersion::fromJson(const json::Json& value) {
    auto raw = model_json::readUInt64(value, "inputStateVersion");
    if (!raw) return std::unexpected(raw.error());
    return InputStateVersion(*raw);
}

}  // namespace veltrin
