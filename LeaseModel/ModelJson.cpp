#include "LeaseModel/ModelJson.hpp"

namespace veltrin {

std::string_view description(const ModelJsonError& error) {
    return std::visit(
        [](const auto& e) -> std::string_view {
            if constexpr (std::is_same_v<std::decay_t<decltype(e)>, JsonDataError>) {
                return e.message;
            } else {
                return e.description();
            }
        },
        error);
}

namespace model_json {

std::unexpected<ModelJsonError> dataError(std::string message) {
    return std::unexpected(ModelJsonError(JsonDataError{std::move(message)}));
}

std::expected<const json::Json*, ModelJsonError> requireMember(const json::Json& object, std::string_view key) {
    if (!object.is_object()) return dataError("expected an object holding \"" + std::string(key) + "\"");
    const json::Json* member = json::member(object, key);
    if (!member) return dataError("missing key \"" + std::string(key) + "\"");
    return member;
}

namespace {
template <typename T>
std::expected<T, ModelJsonError> orTypeMismatch(std::optional<T> value, std::string_view what) {
    if (!value) return dataError("wrong type or range for " + std::string(what));
    return *value;
}
}  // namespace

std::expected<std::uint64_t, ModelJsonError> readUInt64(const json::Json& value, std::string_view what) {
    return orTypeMismatch(json::readUInt64(value), what);
}
std::expected<std::int64_t, ModelJsonError> readInt64(const json::Json& value, std::string_view what) {
    return orTypeMismatch(json::readInt64(value), what);
}
std::expected<std::uint8_t, ModelJsonError> readUInt8(const json::Json& value, std::string_view what) {
    return orTypeMismatch(json::readUnsigned<std::uint8_t>(value), what);
}
std::expected<std::uint16_t, ModelJsonError> readUInt16(const json::Json& value, std::string_view what) {
    return orTypeMismatch(json::readUnsigned<std::uint16_t>(value), what);
}
std::expected<bool, ModelJsonError> readBool(const json::Json& value, std::string_view what) {
    return orTypeMismatch(json::readBool(value), what);
}

std::expected<std::uint64_t, ModelJsonError> fieldUInt64(const json::Json& object, std::string_view key) {
    return readField(object, key, [key](const json::Json& v) { return readUInt64(v, key); });
}
std::expected<std::int64_t, ModelJsonError> fieldInt64(const json::Json& object, std::string_view key) {
    return readField(object, key, [key](const json::Json& v) { return readInt64(v, key); });
}
std::expected<std::uint8_t, ModelJsonError> fieldUInt8(const json::Json& object, std::string_view key) {
    return readField(object, key, [key](const json::Json& v) { return readUInt8(v, key); });
}
std::expected<std::uint16_t, ModelJsonError> fieldUInt16(const json::Json& object, std::string_view key) {
    return readField(object, key, [key](const json::Json& v) { return readUInt16(v, key); });
}
std::expected<bool, ModelJsonError> fieldBool(const json::Json& object, std::string_view key) {
    return readField(object, key, [key](const json::Json& v) { return readBool(v, key); });
}

std::expected<TaggedPayload, ModelJsonError> readTaggedPayload(const json::Json& value) {
    if (!value.is_object()) return dataError("expected a tagged union object");
    if (value.size() != 1) return dataError(std::string(invalidKeyCountMessage));
    auto tagged = json::readTagged(value);
    if (!tagged) return dataError("expected an object under the case name");
    if (!tagged->payload) return dataError("missing key \"_0\"");
    return TaggedPayload{std::move(tagged->name), tagged->payload};
}

}  // namespace model_json
}  // namespace veltrin
