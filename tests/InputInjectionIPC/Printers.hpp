#pragma once

#include <ostream>
#include <variant>

#include "InputInjectionIPC/InjectorIPCCodecError.hpp"
#include "InputInjectionIPC/InjectorIPCAuthenticationError.hpp"

// Readable gtest output for error variants: the index of the case.
namespace veltrin {
inline void PrintTo(const InjectorIPCCodecError& error, std::ostream* os) {
    *os << "InjectorIPCCodecError#" << static_cast<int>(error.kind());
}
inline void PrintTo(const InjectorIPCAuthenticationError& error, std::ostream* os) {
    *os << "InjectorIPCAuthenticationError#" << static_cast<int>(error.kind());
}
}  // namespace veltrin
