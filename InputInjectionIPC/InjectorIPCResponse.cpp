#include "InputInjectionIPC/InjectorIPCResponse.hpp"

#include <type_traits>

namespace veltrin {

InjectorIPCOperation InjectorIPCResponse::operation() const {
    return std::visit(
        [](const auto& reply) {
            using T = std::decay_t<decltype(reply)>;
            using Op = InjectorIPCOperation;
            if constexpr (std::is_same_v<T, Status>) return Op::status;
            else if constexpr (std::is_same_v<T, ControllerSessionBound>) return Op::beginControllerSession;
            else if constexpr (std::is_same_v<T, Armed>) return Op::arm;
            else if constexpr (std::is_same_v<T, BatchAccepted>) return Op::reliableBatch;
            else if constexpr (std::is_same_v<T, Closed>) return Op::requestClose;
            else if constexpr (std::is_same_v<T, RecoverySweepFinished>) return Op::beginRecoverySweep;
            else if constexpr (std::is_same_v<T, WakeHandled>) return Op::handleWake;
            else if constexpr (std::is_same_v<T, SelfTest>) return Op::runSelfTest;
            else if constexpr (std::is_same_v<T, PointerBarrierAccepted>) return Op::pointerBarrier;
            else if constexpr (std::is_same_v<T, ScrollBoundaryAccepted>) return Op::scrollBoundary;
            else if constexpr (std::is_same_v<T, MotionAccepted>) return Op::motionSnapshot;
            else if constexpr (std::is_same_v<T, PostEventAccess>) return Op::checkPostEventAccess;
            else return reply.operation;  // Failure
        },
        value);
}

std::string InjectorIPCResponse::description() const {
    std::string text = "injectorResponse(";
    text += veltrin::description(operation());
    text += ')';
    return text;
}

}  // namespace veltrin
