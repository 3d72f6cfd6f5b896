#pragma once

#include <cstdint>
#include <expected>

#include "InputInjectionIPC/InjectorIPCCodecError.hpp"
#include "InputInjectionIPC/InjectorIPCOperation.hpp"
#include "Toolkit/Bytes.hpp"

namespace veltrin {

// The kind byte of a frame header.
enum class InjectorIPCFrameKind : std::uint8_t { request = 1, response = 2 };

// One frame split into its header fields and payload. `payload` views the decoded buffer.
struct InjectorIPCRawFrame {
    InjectorIPCFrameKind kind;
    InjectorIPCOperation operation;
    std::uint64_t requestID;
    ByteView payload;
};

// The 20-byte big-endian header: magic "VTI1", version, kind, operation, request ID, payload length.
namespace InjectorIPCFrameHeader {

inline constexpr std::size_t headerBytes = 20;

// Request ID 0 fails with zeroRequestID; a frame over the largest frame size with frameTooLarge.
std::expected<Bytes, InjectorIPCCodecError> encodeFrame(InjectorIPCFrameKind kind, InjectorIPCOperation operation,
                                                       std::uint64_t requestID, ByteView payload);

// Checks, in order (the first failing one decides): length over the largest frame, length under
// the header, magic, version, kind, operation, zero request ID, declared payload length.
std::expected<InjectorIPCRawFrame, InjectorIPCCodecError> decodeFrame(ByteView bytes);

}  // namespace InjectorIPCFrameHeader

}  // namespace veltrin
