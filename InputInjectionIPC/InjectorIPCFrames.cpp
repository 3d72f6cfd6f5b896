#include "InputInjectionIPC/InjectorIPCFrames.hpp"

namespace veltrin {

std::expected<InjectorIPCRequestFrame, InjectorIPCCodecError> InjectorIPCRequestFrame::make(
    std::uint64_t requestID, InjectorIPCRequest request) {
    if (requestID == 0) return std::unexpected(InjectorIPCCodecError::zeroRequestID());
    return InjectorIPCRequestFrame(requestID, std::move(request));
}

std::expected<InjectorIPCResponseFrame, InjectorIPCCodecError> InjectorIPCResponseFrame::make(
    std::uint64_t requestID, InjectorIPCResponse response) {
    if (requestID == 0) return std::unexpected(InjectorIPCCodecError::zeroRequestID());
    return InjectorIPCResponseFrame(requestID, std::move(response));
}

}  // namespace veltrin
