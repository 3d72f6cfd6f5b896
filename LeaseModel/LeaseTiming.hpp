#pragma once

#include <cstdint>

// Timing of the input-authority lease, in milliseconds.
namespace veltrin::LeaseTiming {

// How often the host's owner issues a renewal (the caller's timer).
inline constexpr std::uint64_t renewalIntervalMilliseconds = 250;
// A renewal may be acknowledged, committed and used for sending only within this
// long of being sent.
inline constexpr std::uint64_t hostCommitWindowMilliseconds = 600;
// A satellite grant lives this long from the receipt of its renewal (the renewal's
// time-to-live).
inline constexpr std::uint64_t satelliteTTLMilliseconds = 750;
// The host closes the epoch this long after the last acknowledgement.
inline constexpr std::uint64_t hostFailbackWindowMilliseconds = 900;

}  // namespace veltrin::LeaseTiming
