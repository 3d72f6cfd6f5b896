#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "InputInjectionIPC/InjectorClientTransport.hpp"
#include "InputInjectionIPC/InjectorIPCFailureCode.hpp"

namespace veltrin {

// Why a command of the injector client failed. Equal by case and payload; description() is the
// case name.
class InjectorClientError {
public:
    // The transport failed the request.
    struct Transport { InjectorIPCClientError error; bool operator==(const Transport&) const = default; };
    // The helper answered with a failure code.
    struct Helper { InjectorIPCFailureCode code; bool operator==(const Helper&) const = default; };
    struct AlreadyConnected { bool operator==(const AlreadyConnected&) const = default; };
    struct NotConnected { bool operator==(const NotConnected&) const = default; };
    struct ControllerSessionRequired { bool operator==(const ControllerSessionRequired&) const = default; };
    struct ControllerSessionMismatch { bool operator==(const ControllerSessionMismatch&) const = default; };
    struct NoInstalledFence { bool operator==(const NoInstalledFence&) const = default; };
    struct FenceMismatch { bool operator==(const FenceMismatch&) const = default; };
    struct DeadlineExpired { bool operator==(const DeadlineExpired&) const = default; };
    struct Closing { bool operator==(const Closing&) const = default; };
    struct CleanupUncertain { bool operator==(const CleanupUncertain&) const = default; };
    struct UnexpectedResponse { bool operator==(const UnexpectedResponse&) const = default; };
    struct IdentifierOverflow { bool operator==(const IdentifierOverflow&) const = default; };
    struct InvalidReliableBatch { bool operator==(const InvalidReliableBatch&) const = default; };
    struct InvalidMotionOperation { bool operator==(const InvalidMotionOperation&) const = default; };
    struct MotionSuperseded { bool operator==(const MotionSuperseded&) const = default; };
    struct QueueOverflow { bool operator==(const QueueOverflow&) const = default; };

    using Value = std::variant<Transport, Helper, AlreadyConnected, NotConnected, ControllerSessionRequired,
                               ControllerSessionMismatch, NoInstalledFence, FenceMismatch, DeadlineExpired, Closing,
                               CleanupUncertain, UnexpectedResponse, IdentifierOverflow, InvalidReliableBatch,
                               InvalidMotionOperation, MotionSuperseded, QueueOverflow>;

    enum class Case : std::uint8_t {
        transport, helper, alreadyConnected, notConnected, controllerSessionRequired, controllerSessionMismatch,
        noInstalledFence, fenceMismatch, deadlineExpired, closing, cleanupUncertain, unexpectedResponse,
        identifierOverflow, invalidReliableBatch, invalidMotionOperation, motionSuperseded, queueOverflow,
    };

    Value value;

    static InjectorClientError transport(InjectorIPCClientError error) { return {Transport{error}}; }
    static InjectorClientError helper(InjectorIPCFailureCode code) { return {Helper{code}}; }
    static InjectorClientError alreadyConnected() { return {AlreadyConnected{}}; }
    static InjectorClientError notConnected() { return {NotConnected{}}; }
    static InjectorClientError controllerSessionRequired() { return {ControllerSessionRequired{}}; }
    static InjectorClientError controllerSessionMismatch() { return {ControllerSessionMismatch{}}; }
    static InjectorClientError noInstalledFence() { return {NoInstalledFence{}}; }
    static InjectorClientError fenceMismatch() { return {FenceMismatch{}}; }
    static InjectorClientError deadlineExpired() { return {DeadlineExpired{}}; }
    static InjectorClientError closing() { return {Closing{}}; }
    static InjectorClientError cleanupUncertain() { return {CleanupUncertain{}}; }
    static InjectorClientError unexpectedResponse() { return {UnexpectedResponse{}}; }
    static InjectorClientError identifierOverflow() { return {IdentifierOverflow{}}; }
    static InjectorClientError invalidReliableBatch() { return {InvalidReliableBatch{}}; }
    static InjectorClientError invalidMotionOperation() { return {InvalidMotionOperation{}}; }
    static InjectorClientError motionSuperseded() { return {MotionSuperseded{}}; }
    static InjectorClientError queueOverflow() { return {QueueOverflow{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;

    bool operator==(const InjectorClientError&) const = default;
};

}  // namespace veltrin
