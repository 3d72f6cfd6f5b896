#pragma once

#include <ostream>
#include <variant>

#include "InputInjectionIPC/InjectorIPCCodecError.hpp"
#include "InputInjectionIPC/InjectorXPCAuthenticationError.hpp"

// Readable gtest output for error variants: the index of the case.
namespace veltrin {
inline void PrintTo(const InjectorIPCCodecError& error, std::ostream* os) {
    *os << "InjectorIPCCodecError#" << error.index();
}
inline void PrintTo(const InjectorXPCAuthenticationError& error, std::ostream* os) {
    *os << "InjectorXPCAuthenticationError#" << error.index();
}
}  // namespace veltrin
