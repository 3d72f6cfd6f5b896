#include "PeerLink/MotionLaneMessages.hpp"

namespace veltrin {

std::expected<MotionLaneSequence, ControlProtocolError> MotionLaneSequence::make(std::uint64_t rawValue) {
    if (rawValue == 0) return std::unexpected(ControlProtocolError::zeroMotionSequence());
    return MotionLaneSequence(rawValue);
}

std::optional<MotionLaneSequence> MotionLaneSequence::fromJson(const json::Json& value) {
    auto raw = json::readUInt64(value);
    if (!raw || *raw == 0) return std::nullopt;
    return MotionLaneSequence(*raw);
}

std::expected<MotionLaneOffer, ControlProtocolError> MotionLaneOffer::make(SessionID sessionID,
                                                                           MotionLaneSequence offerSequence,
                                                                           std::uint16_t udpPort,
                                                                           std::uint16_t datagramByteLimit) {
    if (udpPort == 0 || datagramByteLimit == 0 || datagramByteLimit > maximumDatagramBytes) {
        return std::unexpected(ControlProtocolError::invalidMotionOffer());
    }
    return MotionLaneOffer(sessionID, offerSequence, udpPort, datagramByteLimit);
}

template <>
std::optional<MotionLaneHealthStatus> enumFromRaw<MotionLaneHealthStatus>(std::uint8_t raw) {
    if (raw >= 1 && raw <= 4) return static_cast<MotionLaneHealthStatus>(raw);
    return std::nullopt;
}

std::expected<MotionLaneHealth, ControlProtocolError> MotionLaneHealth::make(
    SessionID sessionID, MotionLaneSequence offerSequence, MotionLaneSequence healthSequence,
    MotionLaneHealthStatus status, std::optional<MotionLaneSequence> creditSequence,
    std::optional<MotionLaneSequence> probeSequence) {
    if (status == MotionLaneHealthStatus::ready && (!creditSequence || !probeSequence)) {
        return std::unexpected(ControlProtocolError::invalidMotionHealth());
    }
    return MotionLaneHealth(sessionID, offerSequence, healthSequence, status, creditSequence, probeSequence);
}

}  // namespace veltrin
