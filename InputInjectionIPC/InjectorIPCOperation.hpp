#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veltrin {

// The operation a frame carries; a response carries the operation of the request it answers.
enum class InjectorIPCOperation : std::uint8_t {
    status = 1,
    beginControllerSession = 2,
    arm = 3,
    reliableBatch = 4,
    requestClose = 5,
    beginRecoverySweep = 6,
    handleWake = 7,
    runSelfTest = 8,
    pointerBarrier = 9,
    scrollBoundary = 10,
    motionSnapshot = 11,
    checkPostEventAccess = 12,
};

// Every case in raw-value order.
inline constexpr std::array<InjectorIPCOperation, 12> allInjectorIPCOperations{
    InjectorIPCOperation::status,         InjectorIPCOperation::beginControllerSession,
    InjectorIPCOperation::arm,            InjectorIPCOperation::reliableBatch,
    InjectorIPCOperation::requestClose,   InjectorIPCOperation::beginRecoverySweep,
    InjectorIPCOperation::handleWake,     InjectorIPCOperation::runSelfTest,
    InjectorIPCOperation::pointerBarrier, InjectorIPCOperation::scrollBoundary,
    InjectorIPCOperation::motionSnapshot, InjectorIPCOperation::checkPostEventAccess,
};

constexpr std::uint8_t rawValue(InjectorIPCOperation operation) { return static_cast<std::uint8_t>(operation); }

// The case for a raw value in 1...12, nothing for any other byte.
std::optional<InjectorIPCOperation> injectorIPCOperation(std::uint8_t raw);

// The case name ("status", "reliableBatch", ...).
std::string_view description(InjectorIPCOperation operation);

}  // namespace veltrin
