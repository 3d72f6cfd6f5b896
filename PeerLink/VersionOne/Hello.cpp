#include "PeerLink/VersionOne/Hello.hpp"

#include "Toolkit/Base64.hpp"
#include "Toolkit/Json.hpp"

namespace veltrin {

std::optional<Bytes> Hello::encoded() const {
    json::Json object = json::Json::object();
    object["role"] = role;
    object["half"] = base64Encode(half);
    auto text = json::write(object);
    if (!text) return std::nullopt;
    return Bytes(text->begin(), text->end());
}

std::optional<Hello> Hello::decode(ByteView body) {
    auto parsed = json::parseStrict(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto role = json::readMember(*parsed, "role", json::readString);
    auto halfText = json::readMember(*parsed, "half", json::readString);
    if (!role || !halfText) return std::nullopt;
    auto half = base64Decode(*halfText);
    if (!half) return std::nullopt;
    return Hello{std::move(*role), std::move(*half)};
}

}  // namespace veltrin
