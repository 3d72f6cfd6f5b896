#pragma once

#include <cstdint>
#include <functional>

namespace veltrin {

// Permit of one post-event-access check, issued by the injection core.
struct InjectorPostEventAccessPermit {
    std::uint64_t rawValue = 0;
    auto operator<=>(const InjectorPostEventAccessPermit&) const = default;
};

enum class InjectorPostEventAccessGateRejection : std::uint8_t { activeFence, heldInput, busy };
enum class InjectorPostEventAccessPermitFinalization : std::uint8_t { accepted, cancelled };

}  // namespace veltrin

template <>
struct std::hash<veltrin::InjectorPostEventAccessPermit> {
    std::size_t operator()(const veltrin::InjectorPostEventAccessPermit& p) const noexcept {
        return std::hash<std::uint64_t>{}(p.rawValue);
    }
};
