#include "InputInjectionIPC/InjectorIPCOperation.hpp"

namespace veltrin {

std::optional<InjectorIPCOperation> injectorIPCOperation(std::uint8_t raw) {
    if (raw < 1 || raw > allInjectorIPCOperations.size()) return std::nullopt;
    return static_cast<InjectorIPCOperation>(raw);
}

std::string_view description(InjectorIPCOperation operation) {
    switch (operation) {
        case InjectorIPCOperation::status: return "status";
        case InjectorIPCOperation::beginControllerSession: return "beginControllerSession";
        case InjectorIPCOperation::arm: return "arm";
        case InjectorIPCOperation::reliableBatch: return "reliableBatch";
        case InjectorIPCOperation::requestClose: return "requestClose";
        case InjectorIPCOperation::beginRecoverySweep: return "beginRecoverySweep";
        case InjectorIPCOperation::handleWake: return "handleWake";
        case InjectorIPCOperation::runSelfTest: return "runSelfTest";
        case InjectorIPCOperation::pointerBarrier: return "pointerBarrier";
        case InjectorIPCOperation::scrollBoundary: return "scrollBoundary";
        case InjectorIPCOperation::motionSnapshot: return "motionSnapshot";
        case InjectorIPCOperation::checkPostEventAccess: return "checkPostEventAccess";
    }
    return "unknown";
}

}  // namespace veltrin
