#include "LeaseModel/InputFlags.hpp"

namespace veltrin {

std::expected<InputFlags, InputModelError> InputFlags::validating(std::uint64_t rawValue) {
    InputFlags flags{rawValue};
    if (!flags.isValid()) return std::unexpected(InputModelError::invalidFlags(rawValue));
    return flags;
}

std::expected<json::Json, InputModelError> InputFlags::toJson() const {
    if (!isValid()) return std::unexpected(InputModelError::invalidFlags(rawValue));
    return json::Json(rawValue);
}

std::expected<InputFlags, ModelJsonError> InputFlags::fromJson(const json::Json& value) {
    auto raw = model_json::readUInt64(value, "flags");
    if (!raw) return std::unexpected(raw.error());
    auto flags = validating(*raw);
    if (!flags) return std::unexpected(ModelJsonError(flags.error()));
    return *flags;
}

}  // namespace veltrin
