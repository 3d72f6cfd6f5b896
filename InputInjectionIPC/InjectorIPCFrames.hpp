#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "InputInjectionIPC/InjectorIPCCodecError.hpp"
#include "InputInjectionIPC/InjectorIPCRequest.hpp"
#include "InputInjectionIPC/InjectorIPCResponse.hpp"

namespace veltrin {

// A request paired with its non-zero request ID. It has no text of its own.
class InjectorIPCRequestFrame {
public:
    // zeroRequestID for request ID 0.
    static std::expected<InjectorIPCRequestFrame, InjectorIPCCodecError> make(std::uint64_t requestID,
                                                                             InjectorIPCRequest request);

    std::uint64_t requestID() const { return requestID_; }
    const InjectorIPCRequest& request() const { return request_; }

    bool operator==(const InjectorIPCRequestFrame&) const = default;

private:
    InjectorIPCRequestFrame(std::uint64_t requestID, InjectorIPCRequest request)
        : requestID_(requestID), request_(std::move(request)) {}
    std::uint64_t requestID_;
    InjectorIPCRequest request_;
};

// A response paired with the non-zero request ID of the request it answers.
class InjectorIPCResponseFrame {
public:
    // zeroRequestID for request ID 0.
    static std::expected<InjectorIPCResponseFrame, InjectorIPCCodecError> make(std::uint64_t requestID,
                                                                              InjectorIPCResponse response);

    std::uint64_t requestID() const { return requestID_; }
    const InjectorIPCResponse& response() const { return response_; }

    // The description of its response; the request ID is not printed.
    std::string description() const { return response_.description(); }

    bool operator==(const InjectorIPCResponseFrame&) const = default;

private:
    InjectorIPCResponseFrame(std::uint64_t requestID, InjectorIPCResponse response)
        : requestID_(requestID), response_(std::move(response)) {}
    std::uint64_t requestID_;
    InjectorIPCResponse response_;
};

}  // namespace veltrin
