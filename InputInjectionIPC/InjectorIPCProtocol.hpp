#pragma once

#include <functional>

#include "Toolkit/Bytes.hpp"

namespace veltrin {

// The one method the helper exports and the application calls: one request frame in, at most
// one reply (a response frame, or empty bytes for a refusal) out. Only byte buffers cross.
class InjectorIPCProtocol {
public:
    virtual ~InjectorIPCProtocol() = default;
    virtual void performRequest(Bytes request, std::function<void(Bytes)> reply) = 0;
};

}  // namespace veltrin
