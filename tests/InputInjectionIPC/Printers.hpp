#pragma once

#include <ostream>
#include <variant>

#include "InputInjectionIPC/InjectorIPCCodecError.hpp"
#include "InputInjectionIPC/InjectorXPCAuthenticationError.hpp"

// Readable gtest output for error variants: the index of the case.
namespace veltrin {
inline void PrintTo(const InjectorIPCCodecError& error, std::ostream* os) {
    *os << "InjectorIPCCodecError#" << static_cast<int>(error.kind());
}
inline void PrintTo(const InjectorXPCAuthenticationError& error, std::ostream* os) {
    *os << "InjectorXPCAuthenticationError#" << static_cast<int>(error.kind());
}
}  // namespace veltrin
