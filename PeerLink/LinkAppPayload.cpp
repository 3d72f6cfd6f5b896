#include "PeerLink/LinkAppPayload.hpp"

#include <string>

namespace veltrin {

std::string_view description(LinkPayloadError error) {
    switch (error) {
        case LinkPayloadError::nonFiniteNumber: return "nonFiniteNumber";
        case LinkPayloadError::invalidJson: return "invalidJson";
        case LinkPayloadError::invalidEnvelope: return "invalidEnvelope";
        case LinkPayloadError::invalidGazeReport: return "invalidGazeReport";
        case LinkPayloadError::invalidPathPing: return "invalidPathPing";
    }
    return "unknown";
}

std::expected<Bytes, LinkPayloadError> LinkAppPayload::encode() const {
    json::Json body = std::visit(
        [](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            return json::tagged(std::is_same_v<T, GazeReport> ? "gaze" : "ping", p.toJson());
        },
        payload);
    auto text = json::write(body);
    if (!text) {
        // The report holds only numbers, booleans and fixed keys, so the one way to fail is a number.
        return std::unexpected(LinkPayloadError::nonFiniteNumber);
    }
    return Bytes(text->begin(), text->end());
}

std::expected<LinkAppPayload, LinkPayloadError> LinkAppPayload::decode(ByteView bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The peer is another process: a key named twice is refused, never silently resolved.
    auto parsed = json::parseStrict(text);
    if (!parsed) return std::unexpected(LinkPayloadError::invalidJson);
    if (!parsed->is_object()) return std::unexpected(LinkPayloadError::invalidEnvelope);
    const json::Json* gazeCase = json::member(*parsed, "gaze");
    const json::Json* pingCase = json::member(*parsed, "ping");
    if ((gazeCase == nullptr) == (pingCase == nullptr)) return std::unexpected(LinkPayloadError::invalidEnvelope);
    const json::Json* payload = json::member(gazeCase != nullptr ? *gazeCase : *pingCase, "_0");
    if (payload == nullptr) return std::unexpected(LinkPayloadError::invalidEnvelope);
    if (gazeCase != nullptr) {
        auto report = GazeReport::fromJson(*payload);
        if (!report) return std::unexpected(LinkPayloadError::invalidGazeReport);
        return gaze(std::move(*report));
    }
    auto received = PathPing::fromJson(*payload);
    if (!received) return std::unexpected(LinkPayloadError::invalidPathPing);
    return ping(*received);
}

}  // namespace veltrin
