#pragma once

#include <expected>
#include <string_view>
#include <variant>

#include "PeerLink/GazeReport.hpp"
#include "Toolkit/Bytes.hpp"

namespace veltrin {

enum class LinkPayloadError {
    nonFiniteNumber,   // a report field is NaN or infinite: it cannot be written
    invalidJson,       // not JSON text (or not valid UTF-8, or an object names a key twice)
    invalidEnvelope,   // not exactly one of "gaze" and "ping", or no "_0" under it
    invalidGazeReport, // the "gaze" payload is not a report
    invalidPathPing,   // the "ping" payload is not a ping
};

std::string_view description(LinkPayloadError error);

// The JSON body of a sealed record: {"gaze":{"_0":{...}}} or {"ping":{"_0":{"id":n}}}.
struct LinkAppPayload {
    std::variant<GazeReport, PathPing> payload;

    static LinkAppPayload gaze(GazeReport report) { return {std::move(report)}; }
    static LinkAppPayload ping(PathPing ping) { return {ping}; }

    const GazeReport* asGaze() const { return std::get_if<GazeReport>(&payload); }
    const PathPing* asPing() const { return std::get_if<PathPing>(&payload); }

    bool operator==(const LinkAppPayload&) const = default;

    std::expected<Bytes, LinkPayloadError> encode() const;
    // Keys other than "gaze" and "ping" are ignored; key order carries no meaning; an
    // object anywhere in the text that names a key twice is refused as invalidJson.
    static std::expected<LinkAppPayload, LinkPayloadError> decode(ByteView bytes);
};

}  // namespace veltrin
