#pragma once

#include <cstddef>
#include <cstdint>

namespace veltrin::InjectorIPCLimits {

// Version field of every frame header.
inline constexpr std::uint16_t protocolVersion = 2;
// Revision the helper reports in its status.
inline constexpr std::uint16_t protocolRevision = 3;
// Largest frame, header included.
inline constexpr std::int64_t maximumFrameBytes = 65536;
// Most events in one reliable batch.
inline constexpr std::int64_t maximumReliableBatchEvents = 128;
// Largest JSON payload of a reliable batch.
inline constexpr std::int64_t maximumReliableBatchBytes = 32768;

}  // namespace veltrin::InjectorIPCLimits
