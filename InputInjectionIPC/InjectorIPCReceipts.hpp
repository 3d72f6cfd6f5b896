#pragma once

#include <cstdint>
#include <expected>

#include "InputInjectionIPC/InjectorIPCCodecError.hpp"
#include "InputInjectionIPC/InjectorIPCResults.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/SessionID.hpp"
#include "Toolkit/Json.hpp"

// The helper's answers inside replies. Every JSON reader here fails with malformedPayload for a
// missing key or a value of the wrong type or range, and with the type's own case for a value its
// constructor refuses; unknown keys are ignored.
namespace veltrin {

// The helper's answer to `status`. JSON: {"controllerSessionBound", "helperInstanceID", "phase",
// "protocolRevision", "recoveryRequired"}; a missing or null "protocolRevision" reads as 2.
struct InjectorIPCStatus {
    SessionID helperInstanceID;
    InjectorIPCServicePhase phase;
    bool controllerSessionBound;
    bool recoveryRequired;
    std::uint16_t protocolRevision;

    json::Json toJson() const;
    static std::expected<InjectorIPCStatus, InjectorIPCCodecError> fromJson(const json::Json& value);
    bool operator==(const InjectorIPCStatus&) const = default;
};

// JSON body of the `armed` reply: {"fence", "result"}.
struct InjectorIPCArmReceipt {
    InjectorIPCArmResult result;
    LeaseFenceIdentity fence;

    json::Json toJson() const;
    static std::expected<InjectorIPCArmReceipt, InjectorIPCCodecError> fromJson(const json::Json& value);
    bool operator==(const InjectorIPCArmReceipt&) const = default;
};

// The answer to a reliable batch: the fence and last sequence of the accepted events and their
// count, always 1...128. JSON: {"acceptedEventCount", "fence", "lastAcceptedSequence"}.
class InjectorIPCBatchResult {
public:
    // invalidBatchCount(count) unless the count lies in 1...128.
    static std::expected<InjectorIPCBatchResult, InjectorIPCCodecError> make(const LeaseFenceIdentity& fence,
                                                                            ReliableSequence lastAcceptedSequence,
                                                                            std::uint16_t acceptedEventCount);

    const LeaseFenceIdentity& fence() const { return fence_; }
    ReliableSequence lastAcceptedSequence() const { return lastAcceptedSequence_; }
    std::uint16_t acceptedEventCount() const { return acceptedEventCount_; }

    json::Json toJson() const;
    static std::expected<InjectorIPCBatchResult, InjectorIPCCodecError> fromJson(const json::Json& value);
    bool operator==(const InjectorIPCBatchResult&) const = default;

private:
    InjectorIPCBatchResult(const LeaseFenceIdentity& fence, ReliableSequence last, std::uint16_t count)
        : fence_(fence), lastAcceptedSequence_(last), acceptedEventCount_(count) {}
    LeaseFenceIdentity fence_;
    ReliableSequence lastAcceptedSequence_;
    std::uint16_t acceptedEventCount_;
};

// The answer to a motion snapshot; the watermark is never virgin.
// JSON: {"acceptedMotionWatermark", "fence", "inputStateVersion"}.
class InjectorIPCMotionReceipt {
public:
    // invalidMotionReceipt for the virgin watermark.
    static std::expected<InjectorIPCMotionReceipt, InjectorIPCCodecError> make(const LeaseFenceIdentity& fence,
                                                                              InputStateVersion inputStateVersion,
                                                                              MotionWatermark acceptedMotionWatermark);

    const LeaseFenceIdentity& fence() const { return fence_; }
    InputStateVersion inputStateVersion() const { return inputStateVersion_; }
    MotionWatermark acceptedMotionWatermark() const { return acceptedMotionWatermark_; }

    json::Json toJson() const;
    static std::expected<InjectorIPCMotionReceipt, InjectorIPCCodecError> fromJson(const json::Json& value);
    bool operator==(const InjectorIPCMotionReceipt&) const = default;

private:
    InjectorIPCMotionReceipt(const LeaseFenceIdentity& fence, InputStateVersion version, MotionWatermark watermark)
        : fence_(fence), inputStateVersion_(version), acceptedMotionWatermark_(watermark) {}
    LeaseFenceIdentity fence_;
    InputStateVersion inputStateVersion_;
    MotionWatermark acceptedMotionWatermark_;
};

// JSON: {"acceptedMotionWatermark", "closedInputStateVersion", "fence", "lastAcceptedReliableSequence"}.
struct InjectorIPCPointerBarrierReceipt {
    LeaseFenceIdentity fence;
    ReliableSequence lastAcceptedReliableSequence;
    InputStateVersion closedInputStateVersion;
    MotionWatermark acceptedMotionWatermark;

    json::Json toJson() const;
    static std::expected<InjectorIPCPointerBarrierReceipt, InjectorIPCCodecError> fromJson(const json::Json& value);
    bool operator==(const InjectorIPCPointerBarrierReceipt&) const = default;
};

// JSON: {"acceptedMotionWatermark", "fence", "inputStateVersion", "lastAcceptedReliableSequence"}.
struct InjectorIPCScrollBoundaryReceipt {
    LeaseFenceIdentity fence;
    ReliableSequence lastAcceptedReliableSequence;
    InputStateVersion inputStateVersion;
    MotionWatermark acceptedMotionWatermark;

    json::Json toJson() const;
    static std::expected<InjectorIPCScrollBoundaryReceipt, InjectorIPCCodecError> fromJson(const json::Json& value);
    bool operator==(const InjectorIPCScrollBoundaryReceipt&) const = default;
};

}  // namespace veltrin
