#include "InputInjectionIPC/InjectorIPCFrameHeader.hpp"

#include <algorithm>
#include <string_view>

#include "InputInjectionIPC/InjectorIPCLimits.hpp"

namespace veltrin::InjectorIPCFrameHeader {

namespace {
constexpr std::string_view magic = "VTI1";
using E = InjectorIPCCodecError;
}  // namespace

std::expected<Bytes, InjectorIPCCodecError> encodeFrame(InjectorIPCFrameKind kind, InjectorIPCOperation operation,
                                                       std::uint64_t requestID, ByteView payload) {
    if (requestID == 0) return std::unexpected(E::zeroRequestID());
    const auto frameLength = static_cast<std::int64_t>(payload.size() + headerBytes);
    if (frameLength > InjectorIPCLimits::maximumFrameBytes) return std::unexpected(E::frameTooLarge(frameLength));
    ByteWriter out(static_cast<std::size_t>(frameLength));
    out.raw(magic);
    out.u16(InjectorIPCLimits::protocolVersion);
    out.u8(static_cast<std::uint8_t>(kind));
    out.u8(rawValue(operation));
    out.u64(requestID);
    out.u32(static_cast<std::uint32_t>(payload.size()));
    out.raw(payload);
    return std::move(out).take();
}

std::expected<InjectorIPCRawFrame, InjectorIPCCodecError> decodeFrame(ByteView bytes) {
    const auto length = static_cast<std::int64_t>(bytes.size());
    if (length > InjectorIPCLimits::maximumFrameBytes) return std::unexpected(E::frameTooLarge(length));
    if (bytes.size() < headerBytes) return std::unexpected(E::frameTooShort(length));

    ByteReader reader(bytes);
    const ByteView magicBytes = *reader.raw(magic.size());
    if (!std::ranges::equal(magicBytes, asBytes(magic))) return std::unexpected(E::invalidMagic());
    const std::uint16_t version = *reader.u16();
    if (version != InjectorIPCLimits::protocolVersion) return std::unexpected(E::unsupportedVersion(version));
    const std::uint8_t kindByte = *reader.u8();
    if (kindByte != 1 && kindByte != 2) return std::unexpected(E::invalidFrameKind(kindByte));
    const std::uint8_t operationByte = *reader.u8();
    const auto operation = injectorIPCOperation(operationByte);
    if (!operation) return std::unexpected(E::invalidOperation(operationByte));
    const std::uint64_t requestID = *reader.u64();
    if (requestID == 0) return std::unexpected(E::zeroRequestID());
    const std::uint32_t declared = *reader.u32();
    const auto actual = static_cast<std::int64_t>(reader.remaining());
    if (static_cast<std::int64_t>(declared) != actual) {
        return std::unexpected(E::invalidPayloadLength(static_cast<std::int64_t>(declared), actual));
    }
    return InjectorIPCRawFrame{static_cast<InjectorIPCFrameKind>(kindByte), *operation, requestID, reader.rest()};
}

}  // namespace veltrin::InjectorIPCFrameHeader
