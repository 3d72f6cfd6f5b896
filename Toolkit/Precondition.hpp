#pragma once

namespace veltrin {

// A broken precondition is a programming error: the message goes to standard
// error and the process stops (std::abort), in every build type.
[[noreturn]] void preconditionFailure(const char* message) noexcept;

inline void requirePrecondition(bool condition, const char* message) noexcept {
    if (!condition) preconditionFailure(message);
}

}  // namespace veltrin
