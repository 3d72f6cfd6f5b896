#include "LeaseModel/SessionID.hpp"

#include <algorithm>

#include "Toolkit/Base64.hpp"
#include "Toolkit/Hashing.hpp"

namespace veltrin {

std::expected<SessionID, InputModelError> SessionID::make(ByteView bytes) {
    if (bytes.size() != byteCount) {
        return std::unexpected(InputModelError::invalidSessionIDLength(static_cast<std::int64_t>(bytes.size())));
    }
    Storage storage{};
    std::copy(bytes.begin(), bytes.end(), storage.begin());
    return SessionID(storage);
}

json::Json SessionID::toJson() const { return base64Encode(view()); }

std::expected<SessionID, ModelJsonError> SessionID::fromJson(const json::Json& value) {
    auto text = json::readString(value);
    if (!text) return model_json::dataError("expected a Base64 string for a session identifier");
    auto decoded = base64Decode(*text);
    if (!decoded) return model_json::dataError("session identifier is not valid Base64");
    auto made = make(*decoded);
    if (!made) return std::unexpected(ModelJsonError(made.error()));
    return *made;
}

}  // namespace veltrin

std::size_t std::hash<veltrin::SessionID>::operator()(const veltrin::SessionID& id) const noexcept {
    std::size_t seed = std::hash<std::size_t>{}(veltrin::SessionID::byteCount);
    for (std::uint8_t b : id.bytes()) veltrin::hashCombine(seed, b);
    return seed;
}
