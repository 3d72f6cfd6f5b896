#pragma once

#include <cstdint>
#include <optional>

#include "InputInjectionIPC/InjectorIPCLimits.hpp"
#include "Toolkit/Bytes.hpp"

namespace veltrin {

// One message on the local socket between the two programs: a call carries one request frame,
// its reply one response frame or nothing (an empty reply is the helper's refusal).
// Layout: kind (1 call, 2 reply), call ID (unsigned 64-bit, big-endian, never 0), the bytes.
struct InjectorSocketEnvelope {
    enum class Kind : std::uint8_t { call = 1, reply = 2 };

    static constexpr std::size_t headerBytes = 9;
    static constexpr std::size_t maximumBytes =
        headerBytes + static_cast<std::size_t>(InjectorIPCLimits::maximumFrameBytes);

    Kind kind;
    std::uint64_t callID;
    Bytes bytes;

    Bytes encode() const;
    // Nothing for a message shorter than the header, longer than the largest frame allows,
    // of another kind, or with call ID 0.
    static std::optional<InjectorSocketEnvelope> decode(ByteView message);

    bool operator==(const InjectorSocketEnvelope&) const = default;
};

}  // namespace veltrin
