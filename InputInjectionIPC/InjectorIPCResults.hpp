#pragma once

#include <cstdint>
#include <optional>

namespace veltrin {

// The helper's reported phase. JSON form: the raw number.
enum class InjectorIPCServicePhase : std::uint8_t {
    starting = 1,
    idle = 2,
    active = 3,
    closing = 4,
    selfTesting = 5,
    shutdown = 6,
    checkingPostEventAccess = 7,
};

// Results carried in replies; each has its raw number as JSON form and wire byte.
enum class InjectorIPCArmResult : std::uint8_t { armed = 1, alreadyArmed = 2 };
enum class InjectorIPCSelfTestResult : std::uint8_t { passed = 1, failed = 2 };
enum class InjectorIPCPostEventAccessResult : std::uint8_t { granted = 1, deniedOrRestricted = 2 };

constexpr std::uint8_t rawValue(InjectorIPCServicePhase v) { return static_cast<std::uint8_t>(v); }
constexpr std::uint8_t rawValue(InjectorIPCArmResult v) { return static_cast<std::uint8_t>(v); }
constexpr std::uint8_t rawValue(InjectorIPCSelfTestResult v) { return static_cast<std::uint8_t>(v); }
constexpr std::uint8_t rawValue(InjectorIPCPostEventAccessResult v) { return static_cast<std::uint8_t>(v); }

// Construction from a raw value: nothing for any value outside the listed ones (0 included).
std::optional<InjectorIPCServicePhase> injectorIPCServicePhase(std::uint8_t raw);
std::optional<InjectorIPCArmResult> injectorIPCArmResult(std::uint8_t raw);
std::optional<InjectorIPCSelfTestResult> injectorIPCSelfTestResult(std::uint8_t raw);
std::optional<InjectorIPCPostEventAccessResult> injectorIPCPostEventAccessResult(std::uint8_t raw);

}  // namespace veltrin
