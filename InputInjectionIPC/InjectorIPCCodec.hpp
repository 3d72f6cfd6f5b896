#pragma once

#include <expected>
#include <vector>

#include "InputInjectionIPC/InjectorIPCCodecError.hpp"
#include "InputInjectionIPC/InjectorIPCFrameHeader.hpp"
#include "InputInjectionIPC/InjectorIPCFrames.hpp"
#include "Toolkit/Bytes.hpp"

// Request and response frames to bytes and back: a 20-byte header (InjectorIPCFrameHeader), then
// the payload. Request payloads are JSON records; a response payload is a status byte (0 success,
// 1 failure) followed by the body of its case: JSON, one byte, nothing, or a 16-bit failure code.
// Stateless; any thread may call any operation. Every value read passes its type's validating
// reader, and every failure of the JSON library or the input model is malformedPayload.
namespace veltrin::InjectorIPCCodec {

std::expected<Bytes, InjectorIPCCodecError> encode(const InjectorIPCRequestFrame& frame);
std::expected<InjectorIPCRequestFrame, InjectorIPCCodecError> decodeRequest(ByteView bytes);
std::expected<Bytes, InjectorIPCCodecError> encode(const InjectorIPCResponseFrame& frame);
std::expected<InjectorIPCResponseFrame, InjectorIPCCodecError> decodeResponse(ByteView bytes);

// The steps of the four operations, for callers that frame with an operation and ID of their own.
std::expected<Bytes, InjectorIPCCodecError> encodeRequestPayload(const InjectorIPCRequest& request);
std::expected<Bytes, InjectorIPCCodecError> encodeResponsePayload(const InjectorIPCResponse& response);
std::expected<InjectorIPCRequest, InjectorIPCCodecError> decodeRequestPayload(InjectorIPCOperation operation,
                                                                              ByteView payload);
std::expected<InjectorIPCResponse, InjectorIPCCodecError> decodeResponsePayload(InjectorIPCOperation operation,
                                                                                ByteView payload);

// 1...128 events, each a key, modifier-flag or mouse-button event under the first event's fence,
// with sequences counting up by one (tested in that order for each event).
std::expected<void, InjectorIPCCodecError> validateReliableBatch(const std::vector<TaggedInputEvent>& events);

}  // namespace veltrin::InjectorIPCCodec
