#include "InputInjectionIPC/InjectorSocketEnvelope.hpp"

namespace veltrin {

Bytes InjectorSocketEnvelope::encode() const {
    ByteWriter out(headerBytes + bytes.size());
    out.u8(static_cast<std::uint8_t>(kind));
    out.u64(callID);
    out.raw(bytes);
    return std::move(out).take();
}

std::optional<InjectorSocketEnvelope> InjectorSocketEnvelope::decode(ByteView message) {
    if (message.size() < headerBytes || message.size() > maximumBytes) return std::nullopt;
    ByteReader reader(message);
    const std::uint8_t kind = *reader.u8();
    const std::uint64_t callID = *reader.u64();
    if ((kind != 1 && kind != 2) || callID == 0) return std::nullopt;
    const ByteView rest = reader.rest();
    return InjectorSocketEnvelope{static_cast<Kind>(kind), callID, Bytes(rest.begin(), rest.end())};
}

}  // namespace veltrin
